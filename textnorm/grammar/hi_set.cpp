/*
 * Builds the Hindi transducers: a classifier from raw text to class tokens holding Devanagari
 * words, a verbalizer for those tokens, and a postprocessor that tidies spaces before closing
 * marks. Long numbers go one way: digits are padded to nineteen places, then each fixed slice is
 * turned into words with its scale. The class functions add signs, nouns and separators around
 * that number piece and settle singular or plural themselves, so little is left for the
 * verbalizer. The classifier has a top level of its own because "।" must be split off like other
 * punctuation. It clears the shared piece cache before building.
 */
#include "textnorm/grammar/hi_set.h"

#include <map>
#include <string>

#include "textnorm/grammar/latin_pieces.h"
#include "textnorm/src/tn/hi/tables.h"

namespace textnorm::grammar::hi {

namespace {

using namespace latin;
namespace t = tn::hi::tables;

// Shared by the number pieces, which nest: "number" and "grouped" both ask for "positive" while
// they are being made. The keys are bare names because those functions take no arguments; one that
// gains a parameter needs it in its key.
piece_cache& cache() {
  static piece_cache c;
  return c;
}

std::string str(std::string_view v) { return std::string(v); }
// The table is indexed by value and must hold every number from 0 to 99, since Hindi has a
// separate word for each.
std::string word(unsigned n) { return str(t::numbers[n].native); }
std::string scale(std::size_t i) { return str(t::scales[i].word.native); }  // 0 kharab ... 5 sau

// Nineteen digits, zeros in front: eight of खरब, two each of अरब, करोड़,
// लाख and हज़ार, three below. Every part begins with a space. The parts
// are made of two-digit and one-digit maps, which write the words as the
// digits are read: a map of all values of a wide part made every number
// of every class many times larger.
fst_t fixed_width_made() {
  // Reads two digits and says nothing for "00", not even the scale. 1234567, once padded, has 12
  // in the लाख slice and 34 in the हज़ार slice, and leaves 567 for `rest`.
  const auto part = [](std::size_t s) {
    return map2([s](unsigned v) { return v == 0 ? std::string() : " " + word(v) + " " + scale(s); });
  };
  const auto words_or_nothing = [](unsigned v) { return v == 0 ? std::string() : " " + word(v); };
  const std::string hundred = " " + scale(5);
  // खरब's multiplier in four pairs of digits, said in hundreds of
  // hundreds: the first pair that is not 00 says its word, every later
  // pair सौ and then its word unless it is 00.
  std::vector<fst_t> kharab_forms = {map_of([](unsigned) { return std::string(); }, 8, 0, 0)};
  // `lead` is the number of 00 pairs before the first pair that counts, so the forms never
  // overlap. For 00001205, lead is 2: the word for 12, then सौ, the word for 5 and खरब, which
  // makes 1205 खरब.
  for (int lead = 0; lead < 4; ++lead) {
    std::vector<fst_t> parts;
    for (int i = 0; i < lead; ++i) parts.push_back(map2([](unsigned) { return std::string(); }, 0, 0));
    parts.push_back(map2([](unsigned v) { return " " + word(v); }, 1, 99));
    for (int i = lead + 1; i < 4; ++i) parts.push_back(concat({insert(hundred), map2(words_or_nothing)}));
    parts.push_back(insert(" " + scale(0)));
    kharab_forms.push_back(concat(parts));
  }
  const fst_t kharab = unite(kharab_forms);
  // The hundreds digit always says its word before सौ, also for 1. A zero there says nothing, so
  // 067 is just the word for 67.
  const fst_t rest =
      concat({map1([&](unsigned v) { return v == 0 ? std::string() : " " + word(v) + hundred; }), map2(words_or_nothing)});
  return compact(concat({compact(kharab), part(1), part(2), part(3), part(4), compact(rest)}));
}

// Nineteen digits no greater than the largest signed 64-bit value, the
// hand-written classes' limit.
fst_t at_most_int64_max() {
  const std::string max = "9223372036854775807";
  std::vector<fst_t> forms = {accept(max)};
  // A number is below the limit if it matches it up to some place and has a smaller digit there;
  // whatever follows is free. At place 1 that means "9", then 0 or 1, then seventeen digits of any
  // value. Places holding 0 are skipped, as no digit is smaller. The limit itself was added above.
  for (std::size_t i = 0; i < max.size(); ++i) {
    if (max[i] == '0') continue;
    std::string below;
    for (char d = '0'; d < max[i]; ++d) below.push_back(d);
    forms.push_back(concat({accept(max.substr(0, i)), chars_of(below), repeat(digit(), static_cast<int>(max.size() - i - 1))}));
  }
  return optimize(unite(forms));
}

// A positive number of up to nineteen digits (no leading zero), at most
// the largest signed 64-bit value.
fst_t positive() {
  return cache().get("positive", [] {
    std::vector<fst_t> padded_forms;
    // Each length from 1 to 18 gets the zeros that bring it to nineteen: 567 gets sixteen. The
    // first digit must not be 0, which leaves one form for each number.
    for (int n = 1; n <= 18; ++n) {
      padded_forms.push_back(
          concat({insert(std::string(static_cast<std::size_t>(19 - n), '0')), nonzero(), repeat(digit(), n - 1)}));
    }
    // Only numbers of full length can pass the limit, so only they go through the check. A larger
    // number has no reading here.
    padded_forms.push_back(compose(concat({nonzero(), repeat(digit(), 18)}), at_most_int64_max()));
    return compact(compose(unite(padded_forms), fixed_width_made()));
  });
}
fst_t zero() { return cross(plus(accept("0")), accept(word(0))); }
// Digits with commas anywhere between them (Indian or Western grouping),
// the commas dropped.
fst_t commas_dropped() { return concat({digit(), star(concat({optional(remove(",")), digit()}))}); }
fst_t number() {
  return cache().get("number", [] {
    // Commas go first and leading zeros next, because positive() accepts neither.
    return compact(compose(commas_dropped(), unite({concat({star(remove("0")), positive()}), zero()})));
  });
}
fst_t minus() { return cross("-", str(t::minus_word.native) + " "); }

// Grouped as written in the West (1,234,567), in India (12,34,567) or by
// spaces (1 234 567), the marks dropped.
fst_t grouped_number() {
  return cache().get("grouped", [] {
    // The three patterns are strict, unlike commas_dropped(). The Indian one needs at least one
    // group of two before the final three, so "1,234" fits only the Western pattern and
    // "12,34,567" only the Indian one.
    const fst_t western = concat({nonzero(), up_to(digit(), 2), plus(concat({remove(","), repeat(digit(), 3)}))});
    const fst_t indian = concat({nonzero(), optional(digit()), plus(concat({remove(","), repeat(digit(), 2)})),
                                 remove(","), repeat(digit(), 3)});
    const fst_t spaced =
        concat({nonzero(), up_to(digit(), 2), plus(concat({remove(space_separators()), repeat(digit(), 3)}))});
    return compact(compose(unite({western, indian, spaced}), positive()));
  });
}

std::array<std::string, 10> digit_words() {
  std::array<std::string, 10> w;
  for (unsigned d = 0; d < 10; ++d) w[d] = word(d);
  return w;
}
fst_t digits_said() { return digit_sequence(digit_words()); }
fst_t point() { return cross(".", " " + str(t::point_word.native) + " "); }
fst_t plain_number() { return unite({concat({star(remove("0")), positive()}), zero()}); }
fst_t decimal_number() {
  // A missing whole part is said as zero, so ".5" is zero, the point word and five. Digits after
  // the point are said one at a time.
  return concat({unite({plain_number(), grouped_number(), insert(word(0))}), point(), digits_said()});
}

fst_t cardinal() { return block("cardinal", {field("integer", concat({optional(minus()), number()}))}); }

fst_t ordinal() {
  pairs fixed;
  // 1 to 10 have ordinals of their own in the table, where row 0 is "first". From 11 on, the
  // ending is added to the cardinal words.
  for (unsigned v = 1; v <= 10; ++v) fixed.emplace_back(std::to_string(v), str(t::ordinals[v - 1].native));
  const fst_t eleven_up = compose(difference(concat({nonzero(), star(digit())}), unite({nonzero(), accept("10")})),
                                  concat({positive(), insert(str(t::ordinal_ending.native))}));
  // The suffix is required; without it each bare number would also be an ordinal.
  const fst_t suffix = remove(one_of({"st", "nd", "rd", "th", "vaan", "veen"}));
  return block("ordinal", {field("integer", concat({unite({string_map(fixed), eleven_up}), suffix}))});
}

fst_t scale_suffix() {
  std::vector<fst_t> forms;
  // Rows 2 to 4 are करोड़, लाख and हज़ार. The text is matched against each row's `spoken` form and
  // the native word is written.
  for (std::size_t i = 2; i <= 4; ++i) forms.push_back(cross(t::scales[i].word.spoken, " " + scale(i)));
  return concat({star(remove(" ")), unite(forms)});
}

fst_t decimal() {
  return block("decimal",
               {field("integer_part", concat({optional(minus()), decimal_number(), optional(scale_suffix())}))});
}

fst_t money() {
  const fst_t gap = star(remove(" "));
  std::vector<fst_t> forms;
  // The marks of one currency on one side share their amounts.
  struct marks_of {
    std::vector<std::string> written;
    std::size_t currency;
    bool at_end;
  };
  const marks_of all_marks[] = {{{"₹", "Rs.", "Rs"}, t::rupee, false}, {{"$"}, t::dollar, false},
                                {{"€"}, t::euro, false},                {{"£"}, t::pound, false},
                                {{"¥"}, t::yen, false},                 {{"₹", "INR"}, t::rupee, true},
                                {{"€", "EUR"}, t::euro, true}};
  // What does not depend on the currency is made once, and each currency's
  // amounts once for all of its marks.
  const fst_t not_one = difference(input_side(commas_dropped()), concat({star(accept("0")), accept("1")}));
  const fst_t many_words = compose(commas_dropped(), concat({star(remove("0")), positive()}));
  std::map<std::size_t, std::pair<fst_t, fst_t>> made;
  for (const auto& m : all_marks) {
    const auto& c = t::currencies[m.currency];
    auto found = made.find(m.currency);
    if (found == made.end()) {
      const std::string major_one = str(c.major_one.native), major_other = str(c.major_other.native);
      const std::string minor_one = str(c.minor_one.native), minor_other = str(c.minor_other.native);
      pairs minor;
      for (unsigned v = 1; v <= 99; ++v) {
        const std::string w = word(v) + " " + (v == 1 ? minor_one : minor_other);
        minor.emplace_back(padded(v, 2), w);
        // One digit after the point counts tens: "5" is 50, the same as "50", while "05" is 5.
        if (v % 10 == 0) minor.emplace_back(std::to_string(v / 10), w);
      }
      pairs one_digit, two_digits;
      // The two lengths are kept apart because further digits may be dropped only after two. If
      // that were allowed after one, "57" could also be read as 50 with the 7 lost.
      for (const auto& [in, w] : minor) (in.size() == 1 ? one_digit : two_digits).emplace_back(in, w);
      const fst_t minor_words =
          concat({remove("."), unite({string_map(one_digit), concat({string_map(two_digits), star(remove(digit()))})})});
      const fst_t zero_minor = concat({remove("."), star(remove("0"))});
      const fst_t one = cross(concat({star(accept("0")), accept("1")}), accept(word(1) + " " + major_one));
      const fst_t many = compose(not_one, concat({many_words, insert(" " + major_other)}));
      const fst_t whole = unite({one, many});
      // In order: a whole amount with nothing or only zeros after the point; whole and minor
      // joined by the "and" word; minor alone, so "0.50" says just the minor part; and zero, which
      // takes the plural noun.
      const fst_t amounts = unite({
          concat({whole, optional(zero_minor)}),
          concat({whole, insert(" " + str(t::and_word.native) + " "), minor_words}),
          concat({optional(remove(plus(accept("0")))), minor_words}),
          concat({remove(plus(accept("0"))), optional(zero_minor), insert(word(0) + " " + major_other)}),
      });
      // With a scale word the noun is plural whatever the number, 1 included.
      const fst_t scaled = concat({unite({number(), decimal_number()}), scale_suffix(), insert(" " + major_other)});
      // The first mark of a currency builds its amounts, and a later entry finds them here: the
      // rupee and the euro each have marks on both sides.
      found = made.emplace(m.currency, std::make_pair(amounts, scaled)).first;
    }
    const auto& [amounts, scaled] = found->second;
    const fst_t written = remove(one_of(m.written));
    if (m.at_end) {
      forms.push_back(concat({amounts, gap, written}));
    } else {
      forms.push_back(concat({written, gap, unite({amounts, scaled})}));
    }
  }
  return block("money", {field("amount", unite(forms))});
}

fst_t measure() {
  std::vector<fst_t> one, many;
  for (const auto& u : t::units) {
    // A one-letter unit needs a space before it, so a letter stuck to a number is not taken for a
    // unit. The size is in bytes, so a single symbol outside ASCII does not count as a letter.
    const bool letter = u.key.size() == 1 && u.key != "%";
    const fst_t gap = letter ? remove(plus(accept(" "))) : star(remove(" "));
    one.push_back(concat({gap, cross(u.key, " " + str(u.one.native))}));
    many.push_back(concat({gap, cross(u.key, " " + str(u.other.native))}));
  }
  const fst_t sign = optional(concat({minus(), star(remove(" "))}));
  // Only an exact 1 takes the singular noun. Decimals such as "1.5" go with the plural units.
  const fst_t is_one = cross(concat({star(accept("0")), accept("1")}), accept(word(1)));
  // A comma before exactly three digits groups; any other is the decimal mark.
  const fst_t whole = unite({plain_number(), grouped_number()});
  const fst_t other = compose(difference(input_side(whole), concat({star(accept("0")), accept("1")})), whole);
  // "2,5" is two point five, while "2,500" is left to grouped_number() as 2500. The same comma can
  // therefore never have both readings.
  const fst_t comma_fraction = concat({cross(",", " " + str(t::point_word.native) + " "),
                                       compose(difference(plus(digit()), repeat(digit(), 3)), digits_said())});
  const fst_t comma_decimal = concat({unite({plain_number(), insert(word(0))}), comma_fraction});
  return block(
      "measure",
      {field("amount", unite({concat({sign, is_one, unite(one)}),
                              concat({sign, unite({other, decimal_number(), comma_decimal}), unite(many)})}))});
}

fst_t date() {
  pairs days, months_by_number;
  for (unsigned d = 1; d <= 31; ++d) {
    days.emplace_back(std::to_string(d), word(d));
    if (d < 10) days.emplace_back("0" + std::to_string(d), word(d));
  }
  std::vector<fst_t> english;
  for (std::size_t m = 0; m < t::months.size(); ++m) {
    const std::string native = str(t::months[m].hindi.native);
    // English month names are read in any mix of cases and written in Hindi. Row m is also month
    // number m + 1, so the table must run from January to December.
    english.push_back(cross(any_case_ascii(t::months[m].english), accept(native)));
    months_by_number.emplace_back(std::to_string(m + 1), native);
    if (m < 9) months_by_number.emplace_back("0" + std::to_string(m + 1), native);
  }
  const fst_t day = field("day", string_map(days)), month = field("month", unite(english));
  const fst_t suffix = optional(remove(one_of({"st", "nd", "rd", "th"})));
  const fst_t gap = concat({remove(plus(accept(" "))), insert(" ")});
  // A year after only a space needs four digits, so a following count such as "12" is not drawn
  // into the date. After a comma or in a numeric date the length is free.
  const fst_t year4 = field("year", compose(repeat(digit(), 4), plain_number()));
  const fst_t any_year = field("year", plain_number());
  const fst_t day_first = concat({day, suffix, gap, month, optional(remove(",")), optional(concat({gap, year4}))});
  const fst_t month_first = concat(
      {month, gap, day, suffix,
       optional(unite({concat({remove(","), star(remove(" ")), insert(" "), any_year}), concat({gap, year4})}))});
  std::vector<fst_t> numeric;
  // Looping over the separators makes both of them the same within one date: "5/3/2020" is read,
  // "5/3-2020" is not. The day comes first, so this is the fifth of the third month.
  for (const std::string sep : {"/", "-"}) {
    numeric.push_back(
        concat({day, cross(sep, " "), field("month", string_map(months_by_number)), cross(sep, " "), any_year}));
  }
  // positive() is enough here because the first digit cannot be 0. The "s" of "1990s" turns into
  // the decade word.
  const fst_t decade = field("year", concat({compose(concat({nonzero(), digit(), digit(), accept("0")}), positive()),
                                             cross("s", " " + str(t::decade_words.native))}));
  return concat({insert("date { "), unite({day_first, month_first, unite(numeric), decade}), insert(" }")});
}

fst_t time() {
  pairs hours, minutes;
  for (unsigned h = 0; h <= 23; ++h) {
    hours.emplace_back(std::to_string(h), word(h));
    if (h < 10) hours.emplace_back("0" + std::to_string(h), word(h));
  }
  // Minutes begin at 1, which leaves "00" and "0" to on_the_hour and gives each time one reading.
  for (unsigned m = 1; m <= 59; ++m) {
    minutes.emplace_back(padded(m, 2), word(m));
    if (m < 10) minutes.emplace_back(std::to_string(m), word(m));
  }
  const fst_t hour = string_map(hours);
  const fst_t gap = star(remove(" "));
  const fst_t on_the_hour = concat({hour, gap, remove(":"), gap, remove(unite({accept("00"), accept("0")})),
                                    insert(" " + str(t::oclock_word.native))});
  const fst_t past = concat({hour, gap, remove(":"), gap, insert(" " + str(t::past_word.native) + " "),
                             string_map(minutes), insert(" " + str(t::minute_word.native))});
  // Reads the hour word written in Latin letters, in any case and with or without a space, and
  // says the same as "5:00" does.
  const fst_t spoken = concat({hour, gap, cross(any_case_ascii("baje"), " " + str(t::oclock_word.native))});
  return block("time", {field("value", unite({on_the_hour, past, spoken}))});
}

fst_t electronic() {
  const address_words w =
      native_address_words(t::address_symbols, t::address_dot, t::address_at, [](unsigned d) { return word(d); });
  // First character a letter or digit, last a letter, digit or "/".
  const fst_t ascii_alnum = chars_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
  // This filter passes the text through unchanged. Since the end must be a letter, digit or "/", a
  // full stop after an address stays outside and can be split off as a mark.
  const fst_t shape = concat({ascii_alnum, optional(concat({star(utf8_any_char()), unite({ascii_alnum, accept("/")})}))});
  return block("electronic", {field("value", compose(shape, spelled_address(w, false, false)))});
}

fst_t telephone() {
  return block("telephone", {field("number_part", telephone_number(digit_words(), str(t::phone_plus.native)))});
}

fst_t whitelist() {
  pairs p;
  for (const auto& r : t::whitelist) p.emplace_back(str(r.written), str(r.native));
  return block("abbreviation", {field("value", string_map(p))});
}

fst_t classified() {
  // The costs choose between classes that accept the same text, so a new class needs a cost that
  // fits among these.
  return unite({
      weighted(compact(whitelist()), class_cost(place::whitelist)),
      weighted(compact(money()), class_cost(place::money)),
      weighted(compact(measure()), class_cost(place::measure)),
      weighted(compact(date()), class_cost(place::date)),
      weighted(compact(time()), class_cost(place::time)),
      weighted(compact(electronic()), class_cost(place::electronic)),
      weighted(compact(telephone()), class_cost(place::telephone)),
      weighted(compact(ordinal()), class_cost(place::ordinal)),
      weighted(compact(decimal()), class_cost(place::decimal)),
      weighted(compact(cardinal()), class_cost(place::cardinal)),
  });
}

}  // namespace

fst_t classifier() {
  // Has to come before classified(), which fills the cache again.
  cache().clear();
  // As the shared top level, with "।" among the marks split off a token.
  const fst_t word = weighted(tagged_token(tagged_text_entry("name", plus(utf8_non_white_space()))), word_cost);
  const fst_t mark = weighted(
      tagged_token(tagged_text_entry("name", unite({chars_of("()[],.?!;:\""), utf8_chars({0x0964})}))), mark_cost);
  const fst_t token = tagged_token(classified());
  // A unit is either a whole run of non-space characters kept as a name, or one class token with
  // any marks around it. "(5)," becomes a mark, a number and two marks. A class token may itself
  // span spaces, as a date does.
  const fst_t unit = unite({word, concat({star(mark), token, star(mark)})});
  const fst_t gaps = remove(utf8_white_space());
  // Units need white space between them, and at least one is required, so empty or blank text has
  // no reading.
  return optimize(concat({star(gaps), unit, star(concat({plus(gaps), unit})), star(gaps)}));
}

fst_t verbalizer() {
  // Money and measure can be read out directly here because their single field already holds
  // number and noun in agreement. Only the date, with its separate day, month and year, has a
  // verbalizer of its own. The names must match the blocks written above.
  const fst_t plain =
      verbalizer_of({"cardinal", "ordinal", "decimal", "money", "measure", "time", "electronic", "telephone", "abbreviation"},
                    {"integer", "integer_part", "amount", "value", "number_part"});
  return optimize(unite({plain, serialized_token(date_verbalizer())}));
}

fst_t postprocessor() {
  // The code point 0x0964 is "।", which the classifier also splits off as a mark; the two lists
  // should change together. Opening brackets and quotes are absent, so a space before them is
  // kept.
  const fst_t closing = utf8_chars({',', '.', '!', '?', ';', ':', ')', ']', '}', 0x0964});
  return cdrewrite(cross(" ", ""), accept(""), closing, utf8_any_char());
}

}  // namespace textnorm::grammar::hi
