// The pieces the grammar sets share, compiled once for all of them.
#include "textnorm/grammar/latin_pieces.h"

namespace textnorm::grammar::latin {

fst_t cross(const fst_t& input, std::string_view output) { return grammar::cross(input, accept(output)); }

fst_t chars_of(std::string_view s) {
  // Each byte is taken as one code point, so the string must be ASCII. The cast keeps a signed
  // char from becoming a huge value.
  std::vector<char32_t> cs;
  for (const char c : s) cs.push_back(static_cast<unsigned char>(c));
  return utf8_chars(cs);
}

fst_t digit() { return chars_of("0123456789"); }

fst_t nonzero() { return chars_of("123456789"); }

fst_t repeat(const fst_t& a, int n) {
  // A negative n would turn into an enormous size in this cast, so callers must pass zero or more.
  std::vector<fst_t> parts(static_cast<std::size_t>(n), a);
  return concat(parts);
}

fst_t up_to(const fst_t& a, int n) {
  fst_t r = accept("");
  // Nests from the inside out: n = 2 gives an optional a followed by an optional a, so each count
  // has a single path through the options. With n = 0 only the empty string is accepted.
  for (int i = 0; i < n; ++i) r = optional(concat({a, r}));
  return r;
}

fst_t one_of(const std::vector<std::string>& words) {
  std::vector<fst_t> parts;
  for (const auto& w : words) parts.push_back(accept(w));
  return optimize(unite(parts));
}

std::string ascii_upper_first(std::string_view w) {
  std::string u(w);
  // Only a first byte from a to z changes; a word that starts with an accented letter comes back
  // as it was.
  if (!u.empty() && u[0] >= 'a' && u[0] <= 'z') u[0] = static_cast<char>(u[0] - 32);
  return u;
}

fst_t any_case_ascii(std::string_view w) {
  std::vector<fst_t> letters;
  for (const char c : w) {
    // Only lowercase letters of the pattern match both cases. A capital in the pattern matches
    // just itself, so patterns should be given in lowercase.
    if (c >= 'a' && c <= 'z') {
      letters.push_back(unite({accept(std::string(1, c)), accept(std::string(1, static_cast<char>(c - 32)))}));
    } else {
      letters.push_back(accept(std::string(1, c)));
    }
  }
  return concat(letters);
}

fst_t field(std::string_view key, const fst_t& value) { return tagged_text_entry(key, value); }

fst_t block(std::string_view name, const std::vector<fst_t>& fields) {
  // The spaces and braces are part of the format that the verbalizers strip literally, so a change
  // here has to be made there as well.
  std::vector<fst_t> parts = {insert(std::string(name) + " { ")};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) parts.push_back(insert(" "));
    parts.push_back(fields[i]);
  }
  // A block of several fields keeps its order: one candidate to verbalize.
  if (fields.size() > 1) parts.push_back(insert(" preserve_order: true"));
  parts.push_back(insert(" }"));
  return concat(parts);
}

fst_t space_separators() { return utf8_chars({0x20, 0xA0, 0x202F}); }

fst_t lead_digits() {
  // Pads to three digits: "7" becomes "007" and "42" becomes "042". The first written digit must
  // be nonzero, so "0" and "012" are refused.
  return unite({concat({insert("00"), nonzero()}), concat({insert("0"), nonzero(), digit()}),
                concat({nonzero(), digit(), digit()})});
}

// Lets a map that reads exactly three digits serve for a shorter leading group too.
fst_t lead(const fst_t& group) { return compose(lead_digits(), group); }

std::string padded(unsigned v, std::size_t width) {
  std::string d = std::to_string(v);
  // Pads but never cuts: 5 at width 2 is "05", and 123 at width 2 stays "123".
  if (d.size() < width) d.insert(0, width - d.size(), '0');
  return d;
}

fst_t map_of(const std::function<std::string(unsigned)>& words, std::size_t width, unsigned from, unsigned to) {
  pairs p;
  // Both ends are included, so a range from 0 to 0 at width 3 has the single key "000".
  for (unsigned v = from; v <= to; ++v) p.emplace_back(padded(v, width), words(v));
  return compact(string_map(p));
}

fst_t map2(const std::function<std::string(unsigned)>& words, unsigned from, unsigned to) {
  return map_of(words, 2, from, to);
}

fst_t map1(const std::function<std::string(unsigned)>& words, unsigned from, unsigned to) {
  return map_of(words, 1, from, to);
}

fst_t three_digits_except(const std::vector<std::string>& values) {
  // Listed values that are not three digits long have no effect.
  return optimize(difference(repeat(digit(), 3), one_of(values)));
}

fst_t optional_separator(const fst_t& separators) { return optional(remove(separators)); }

fst_t separators(seps s) {
  switch (s) {
    // This is a default-constructed transducer, not one that accepts the empty string.
    case seps::none: return fst_t();
    case seps::cardinal: return unite({chars_of(".,"), space_separators()});
    case seps::german: return unite({accept("."), space_separators()});
    case seps::spaces: return space_separators();
    case seps::period: return accept(".");
    case seps::comma: return accept(",");
  }
  return fst_t();
}

fst_t at_least(char c, int n) {
  // The first part cannot contain c, so it ends at the first c; what follows the counted ones is
  // free. The result copies its input and serves as a filter on the left of a compose.
  const fst_t other = star(difference(utf8_any_char(), accept(std::string(1, c))));
  std::vector<fst_t> parts = {other};
  for (int i = 0; i < n; ++i) {
    parts.push_back(accept(std::string(1, c)));
    parts.push_back(star(utf8_any_char()));
  }
  return optimize(concat(parts));
}

fst_t amounts(const std::function<fst_t(seps)>& whole, const std::function<fst_t(seps, const fst_t&)>& decimal,
              const std::function<fst_t(const fst_t&)>& bare) {
  const fst_t either = unite({accept(","), accept(".")});
  // A period or comma counts as a grouping mark only on evidence. "1.234.567" has two periods and
  // passes as grouped; "1.234,5" has one period and takes the comma as its decimal mark. "1.234"
  // alone satisfies neither period rule and is left to the forms that take either mark as decimal.
  return unite({
      whole(seps::spaces),
      decimal(seps::spaces, either),
      compose(at_least('.', 2), whole(seps::period)),
      compose(at_least(',', 2), whole(seps::comma)),
      compose(at_least('.', 1), decimal(seps::period, accept(","))),
      compose(at_least(',', 1), decimal(seps::comma, accept("."))),
      bare(either),
  });
}

fst_t digit_map(const std::array<std::string, 10>& words) {
  pairs p;
  for (std::size_t d = 0; d < 10; ++d) p.emplace_back(std::string(1, static_cast<char>('0' + d)), words[d]);
  return string_map(p);
}

fst_t digit_sequence(const std::array<std::string, 10>& words) {
  const fst_t d = digit_map(words);
  // The space is inserted only between digits, so the result has none at either end.
  return concat({d, star(concat({insert(" "), d}))});
}

fst_t telephone_number(const std::array<std::string, 10>& words, const std::string& plus_word) {
  const fst_t sep_char = chars_of(" ()-.");
  const fst_t d = digit_map(words);
  // Plus signs between two digits are dropped without a pause.
  const fst_t group = concat({d, star(concat({optional(remove(plus(accept("+")))), insert(" "), d}))});
  // A run needs at least one real separator, and plus signs around it are swallowed. Plus signs
  // alone therefore do not split a group.
  const fst_t run = concat({star(remove("+")), remove(sep_char), star(remove(unite({sep_char, accept("+")})))});
  const fst_t groups = concat({group, star(concat({cross(run, insert(", ")), group}))});
  const fst_t lead_seps = star(remove(sep_char));
  // Only a plus at the very start is said, by plus_word; brackets and other separators before the
  // first digit are silent.
  const fst_t body = unite({concat({lead_seps, groups}),
                            concat({cross("+", plus_word + " "), star(remove(" ")), lead_seps, groups})});
  const fst_t other = star(difference(utf8_any_char(), digit()));
  // Asks for at least seven digits, whatever stands between them.
  const fst_t seven = concat({repeat(concat({other, digit()}), 7), star(utf8_any_char())});
  const fst_t has_sep = concat({star(utf8_any_char()), sep_char, star(utf8_any_char())});
  // A number grouped in threes by "." or by spaces ("1.234.567",
  // "1 234 567") is a number, not a telephone number.
  std::vector<fst_t> grouped;
  for (const std::string sep : {".", " "}) {
    // One to three digits without a leading zero, then one or more groups of exactly three, all
    // with the same separator. "123-456-789" is not excluded, since the hyphen is not among them.
    grouped.push_back(concat({nonzero(), up_to(digit(), 2), plus(concat({accept(sep), repeat(digit(), 3)}))}));
  }
  const fst_t not_grouped = difference(star(utf8_any_char()), unite(grouped));
  // The filters test the written text, so they must come before body, which replaces the digits
  // and separators they look for.
  return compose(compose(compose(seven, has_sep), not_grouped), body);
}

fst_t spelled_chars(const electronic_words& w, bool with_dot) {
  std::vector<fst_t> forms;
  for (char c = 'a'; c <= 'z'; ++c) {
    // Each character brings its own leading space, so the pieces can simply be repeated; capitals
    // are said as small letters.
    forms.push_back(cross(std::string(1, c), " " + std::string(1, c)));
    forms.push_back(cross(std::string(1, static_cast<char>(c - 32)), " " + std::string(1, c)));
  }
  for (std::size_t d = 0; d < 10; ++d) forms.push_back(cross(std::string(1, static_cast<char>('0' + d)), " " + w.digits[d]));
  // These characters are not dropped silently. White space and "@" get no reading here either, nor
  // does "." unless with_dot is set, so text holding them is refused unless the caller provides
  // for them.
  std::vector<fst_t> taken = {chars_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@."),
                              utf8_white_space()};
  for (const auto& [c, name] : w.names) {
    forms.push_back(cross(c, " " + name));
    taken.push_back(accept(c));
  }
  if (with_dot) forms.push_back(cross(".", " " + w.dot + " "));
  forms.push_back(remove(difference(utf8_any_char(), unite(taken))));
  return optimize(unite(forms));
}

fst_t electronic_address(const electronic_words& w, bool one_at) {
  const fst_t ascii_alnum = chars_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
  const fst_t chars = spelled_chars(w, true);
  // First character a letter or digit, last a letter, digit or "/", no
  // white space.
  const fst_t shape = concat({ascii_alnum, star(difference(utf8_any_char(), utf8_white_space())),
                              unite({ascii_alnum, accept("/")})});
  // The spelled characters do not include "@", so a second one makes the address fail when one_at
  // is set; otherwise it is dropped.
  const fst_t host = one_at ? star(chars) : star(unite({chars, remove("@")}));
  const fst_t email = concat({plus(chars), cross("@", " " + w.at + " "), host});
  const fst_t prefixes = unite({any_case_ascii("https://"), any_case_ascii("http://"), any_case_ascii("www.")});
  // The prefix is only tested for here. It then passes through the same spelling as the rest, so
  // "www" is said letter by letter.
  const fst_t address = compose(concat({prefixes, star(utf8_any_char())}), star(chars));
  // The shape needs a first and a last character, so a single character never passes.
  return compose(shape, unite({email, address}));
}

fst_t address_half(const address_words& w, const fst_t& dropped) {
  std::vector<fst_t> said;
  for (char c = 'a'; c <= 'z'; ++c) {
    said.push_back(accept(std::string(1, c)));
    said.push_back(cross(std::string(1, static_cast<char>(c - 32)), std::string(1, c)));
  }
  for (std::size_t d = 0; d < 10; ++d) said.push_back(cross(std::string(1, static_cast<char>('0' + d)), w.digits[d]));
  for (const auto& [c, name] : w.names) said.push_back(cross(c, name));
  const fst_t s = optimize(unite(said));
  const fst_t d = star(remove(dropped));
  // Needs at least one spoken character. Dropped ones may stand anywhere, yet neighbours still get
  // exactly one space between them.
  const fst_t piece = concat({d, s, star(concat({d, insert(" "), s})), d});
  const fst_t dot = cross(".", " " + w.dot);
  const fst_t full = concat({dot, insert(" "), piece});
  // A dot with nothing spoken after it, as the first one in "a..b". It adds no trailing space,
  // since the next dot brings its own.
  const fst_t empty = concat({dot, d});
  // The last dot must be followed by something spoken, so a half cannot end in a dot, and it
  // cannot begin with one either.
  return unite({piece, concat({piece, star(unite({full, empty})), full})});
}

fst_t spelled_address(const address_words& w, bool ascii_only, bool one_at) {
  std::vector<char32_t> printable;
  // Covers 0x21 to 0x7e, that is ASCII without the space and the control characters.
  for (char32_t c = 0x21; c < 0x7f; ++c) printable.push_back(c);
  const fst_t any = ascii_only ? utf8_chars(printable) : utf8_non_white_space();
  std::vector<fst_t> kept = {chars_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.@")};
  for (const auto& [c, name] : w.names) kept.push_back(accept(c));
  // "." and "@" are excluded from the dropped characters because they carry the structure of the
  // address.
  const fst_t dropped = difference(any, unite(kept));
  const fst_t plain = address_half(w, dropped);
  // With one_at unset, "a@b@c" splits at the first "@", because the name half cannot contain one,
  // and the host is said as "b c".
  const fst_t host = one_at ? plain : address_half(w, unite({dropped, accept("@")}));
  const fst_t email = concat({plain, cross("@", " " + w.at + " "), host});
  const fst_t https = cross(any_case_ascii("https://"), accept(w.https));
  const fst_t http = cross(any_case_ascii("http://"), accept(w.http));
  const fst_t after_scheme = optional(concat({insert(" "), plain}));
  const fst_t web = unite({concat({unite({https, http}), after_scheme}),
                           compose(concat({any_case_ascii("www."), star(utf8_any_char())}), plain)});
  return optimize(unite({email, web}));
}

std::optional<fst_t> unit_gap(std::string_view symbol, bool spaced_words,
                                     const std::vector<std::string_view>& words) {
  const bool is_word = std::find(words.begin(), words.end(), symbol) != words.end();
  // With spaced_words set, only listed words yield a gap; any other symbol gives no value and is
  // to be left out by the caller.
  if (spaced_words && !is_word) return std::nullopt;
  // A listed word is either parted from the number by at least one space or glued to it, depending
  // on the flag, so the two spellings can be built separately.
  if (is_word) return spaced_words ? remove(plus(accept(" "))) : accept("");
  const bool letter = symbol.size() == 1 && ((symbol[0] >= 'a' && symbol[0] <= 'z') ||
                                             (symbol[0] >= 'A' && symbol[0] <= 'Z'));
  // A single letter must be set off by a space; longer symbols and signs may follow the number
  // directly.
  return letter ? remove(plus(accept(" "))) : star(remove(" "));
}

fst_t classifier_over(const fst_t& classified, const held_back& held) {
  // Any run without white space can be read as a plain word, which gives text that no class
  // matches a way through; the weights rank it against the tokens.
  const fst_t word = weighted(tagged_token(tagged_text_entry("name", plus(utf8_non_white_space()))), word_cost);
  const fst_t mark = weighted(tagged_token(tagged_text_entry("name", chars_of("()[],.?!;:\""))), mark_cost);
  const fst_t token = tagged_token(classified);
  const fst_t unit = unite({word, concat({star(mark), token, star(mark)})});
  const fst_t gaps = remove(utf8_white_space());
  if (!held.marked && !held.inner) {
    // At least one unit is required, so empty or blank text is not accepted. Units are parted by
    // white space, which is removed.
    return optimize(concat({star(gaps), unit, star(concat({plus(gaps), unit})), star(gaps)}));
  }
  // The held-back classes depend on position, so there is one list each for units before the last,
  // for the last of several, and for a unit that is the whole text.
  std::vector<fst_t> inside = {unit}, last = {unit}, alone = {unit};
  if (held.marked) {
    const fst_t m = tagged_token(*held.marked);
    // Before other text, a marked token must be followed by punctuation; at the end or alone the
    // punctuation is optional.
    inside.push_back(concat({star(mark), m, plus(mark)}));
    last.push_back(concat({star(mark), m, star(mark)}));
    alone.push_back(last.back());
  }
  // An inner token may stand before other units or alone, but not last after others, where the
  // text falls back to the ordinary units.
  if (held.inner) {
    const fst_t n = concat({star(mark), tagged_token(*held.inner), star(mark)});
    inside.push_back(n);
    alone.push_back(n);
  }
  const fst_t body = unite({unite(alone), concat({plus(concat({unite(inside), plus(gaps)})), unite(last)})});
  return optimize(concat({star(gaps), body, star(gaps)}));
}

fst_t verbalizer_of(const std::vector<std::string>& classes, const std::vector<std::string>& keys) {
  const fst_t value = star(difference(utf8_any_char(), accept("\"")));
  // Each entry takes the space after its closing quote, and the block end below begins with a
  // space of its own. The serialised text therefore has two spaces before the brace when no
  // preserve_order mark intervenes.
  const fst_t entry = concat({remove(concat({one_of(keys), accept(": \"")})), value, remove("\" ")});
  const fst_t joined = concat({entry, star(concat({insert(" "), entry}))});
  const fst_t kept = remove("preserve_order: true ");
  const fst_t open = remove(concat({accept(" "), one_of(classes), accept(" { ")}));
  const fst_t blocks = concat({open, joined, optional(kept), remove(" } ")});
  return optimize(unite({name_verbalizer(), serialized_token(blocks)}));
}

// Stops at a quote, so a value cannot run over into the next entry. The empty value is included.
fst_t value_chars() { return star(difference(utf8_any_char(), accept("\""))); }

fst_t entry_of(std::string_view key, const fst_t& value) {
  return concat({remove(std::string(key) + ": \""), value, remove("\" ")});
}

fst_t ends_in_word(const std::vector<std::string>& words) {
  std::vector<fst_t> forms;
  for (const auto& w : words) {
    // The word must be the whole value or follow a space or hyphen, so a longer word that merely
    // ends in the same letters does not count.
    forms.push_back(accept(w));
    forms.push_back(concat({value_chars(), accept(" " + w)}));
    forms.push_back(concat({value_chars(), accept("-" + w)}));
  }
  return optimize(unite(forms));
}

fst_t value_in(const std::vector<std::string>& words) { return one_of(words); }

fst_t feminine_value(const agreement_rules& r) {
  std::vector<fst_t> forms;
  std::vector<std::string> masculine;
  for (const auto& [m, f] : r.feminine_words) {
    masculine.push_back(m);
    forms.push_back(cross(m, f));
    // The gap is repeated on both sides so that the space or hyphen survives the change of the
    // last word.
    for (const std::string gap : {" ", "-"}) forms.push_back(concat({value_chars(), cross(gap + m, gap + f)}));
  }
  // Subtracting the values that end in a listed masculine word makes the change obligatory;
  // otherwise they could also be copied unchanged.
  forms.push_back(difference(value_chars(), ends_in_word(masculine)));
  return unite(forms);
}

amount_kinds kinds_of(const agreement_rules& r) {
  // "One" means the whole value equals a listed form, while the scale kind looks only at the last
  // word. The remaining kind is what is left after both are taken away, so it overlaps neither.
  const fst_t one = value_in(r.ones);
  const fst_t scale = r.scale_words.empty() ? fst_t() : ends_in_word(r.scale_words);
  fst_t other = difference(value_chars(), one);
  if (!r.scale_words.empty()) other = difference(other, scale);
  return {one, scale, optimize(other)};
}

fst_t amount_and_noun(const agreement_rules& r, std::string_view amount_key, std::string_view noun_key,
                             const std::vector<noun_entry>& nouns) {
  const amount_kinds k = kinds_of(r);
  const fst_t copy = value_chars();
  const auto amount = [&](const fst_t& kind, bool feminine) {
    return entry_of(amount_key, feminine ? compose(kind, feminine_value(r)) : compose(kind, copy));
  };
  const auto read_noun = [&](const noun_entry& n, const std::string& said) {
    // The tagged text must name the noun by its plural whatever the amount; the form to be said is
    // chosen here.
    return concat({remove(std::string(noun_key) + ": \"" + n.words.plural + "\" "), insert(said), n.tail});
  };
  std::vector<fst_t> one[2], many[2], scaled, elided;
  for (const auto& n : nouns) {
    const int g = n.words.feminine ? 1 : 0;
    // An elided noun gets no leading space, because the shortened "one" is attached to it
    // directly.
    if (!r.elided_one.empty() && n.words.feminine && n.vowel_first) {
      elided.push_back(read_noun(n, n.words.singular));
    } else {
      one[g].push_back(read_noun(n, " " + n.words.singular));
    }
    many[g].push_back(read_noun(n, " " + n.words.plural));
    // The linking text is optional in the rules, and whatever it returns must bring its own space
    // before the noun.
    if (!r.scale_words.empty()) scaled.push_back(read_noun(n, " " + (r.of ? r.of(n.words.plural) : "") + n.words.plural));
  }
  std::vector<fst_t> forms;
  for (int g = 0; g < 2; ++g) {
    // A gender without nouns is skipped, so no empty union is built.
    if (!one[g].empty()) forms.push_back(concat({amount(k.one, g == 1), unite(one[g])}));
    if (!many[g].empty()) forms.push_back(concat({amount(k.other, g == 1), unite(many[g])}));
  }
  // Amounts that end in a scale word are copied as they are, even before a feminine noun.
  if (!scaled.empty()) forms.push_back(concat({amount(k.scale, false), unite(scaled)}));
  if (!elided.empty()) {
    // "un'ora": the one glued to the noun.
    std::vector<fst_t> glued;
    // Replaces the last two bytes of the word with the elided form: "uno" keeps its "u" before it.
    // A word of two bytes or fewer is replaced entirely.
    for (const auto& o : r.ones) glued.push_back(cross(o, (o.size() > 2 ? o.substr(0, o.size() - 2) : "") + r.elided_one));
    forms.push_back(concat({entry_of(amount_key, unite(glued)), unite(elided)}));
  }
  return unite(forms);
}

fst_t money_verbalizer(const agreement_rules& r, const std::vector<currency_words>& currencies,
                              const std::string& and_word) {
  const amount_kinds k = kinds_of(r);
  const fst_t copy = value_chars();
  std::vector<noun_entry> nouns;
  std::vector<fst_t> without_whole;
  for (const auto& c : currencies) {
    // The minor unit's name is expected in the tagged text even when there are no cents, and is
    // removed in either case.
    const fst_t minor_entry = remove("minor: \"" + c.minor.plural + "\" ");
    const fst_t cents = unite({concat({entry_of("fractional_part", compose(k.one, copy)), insert(" " + c.minor.singular)}),
                               concat({entry_of("fractional_part", compose(k.other, copy)), insert(" " + c.minor.plural)})});
    // The cents follow the currency as its tail, joined by and_word. The vowel flag is false, so
    // currencies never take the elided form.
    nouns.push_back({c.major, false, concat({minor_entry, optional(concat({insert(" " + and_word + " "), cents}))})});
    // Without a whole part the currency entry is read and dropped, and the cents stand alone with
    // no joining word.
    without_whole.push_back(concat({remove("currency: \"" + c.major.plural + "\" "), minor_entry, cents}));
  }
  return concat({remove(" money { "), unite({amount_and_noun(r, "integer_part", "currency", nouns), unite(without_whole)}),
                 remove(" } ")});
}

fst_t measure_verbalizer(const agreement_rules& r, const std::vector<std::pair<noun_words, bool>>& units) {
  std::vector<noun_entry> nouns;
  // Nothing follows a unit, so its tail is empty.
  for (const auto& [n, vowel_first] : units) nouns.push_back({n, vowel_first, accept("")});
  return concat({remove(" measure { "), amount_and_noun(r, "amount", "units", nouns),
                 optional(remove("preserve_order: true ")), remove(" } ")});
}

fst_t date_verbalizer() {
  return concat({remove(" date { "),
                 unite({concat({entry_of("day", value_chars()), insert(" "), entry_of("month", value_chars()),
                                optional(concat({insert(" "), entry_of("year", value_chars())}))}),
                        entry_of("year", value_chars())}),
                 remove(" } ")});
}

}  // namespace textnorm::grammar::latin
