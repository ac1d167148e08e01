// Pieces the German, Spanish, French and Italian grammar sets share: small
// acceptors, the tagged-text layout of class blocks, numbers read from
// their digits by way of a fixed width of 21 digits, telephone numbers and
// electronic addresses said character by character, and the classifier's
// top level over the first set's word fallback. C++17.
//
// Field values may carry spaces at their ends and runs of spaces: the
// driver squeezes every run to one and trims the ends, so the words of a
// group are written with a space in front and no group needs to know what
// stands before it.
#pragma once

#include "textnorm/grammar/builder.h"
#include "textnorm/grammar/first_set.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace textnorm::grammar::latin {

using pairs = std::vector<std::pair<std::string, std::string>>;

// Token costs: a word costs 1, a mark next to a classified token 0.1 and a
// classified token 0.1 plus a little by the class's place in the chain, so
// the class the chain tries first wins.
constexpr float word_cost = 1.0f;
constexpr float mark_cost = 0.1f;
inline float class_cost(float place) { return 0.1f + 0.001f * place; }

// The places of the ten classes in the chains.
enum place : int { whitelist, money, measure, date, time, electronic, telephone, ordinal, decimal, cardinal };

using grammar::compact;

// Reads a string of `input`, writes `output`.
using grammar::cross;
inline fst_t cross(const fst_t& input, std::string_view output) { return grammar::cross(input, accept(output)); }

inline fst_t chars_of(std::string_view s) {
  std::vector<char32_t> cs;
  for (const char c : s) cs.push_back(static_cast<unsigned char>(c));
  return utf8_chars(cs);
}
inline fst_t digit() { return chars_of("0123456789"); }
inline fst_t nonzero() { return chars_of("123456789"); }
inline fst_t repeat(const fst_t& a, int n) {
  std::vector<fst_t> parts(static_cast<std::size_t>(n), a);
  return concat(parts);
}
inline fst_t up_to(const fst_t& a, int n) {
  fst_t r = accept("");
  for (int i = 0; i < n; ++i) r = optional(concat({a, r}));
  return r;
}
inline fst_t one_of(const std::vector<std::string>& words) {
  std::vector<fst_t> parts;
  for (const auto& w : words) parts.push_back(accept(w));
  return optimize(unite(parts));
}
// A word as written in lower case, capitalised or in capitals (ASCII
// letters only change).
inline std::string ascii_upper_first(std::string_view w) {
  std::string u(w);
  if (!u.empty() && u[0] >= 'a' && u[0] <= 'z') u[0] = static_cast<char>(u[0] - 32);
  return u;
}
inline fst_t any_case_ascii(std::string_view w) {
  std::vector<fst_t> letters;
  for (const char c : w) {
    if (c >= 'a' && c <= 'z') {
      letters.push_back(unite({accept(std::string(1, c)), accept(std::string(1, static_cast<char>(c - 32)))}));
    } else {
      letters.push_back(accept(std::string(1, c)));
    }
  }
  return concat(letters);
}

// Class blocks: `name { key: "value" ... }`.
inline fst_t field(std::string_view key, const fst_t& value) { return tagged_text_entry(key, value); }
inline fst_t block(std::string_view name, const std::vector<fst_t>& fields) {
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

// Group separators inside a number: space, no-break space, narrow
// no-break space, and for some classes the period.
inline fst_t space_separators() { return utf8_chars({0x20, 0xA0, 0x202F}); }

// ---- numbers ----
//
// Numbers are read group by group, three digits a group. The first group
// may have one to three digits (the first not 0); `lead_digits` pads it to
// three. `map3` and `map2` say every value of three (two) digits.
inline fst_t lead_digits() {
  return unite({concat({insert("00"), nonzero()}), concat({insert("0"), nonzero(), digit()}),
                concat({nonzero(), digit(), digit()})});
}
inline fst_t lead(const fst_t& group) { return compose(lead_digits(), group); }

inline std::string padded(unsigned v, std::size_t width) {
  std::string d = std::to_string(v);
  if (d.size() < width) d.insert(0, width - d.size(), '0');
  return d;
}
inline fst_t map_of(const std::function<std::string(unsigned)>& words, std::size_t width, unsigned from, unsigned to) {
  pairs p;
  for (unsigned v = from; v <= to; ++v) p.emplace_back(padded(v, width), words(v));
  return compact(string_map(p));
}
inline fst_t map2(const std::function<std::string(unsigned)>& words, unsigned from = 0, unsigned to = 99) {
  return map_of(words, 2, from, to);
}
inline fst_t map1(const std::function<std::string(unsigned)>& words, unsigned from = 0, unsigned to = 9) {
  return map_of(words, 1, from, to);
}
// Three digits other than those listed.
inline fst_t three_digits_except(const std::vector<std::string>& values) {
  return optimize(difference(repeat(digit(), 3), one_of(values)));
}
inline fst_t optional_separator(const fst_t& separators) { return optional(remove(separators)); }

// Which separators may stand between the groups of a number: none; those
// of a cardinal ("." "," and spaces); spaces only; "." or "," only; "."
// and spaces (German and Italian, whose "," is the decimal mark).
enum class seps { none, cardinal, spaces, period, comma, german };

inline fst_t separators(seps s) {
  switch (s) {
    case seps::none: return fst_t();
    case seps::cardinal: return unite({chars_of(".,"), space_separators()});
    case seps::german: return unite({accept("."), space_separators()});
    case seps::spaces: return space_separators();
    case seps::period: return accept(".");
    case seps::comma: return accept(",");
  }
  return fst_t();
}

// At least `n` times the character `c`.
inline fst_t at_least(char c, int n) {
  const fst_t other = star(difference(utf8_any_char(), accept(std::string(1, c))));
  std::vector<fst_t> parts = {other};
  for (int i = 0; i < n; ++i) {
    parts.push_back(accept(std::string(1, c)));
    parts.push_back(star(utf8_any_char()));
  }
  return optimize(concat(parts));
}

// The amounts of money and measures: plain or grouped by spaces with one
// optional decimal mark (either); grouped by "." or "," with more than
// one separator, the last one the decimal mark unless it repeats the one
// before. `whole(s)` reads a whole amount grouped by `s`; `decimal(s,
// mark)` one with a decimal part after `mark`; `bare(mark)` one without a
// whole part.
inline fst_t amounts(const std::function<fst_t(seps)>& whole, const std::function<fst_t(seps, const fst_t&)>& decimal,
              const std::function<fst_t(const fst_t&)>& bare) {
  const fst_t either = unite({accept(","), accept(".")});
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

// Digit by digit, words separated by spaces.
inline fst_t digit_map(const std::array<std::string, 10>& words) {
  pairs p;
  for (std::size_t d = 0; d < 10; ++d) p.emplace_back(std::string(1, static_cast<char>('0' + d)), words[d]);
  return string_map(p);
}
inline fst_t digit_sequence(const std::array<std::string, 10>& words) {
  const fst_t d = digit_map(words);
  return concat({d, star(concat({insert(" "), d}))});
}

// ---- telephone numbers ----
//
// At least seven digits; digits and the separators space ( ) - . and "+";
// the last character a digit; at least one separator. A run of separators
// closes a group (", "), a "+" inside a group is skipped, a leading "+"
// says `plus_word`.
inline fst_t telephone_number(const std::array<std::string, 10>& words, const std::string& plus_word) {
  const fst_t sep_char = chars_of(" ()-.");
  const fst_t d = digit_map(words);
  const fst_t group = concat({d, star(concat({optional(remove(plus(accept("+")))), insert(" "), d}))});
  const fst_t run = concat({star(remove("+")), remove(sep_char), star(remove(unite({sep_char, accept("+")})))});
  const fst_t groups = concat({group, star(concat({cross(run, insert(", ")), group}))});
  const fst_t lead_seps = star(remove(sep_char));
  const fst_t body = unite({concat({lead_seps, groups}),
                            concat({cross("+", plus_word + " "), star(remove(" ")), lead_seps, groups})});
  const fst_t other = star(difference(utf8_any_char(), digit()));
  const fst_t seven = concat({repeat(concat({other, digit()}), 7), star(utf8_any_char())});
  const fst_t has_sep = concat({star(utf8_any_char()), sep_char, star(utf8_any_char())});
  // A number grouped in threes by "." or by spaces ("1.234.567",
  // "1 234 567") is a number, not a telephone number.
  std::vector<fst_t> grouped;
  for (const std::string sep : {".", " "}) {
    grouped.push_back(concat({nonzero(), up_to(digit(), 2), plus(concat({accept(sep), repeat(digit(), 3)}))}));
  }
  const fst_t not_grouped = difference(star(utf8_any_char()), unite(grouped));
  return compose(compose(compose(seven, has_sep), not_grouped), body);
}

// ---- electronic addresses ----
//
// Each character said on its own: ASCII letters in lower case, digits by
// their words, the named marks by their names, "." as `dot`; every other
// character but "@" and white space says nothing.
struct electronic_words {
  std::array<std::string, 10> digits;
  std::vector<std::pair<std::string, std::string>> names;  // ":" "_" "~" "-" "/"
  std::string dot, at;
};

inline fst_t spelled_chars(const electronic_words& w, bool with_dot) {
  std::vector<fst_t> forms;
  for (char c = 'a'; c <= 'z'; ++c) {
    forms.push_back(cross(std::string(1, c), " " + std::string(1, c)));
    forms.push_back(cross(std::string(1, static_cast<char>(c - 32)), " " + std::string(1, c)));
  }
  for (std::size_t d = 0; d < 10; ++d) forms.push_back(cross(std::string(1, static_cast<char>('0' + d)), " " + w.digits[d]));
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

// E-mail addresses and addresses behind "http://", "https://" or "www."
// (any letter case), spelled; a bare host name is not one. `one_at`: the
// address holds exactly one "@" (German); otherwise a second "@" stays in
// the host and says nothing (Spanish, French). The schemes come out
// spelled as well ("h t t p s" and the names of ":" and "/").
inline fst_t electronic_address(const electronic_words& w, bool one_at) {
  const fst_t ascii_alnum = chars_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
  const fst_t chars = spelled_chars(w, true);
  // First character a letter or digit, last a letter, digit or "/", no
  // white space.
  const fst_t shape = concat({ascii_alnum, star(difference(utf8_any_char(), utf8_white_space())),
                              unite({ascii_alnum, accept("/")})});
  const fst_t host = one_at ? star(chars) : star(unite({chars, remove("@")}));
  const fst_t email = concat({plus(chars), cross("@", " " + w.at + " "), host});
  const fst_t prefixes = unite({any_case_ascii("https://"), any_case_ascii("http://"), any_case_ascii("www.")});
  const fst_t address = compose(concat({prefixes, star(utf8_any_char())}), star(chars));
  return compose(shape, unite({email, address}));
}

// ---- electronic addresses said word by word ----
//
// The Chinese, Japanese and Hindi form: one word per spoken character
// (ASCII letters in lower case, digits, the named marks), the words joined
// by single spaces, every other character of `dropped` saying nothing. The
// first and the last piece of each half must say something, as the
// hand-written classes require; an empty piece between them says nothing.
struct address_words {
  std::array<std::string, 10> digits;
  std::vector<std::pair<std::string, std::string>> names;  // ":" "_" "~" "-" "/"
  std::string dot, at, http, https;                         // the schemes' words
};

// An address's words from a language's table rows: `symbols` for ":" "_"
// "~" "-" "/" in that order, each with its `symbol` and native `words`;
// `digit(d)` for each digit. The schemes are spelled, then ":" "//".
template <typename Symbols, typename Row, typename Digit>
address_words native_address_words(const Symbols& symbols, const Row& dot, const Row& at, Digit digit) {
  address_words w;
  for (unsigned d = 0; d < 10; ++d) w.digits[d] = digit(d);
  for (const auto& s : symbols) w.names.emplace_back(std::string(1, s.symbol), std::string(s.words.native));
  w.dot = std::string(dot.native);
  w.at = std::string(at.native);
  const std::string colon(symbols[0].words.native), slash(symbols[4].words.native);
  w.http = "h t t p " + colon + " " + slash + " " + slash;
  w.https = "h t t p s " + colon + " " + slash + " " + slash;
  return w;
}

inline fst_t address_half(const address_words& w, const fst_t& dropped) {
  std::vector<fst_t> said;
  for (char c = 'a'; c <= 'z'; ++c) {
    said.push_back(accept(std::string(1, c)));
    said.push_back(cross(std::string(1, static_cast<char>(c - 32)), std::string(1, c)));
  }
  for (std::size_t d = 0; d < 10; ++d) said.push_back(cross(std::string(1, static_cast<char>('0' + d)), w.digits[d]));
  for (const auto& [c, name] : w.names) said.push_back(cross(c, name));
  const fst_t s = optimize(unite(said));
  const fst_t d = star(remove(dropped));
  const fst_t piece = concat({d, s, star(concat({d, insert(" "), s})), d});
  const fst_t dot = cross(".", " " + w.dot);
  const fst_t full = concat({dot, insert(" "), piece});
  const fst_t empty = concat({dot, d});
  return unite({piece, concat({piece, star(unite({full, empty})), full})});
}

// `ascii_only`: the address is made of printable ASCII only, so that it
// ends where the text around it in a run without spaces begins (Chinese,
// Japanese); otherwise any character but white space is dropped (Hindi).
// `one_at`: exactly one "@"; otherwise a later "@" says nothing.
inline fst_t spelled_address(const address_words& w, bool ascii_only, bool one_at) {
  std::vector<char32_t> printable;
  for (char32_t c = 0x21; c < 0x7f; ++c) printable.push_back(c);
  const fst_t any = ascii_only ? utf8_chars(printable) : utf8_non_white_space();
  std::vector<fst_t> kept = {chars_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.@")};
  for (const auto& [c, name] : w.names) kept.push_back(accept(c));
  const fst_t dropped = difference(any, unite(kept));
  const fst_t plain = address_half(w, dropped);
  const fst_t host = one_at ? plain : address_half(w, unite({dropped, accept("@")}));
  const fst_t email = concat({plain, cross("@", " " + w.at + " "), host});
  const fst_t https = cross(any_case_ascii("https://"), accept(w.https));
  const fst_t http = cross(any_case_ascii("http://"), accept(w.http));
  const fst_t after_scheme = optional(concat({insert(" "), plain}));
  const fst_t web = unite({concat({unite({https, http}), after_scheme}),
                           compose(concat({any_case_ascii("www."), star(utf8_any_char())}), plain)});
  return optimize(unite({email, web}));
}

// ---- units in running text ----
//
// The space between a number and its unit symbol. A symbol that is also a
// word (`words`: "in") reads after a space only in the measure that
// classifier_over holds back (`spaced_words`), and glued otherwise; that
// measure holds no other symbol (nullopt: leave the row out).
inline std::optional<fst_t> unit_gap(std::string_view symbol, bool spaced_words,
                                     const std::vector<std::string_view>& words) {
  const bool is_word = std::find(words.begin(), words.end(), symbol) != words.end();
  if (spaced_words && !is_word) return std::nullopt;
  if (is_word) return spaced_words ? remove(plus(accept(" "))) : accept("");
  const bool letter = symbol.size() == 1 && ((symbol[0] >= 'a' && symbol[0] <= 'z') ||
                                             (symbol[0] >= 'A' && symbol[0] <= 'Z'));
  return letter ? remove(plus(accept(" "))) : star(remove(" "));
}

// ---- the whitelist ----
template <typename Rows>
fst_t whitelist_map(const Rows& rows) {
  pairs p;
  for (const auto& r : rows) p.emplace_back(std::string(r.written), std::string(r.spoken));
  return string_map(p);
}

// ---- top level ----
//
// Tokens between runs of white space: a classified token (with the marks
// ()[],.?!;:" split off at its ends) or, on the first set's fallback, a
// word said as written.
//
// Running text holds two kinds of tokens back: `marked` (a unit symbol that
// is also a word, "5 in") reads only before a mark or at the end of the
// text, so "2010 in Berlin" keeps its word; `inner` (a number and ".", the
// ordinal) reads anywhere but as the last of several tokens, so a
// sentence's last "12." is a number and its full stop.
struct held_back {
  std::optional<fst_t> marked, inner;
};

inline fst_t classifier_over(const fst_t& classified, const held_back& held = {}) {
  const fst_t word = weighted(tagged_token(tagged_text_entry("name", plus(utf8_non_white_space()))), word_cost);
  const fst_t mark = weighted(tagged_token(tagged_text_entry("name", chars_of("()[],.?!;:\""))), mark_cost);
  const fst_t token = tagged_token(classified);
  const fst_t unit = unite({word, concat({star(mark), token, star(mark)})});
  const fst_t gaps = remove(utf8_white_space());
  if (!held.marked && !held.inner) {
    return optimize(concat({star(gaps), unit, star(concat({plus(gaps), unit})), star(gaps)}));
  }
  std::vector<fst_t> inside = {unit}, last = {unit}, alone = {unit};
  if (held.marked) {
    const fst_t m = tagged_token(*held.marked);
    inside.push_back(concat({star(mark), m, plus(mark)}));
    last.push_back(concat({star(mark), m, star(mark)}));
    alone.push_back(last.back());
  }
  if (held.inner) {
    const fst_t n = concat({star(mark), tagged_token(*held.inner), star(mark)});
    inside.push_back(n);
    alone.push_back(n);
  }
  const fst_t body = unite({unite(alone), concat({plus(concat({unite(inside), plus(gaps)})), unite(last)})});
  return optimize(concat({star(gaps), body, star(gaps)}));
}

// Says every field of the named classes in the given order; names are
// said as written.
inline fst_t verbalizer_of(const std::vector<std::string>& classes, const std::vector<std::string>& keys) {
  const fst_t value = star(difference(utf8_any_char(), accept("\"")));
  const fst_t entry = concat({remove(concat({one_of(keys), accept(": \"")})), value, remove("\" ")});
  const fst_t joined = concat({entry, star(concat({insert(" "), entry}))});
  const fst_t kept = remove("preserve_order: true ");
  const fst_t open = remove(concat({accept(" "), one_of(classes), accept(" { ")}));
  const fst_t blocks = concat({open, joined, optional(kept), remove(" } ")});
  return optimize(unite({name_verbalizer(), serialized_token(blocks)}));
}

// ---- agreement in the verbalizer ----
//
// Money and measures whose classifier writes the amount in its masculine
// form and the noun in the plural: the verbalizer makes the noun singular
// after one, the amount feminine before a feminine noun, and puts "de"
// (or "di", "d'") after an amount that ends in a scale word.
struct noun_words {
  std::string plural, singular;
  bool feminine = false;
};
struct agreement_rules {
  std::vector<std::string> ones;           // whole amounts that take the singular
  pairs feminine_words;                    // a final word made feminine ("un" to "una")
  std::vector<std::string> scale_words;    // an amount ending in one takes `of`
  std::function<std::string(const std::string& noun)> of;  // "de ", "d'", "di "; nothing when empty
  std::string elided_one;                  // "un'" glued to a feminine noun that begins with a vowel
};

inline fst_t value_chars() { return star(difference(utf8_any_char(), accept("\""))); }

// One serialised entry, its value read by `value`.
inline fst_t entry_of(std::string_view key, const fst_t& value) {
  return concat({remove(std::string(key) + ": \""), value, remove("\" ")});
}

inline fst_t ends_in_word(const std::vector<std::string>& words) {
  std::vector<fst_t> forms;
  for (const auto& w : words) {
    forms.push_back(accept(w));
    forms.push_back(concat({value_chars(), accept(" " + w)}));
    forms.push_back(concat({value_chars(), accept("-" + w)}));
  }
  return optimize(unite(forms));
}

inline fst_t value_in(const std::vector<std::string>& words) { return one_of(words); }

// The amount's value made feminine at its last word.
inline fst_t feminine_value(const agreement_rules& r) {
  std::vector<fst_t> forms;
  std::vector<std::string> masculine;
  for (const auto& [m, f] : r.feminine_words) {
    masculine.push_back(m);
    forms.push_back(cross(m, f));
    for (const std::string gap : {" ", "-"}) forms.push_back(concat({value_chars(), cross(gap + m, gap + f)}));
  }
  forms.push_back(difference(value_chars(), ends_in_word(masculine)));
  return unite(forms);
}

struct amount_kinds {
  fst_t one, scale, other;  // acceptors over values
};
inline amount_kinds kinds_of(const agreement_rules& r) {
  const fst_t one = value_in(r.ones);
  const fst_t scale = r.scale_words.empty() ? fst_t() : ends_in_word(r.scale_words);
  fst_t other = difference(value_chars(), one);
  if (!r.scale_words.empty()) other = difference(other, scale);
  return {one, scale, optimize(other)};
}

// An amount entry followed by a noun entry, said with agreement. Each noun
// comes with what follows its entry (`tail`, read and said after it); the
// amount's value is read once per kind of amount and gender, its nouns
// joined under it.
struct noun_entry {
  noun_words words;
  bool vowel_first = false;  // the singular begins with a vowel
  fst_t tail;                // after the noun's entry
};
inline fst_t amount_and_noun(const agreement_rules& r, std::string_view amount_key, std::string_view noun_key,
                             const std::vector<noun_entry>& nouns) {
  const amount_kinds k = kinds_of(r);
  const fst_t copy = value_chars();
  const auto amount = [&](const fst_t& kind, bool feminine) {
    return entry_of(amount_key, feminine ? compose(kind, feminine_value(r)) : compose(kind, copy));
  };
  const auto read_noun = [&](const noun_entry& n, const std::string& said) {
    return concat({remove(std::string(noun_key) + ": \"" + n.words.plural + "\" "), insert(said), n.tail});
  };
  std::vector<fst_t> one[2], many[2], scaled, elided;
  for (const auto& n : nouns) {
    const int g = n.words.feminine ? 1 : 0;
    if (!r.elided_one.empty() && n.words.feminine && n.vowel_first) {
      elided.push_back(read_noun(n, n.words.singular));
    } else {
      one[g].push_back(read_noun(n, " " + n.words.singular));
    }
    many[g].push_back(read_noun(n, " " + n.words.plural));
    if (!r.scale_words.empty()) scaled.push_back(read_noun(n, " " + (r.of ? r.of(n.words.plural) : "") + n.words.plural));
  }
  std::vector<fst_t> forms;
  for (int g = 0; g < 2; ++g) {
    if (!one[g].empty()) forms.push_back(concat({amount(k.one, g == 1), unite(one[g])}));
    if (!many[g].empty()) forms.push_back(concat({amount(k.other, g == 1), unite(many[g])}));
  }
  if (!scaled.empty()) forms.push_back(concat({amount(k.scale, false), unite(scaled)}));
  if (!elided.empty()) {
    // "un'ora": the one glued to the noun.
    std::vector<fst_t> glued;
    for (const auto& o : r.ones) glued.push_back(cross(o, (o.size() > 2 ? o.substr(0, o.size() - 2) : "") + r.elided_one));
    forms.push_back(concat({entry_of(amount_key, unite(glued)), unite(elided)}));
  }
  return unite(forms);
}

// Money: integer_part, currency, minor, fractional_part, the first and the
// last optional; `and_word` joins whole units and hundredths.
struct currency_words {
  noun_words major, minor;
};
inline fst_t money_verbalizer(const agreement_rules& r, const std::vector<currency_words>& currencies,
                              const std::string& and_word) {
  const amount_kinds k = kinds_of(r);
  const fst_t copy = value_chars();
  std::vector<noun_entry> nouns;
  std::vector<fst_t> without_whole;
  for (const auto& c : currencies) {
    const fst_t minor_entry = remove("minor: \"" + c.minor.plural + "\" ");
    const fst_t cents = unite({concat({entry_of("fractional_part", compose(k.one, copy)), insert(" " + c.minor.singular)}),
                               concat({entry_of("fractional_part", compose(k.other, copy)), insert(" " + c.minor.plural)})});
    nouns.push_back({c.major, false, concat({minor_entry, optional(concat({insert(" " + and_word + " "), cents}))})});
    without_whole.push_back(concat({remove("currency: \"" + c.major.plural + "\" "), minor_entry, cents}));
  }
  return concat({remove(" money { "), unite({amount_and_noun(r, "integer_part", "currency", nouns), unite(without_whole)}),
                 remove(" } ")});
}

// Measures: amount, units.
inline fst_t measure_verbalizer(const agreement_rules& r, const std::vector<std::pair<noun_words, bool>>& units) {
  std::vector<noun_entry> nouns;
  for (const auto& [n, vowel_first] : units) nouns.push_back({n, vowel_first, accept("")});
  return concat({remove(" measure { "), amount_and_noun(r, "amount", "units", nouns),
                 optional(remove("preserve_order: true ")), remove(" } ")});
}

// Dates: day, month and year in that order (the year alone for decades),
// whatever order the classifier wrote them in.
inline fst_t date_verbalizer() {
  return concat({remove(" date { "),
                 unite({concat({entry_of("day", value_chars()), insert(" "), entry_of("month", value_chars()),
                                optional(concat({insert(" "), entry_of("year", value_chars())}))}),
                        entry_of("year", value_chars())}),
                 remove(" } ")});
}

// Pieces one build of a set makes once.
class piece_cache {
 public:
  fst_t get(const std::string& key, const std::function<fst_t()>& make) {
    const auto found = pieces_.find(key);
    if (found != pieces_.end()) return found->second;
    return pieces_.emplace(key, make()).first->second;
  }
  void clear() { pieces_.clear(); }

 private:
  std::map<std::string, fst_t> pieces_;
};

}  // namespace textnorm::grammar::latin
