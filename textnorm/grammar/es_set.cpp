/*
 * Builds the Spanish grammars as finite-state transducers: the classifier turns written text into
 * class blocks whose fields already hold Spanish words, and the verbalizer turns those blocks into
 * the spoken line. Number helpers feed the class functions, classified() unites these with a cost
 * for each, and classifier() lays the union over the word fallback. Counts before a noun leave
 * here with "un" for 1 and the noun in the plural; the verbalizer settles gender, number and "de"
 * from the same tables. Block names, field names and noun strings therefore have to agree on both
 * sides.
 */
#include "textnorm/grammar/es_set.h"

#include "textnorm/grammar/latin_pieces.h"
#include "textnorm/src/tn/ascii_fold.h"
#include "textnorm/src/tn/es/tables.h"

#include <string>
#include <vector>

namespace textnorm::grammar::es {

namespace {

namespace t = textnorm::tn::es::tables;
using namespace latin;

// Holds the pieces of group() and positive() until classifier() clears them. A key has to spell
// out each argument that changes the piece, or a caller would get another variant's grammar.
// Building a "positive" piece asks for "group" pieces, so get() is entered again while its own
// builder runs.
piece_cache& cache() {
  static piece_cache c;
  return c;
}

std::string str(std::string_view v) { return std::string(v); }

// Number words. `one` is the word of a final 1: "uno" alone, "un" before
// a noun or a scale word ("veintiún mil", "un millón").
std::string below_hundred(unsigned r, const std::string& one) {
  // Words up to 29 are single table entries, so 1 and 21 need their short forms chosen here. The
  // tens table starts at 30, hence the index minus 3; 31 with "un" gives "treinta y un".
  if (r == 1) return one;
  if (r == 21) return one == "uno" ? "veintiuno" : "veintiún";
  if (r <= 29) return str(t::units[r]);
  const std::string& tens = str(t::tens[r / 10 - 3]);
  if (r % 10 == 0) return tens;
  return tens + " y " + (r % 10 == 1 ? one : str(t::units[r % 10]));
}

// Takes 1 to 999; 0 would give an empty string, and number_words() does not ask for it. Exactly
// 100 has a word of its own, while 101 takes the first entry of the hundreds table and then `one`.
std::string below_thousand(unsigned n, const std::string& one) {
  if (n == 100) return str(t::one_hundred);
  std::string out = n >= 100 ? str(t::hundreds[n / 100 - 1]) : "";
  if (n % 100 != 0) out += (out.empty() ? "" : " ") + below_hundred(n % 100, one);
  return out;
}

// Covers 0 to 999999, as the thousands must fit below_thousand(). One thousand is a bare "mil",
// and the multiplier before "mil" ends in "un" whatever `one` is: 21021 gives "veintiún mil
// veintiuno".
std::string number_words(unsigned n, const std::string& one = "uno") {
  if (n == 0) return str(t::units[0]);
  std::string out;
  if (n >= 1000) out = n / 1000 == 1 ? str(t::thousand) : below_thousand(n / 1000, "un") + " " + str(t::thousand);
  if (n % 1000 != 0) out += (out.empty() ? "" : " ") + below_thousand(n % 1000, one);
  return out;
}

// The digits of a group: the hundreds digit and the last two; "100" is
// "cien".
fst_t group(const std::string& one) {
  // Each word brings its own leading space and a zero part brings nothing, so groups join without
  // doubled spaces: "000" says nothing and "020" says " veinte". "100" is kept out of the composed
  // path, which would otherwise give it a second reading.
  return cache().get("group " + one, [&] {
    const fst_t hundreds = map1([](unsigned d) { return d == 0 ? std::string() : " " + str(t::hundreds[d - 1]); });
    const fst_t last = map2([&](unsigned r) { return r == 0 ? std::string() : " " + below_hundred(r, one); });
    return compact(unite({cross("100", " " + str(t::one_hundred)),
                          compose(three_digits_except({"100"}), concat({hundreds, last}))}));
  });
}
fst_t group_except(const std::vector<std::string>& values, const std::string& one) {
  return compose(three_digits_except(values), group(one));
}

// A positive number as written; `separators` may stand between groups.
// Thousands say "mil", the scales come every six digits ("mil millones").
fst_t positive_made(const std::string& one, const fst_t& separators, bool except_one) {
  // The separator may be left out at each joint, so plain and grouped digits take the same path.
  const fst_t sep = optional_separator(separators);
  const std::string mil = " " + str(t::thousand);
  // "001" says only "mil"; "021" says "veintiún mil". "000" is kept apart so that an empty
  // thousands group does not say "mil".
  const fst_t thousands_nonzero = unite({cross("001", mil), concat({group_except({"000", "001"}, "un"), insert(mil)})});
  const fst_t thousands = unite({remove("000"), thousands_nonzero});
  const fst_t final_block = concat({thousands, sep, group(one)});
  // An exponent that the table lacks gives an empty word, so 6, 12 and 18, used below, must all be
  // in the scale table or their scale would go unsaid.
  const auto scale_word = [](int exponent, bool plural) {
    for (const auto& s : t::scales) {
      if (s.exponent == exponent) return " " + str(plural ? s.plural : s.singular);
    }
    return std::string();
  };
  // The low half of a scale's multiplier as the first group.
  const auto low_lead = [&](int exponent) {
    // The singular scale word belongs to a multiplier of exactly 1.
    return unite({cross("001", " un" + scale_word(exponent, false)),
                  concat({group_except({"000", "001"}, "un"), insert(scale_word(exponent, true))})});
  };
  // A scale's six-digit multiplier after a higher one.
  const auto block = [&](int exponent) {
    // Six zeros say nothing, not even the scale word, so 1000000000000 does not mention millions.
    // Once the thousands half is nonzero the plural holds even if the low half is 1, as in "mil un
    // millones".
    return unite({concat({remove("000"), sep, remove("000")}),
                  concat({remove("000"), sep, low_lead(exponent)}),
                  concat({thousands_nonzero, sep, group("un"), insert(scale_word(exponent, true))})});
  };
  // One form for each number of three-digit groups, from one to seven, so at most 21 digits are
  // read after leading zeros. 2001000 splits into 2, 001 and 000 and takes the third form: "dos
  // millones mil". `except_one` bars 1 only as the whole number; 1001 is still read.
  std::vector<fst_t> forms = {
      lead(group_except(except_one ? std::vector<std::string>{"000", "001"} : std::vector<std::string>{"000"}, one)),
      concat({lead(thousands_nonzero), sep, group(one)}),
      concat({lead(low_lead(6)), sep, final_block}),
      concat({lead(thousands_nonzero), sep, group("un"), insert(scale_word(6, true)), sep, final_block}),
      concat({lead(low_lead(12)), sep, block(6), sep, final_block}),
      concat({lead(thousands_nonzero), sep, group("un"), insert(scale_word(12, true)), sep, block(6), sep, final_block}),
      concat({lead(low_lead(18)), sep, block(12), sep, block(6), sep, final_block}),
  };
  return compact(concat({star(remove("0")), unite(forms)}));
}

// With seps::none only unbroken digits match, as years and ordinals need. Zero has no path here,
// so callers that accept it add zero().
fst_t positive(const std::string& one, seps s = seps::cardinal, bool except_one = false) {
  const std::string key = "positive " + one + std::to_string(static_cast<int>(s)) + std::to_string(except_one);
  return cache().get(key, [&] {
    const fst_t sep = s == seps::none ? accept("") : separators(s);
    return positive_made(one, sep, except_one);
  });
}

// A run of zeros of any length is said as a single "cero".
fst_t zero() { return cross(plus(accept("0")), accept(t::units[0])); }

std::array<std::string, 10> digit_words() {
  std::array<std::string, 10> w;
  for (std::size_t d = 0; d < 10; ++d) w[d] = str(t::units[d]);
  return w;
}
fst_t digits_said() { return digit_sequence(digit_words()); }

// Whole amounts before a noun (the noun's verbalizer makes "un" agree).
fst_t whole_amount(seps s) { return unite({cross("1", "un"), zero(), positive("un", s, true)}); }

// ---- the classes ----

fst_t cardinal() {
  const fst_t value = unite({zero(), positive("uno")});
  return block("cardinal", {field("integer", concat({optional(cross("-", "menos ")), value}))});
}

// The written ending picks the gender: "3.a" takes the feminine table and "3.o" the masculine one.
// An ending is required, which keeps bare numbers for cardinal().
fst_t ordinal() {
  pairs masculine, feminine;
  std::vector<std::string> small_values;
  for (unsigned n = 1; n <= 20; ++n) {
    masculine.emplace_back(std::to_string(n), str(t::ordinals_masculine[n - 1]));
    feminine.emplace_back(std::to_string(n), str(t::ordinals_feminine[n - 1]));
    small_values.push_back(std::to_string(n));
  }
  const fst_t masc_end = remove(unite({accept(".o"), accept(".os"), accept(".er"), accept("er"), accept("os"),
                                       accept("o"), accept("\xC2\xBA"), accept(".\xC2\xBA")}));
  const fst_t fem_end = remove(unite({accept(".a"), accept(".as"), accept("as"), accept("a"), accept("\xC2\xAA"),
                                      accept(".\xC2\xAA")}));
  // From 21 on the cardinal words, whatever the gender.
  const fst_t large = compose(difference(plus(digit()), one_of(small_values)), positive("uno", seps::none));
  return block("ordinal", {field("integer", unite({concat({string_map(masculine), masc_end}),
                                                   concat({string_map(feminine), fem_end}),
                                                   concat({large, unite({masc_end, fem_end})})}))});
}

// A written word equal to the accent-folded singular of a scale is spoken with that singular's
// accents, so "millon" gives "millón"; other words of the table are spoken as written.
fst_t magnitude() {
  pairs words;
  for (const auto w : t::magnitude_words) {
    std::string spoken(w);
    for (const auto& s : t::scales) {
      if (w == textnorm::tn::fold_to_ascii(s.singular)) spoken = str(s.singular);
    }
    words.emplace_back(std::string(w), spoken);
  }
  // The spaces before the word may be missing or many; exactly one is said.
  return concat({star(remove(" ")), insert(" "), string_map(words)});
}

fst_t decimal_value() {
  // An empty whole part is said as "cero", so ",5" gives "cero coma cinco".
  const fst_t whole = unite({zero(), positive("uno", seps::spaces), cross("", str(t::units[0]))});
  // A period followed by exactly three digits is left out because it marks thousands: "1.234" is
  // no decimal, while "1,234" and "1.23" are. The fraction is said digit by digit.
  const fst_t period_fraction = compose(difference(plus(digit()), repeat(digit(), 3)), digits_said());
  return concat({optional(cross("-", "menos ")), whole,
                 unite({concat({cross(",", " coma "), digits_said()}), concat({cross(".", " coma "), period_fraction})})});
}

fst_t decimal() {
  return block("decimal", {field("integer_part", concat({decimal_value(), optional(magnitude())}))});
}

// Hundredths after the decimal mark: one digit says its tens, two or more
// their first two; zero says nothing.
fst_t hundredths() {
  // Further digits are cut off, not rounded: "259" says 25. A lone digit counts tens, so "5" says
  // "cincuenta" and "05" says "cinco". Fractions that start with "00", and a lone "0", have no
  // entry here and fall to zero_hundredths().
  pairs one, two;
  for (unsigned v = 1; v <= 99; ++v) {
    two.emplace_back(padded(v, 2), number_words(v, "un"));
    if (v % 10 == 0) one.emplace_back(std::to_string(v / 10), number_words(v, "un"));
  }
  return unite({string_map(one), concat({string_map(two), star(remove(digit()))})});
}
fst_t zero_hundredths() { return remove(unite({accept("0"), concat({accept("00"), star(digit())})})); }

fst_t money() {
  const fst_t cents = unite({field("fractional_part", hundredths()), zero_hundredths()});
  // The three callbacks build an amount with a whole part only, with both parts, and with a
  // fraction only.
  const fst_t amount = amounts(
      [](seps s) { return field("integer_part", whole_amount(s)); },
      [&](seps s, const fst_t& mark) {
        // A zero whole part says nothing beside its hundredths.
        const fst_t whole = unite({concat({field("integer_part", unite({cross("1", "un"), positive("un", s, true)})),
                                           insert(" ")}),
                                   remove(plus(accept("0")))});
        return concat({whole, remove(mark), cents});
      },
      [&](const fst_t& mark) { return concat({remove(mark), cents}); });
  // Here the magnitude word is part of the amount. "un" is used because a scale word follows: "21
  // millones" gives "veintiún millones".
  const fst_t scaled = field("integer_part", concat({unite({positive("un"), decimal_value()}), magnitude()}));
  // The currency's words stand first (or last); the verbalizer says them
  // after the amount.
  const fst_t gap = star(remove(" "));
  std::vector<fst_t> signs;
  fst_t euro_words;
  for (const auto& c : t::currencies) {
    // Both nouns are written in their plural form, even for an amount of 1. verbalizer() lists the
    // same strings beside their singulars, so the two must come from the same table fields.
    const fst_t words = concat({field("currency", insert(c.major_other)), insert(" "), field("minor", insert(c.minor_other))});
    signs.push_back(concat({remove(c.sign), words}));
    // The suffix form takes its nouns from the entry at index 1 of the currency table, so
    // reordering that table changes what an amount with a euro suffix says.
    if (c.sign == t::currencies[1].sign) euro_words = words;
  }
  std::vector<fst_t> suffixes;
  for (const auto suffix : t::euro_suffixes) suffixes.push_back(accept(suffix));
  const std::vector<fst_t> forms = {concat({unite(signs), insert(" "), gap, unite({amount, scaled})}),
                                    concat({amount, gap, insert(" "), remove(unite(suffixes)), euro_words})};
  return concat({insert("money { "), unite(forms), insert(" }")});
}

// Unit symbols that are also words of running text.
const std::vector<std::string_view> word_units = {"in", "mi"};

// `spaced_words`: the measure of those symbols after a space, which the
// text must mark as units (classifier_over).
fst_t measure(bool spaced_words = false) {
  const fst_t sign = optional(concat({cross("-", "menos "), star(remove(" "))}));
  const fst_t fraction = concat({insert(" coma "), digits_said()});
  const fst_t amount = amounts(
      [&](seps s) { return field("amount", concat({sign, whole_amount(s)})); },
      [&](seps s, const fst_t& mark) {
        // Before "coma" the number stands alone, so it ends in "uno" ("1,5" gives "uno coma
        // cinco"), unlike the whole amounts above, which take "un" for the noun. The mark itself
        // is removed, as `fraction` brings the word "coma".
        return field("amount", concat({sign, unite({zero(), positive("uno", s)}), remove(mark), fraction}));
      },
      [&](const fst_t& mark) {
        return field("amount", concat({sign, insert(str(t::units[0])), remove(mark), fraction}));
      });
  std::vector<fst_t> units;
  for (const auto& u : t::units_of_measure) {
    // No gap means that the symbol has no place in this variant of the measure, and it is skipped.
    const auto gap = unit_gap(u.symbol, spaced_words, word_units);
    if (!gap) continue;
    units.push_back(concat({*gap, field("units", cross(u.symbol, u.plural))}));
  }
  return concat({insert("measure { "), amount, insert(" "), unite(units), insert(" preserve_order: true }")});
}

fst_t date() {
  pairs days, months_by_number;
  // Days 1 to 9 are also taken with a leading zero, so "5" and "05" both give "cinco".
  for (unsigned d = 1; d <= 31; ++d) {
    days.emplace_back(std::to_string(d), number_words(d));
    if (d < 10) days.emplace_back("0" + std::to_string(d), number_words(d));
  }
  std::vector<fst_t> month_words;
  for (std::size_t m = 0; m < t::months.size(); ++m) {
    const std::string name(t::months[m]);
    // The "de" belongs to the field's value; the "de" of the text is removed below. "5 de mayo de
    // 2024" thus gives the day "cinco", the month "de mayo" and the year "de dos mil
    // veinticuatro".
    month_words.push_back(cross(unite({accept(name), accept(ascii_upper_first(name))}), accept("de " + name)));
    months_by_number.emplace_back(std::to_string(m + 1), "de " + name);
    if (m < 9) months_by_number.emplace_back("0" + std::to_string(m + 1), "de " + name);
  }
  const fst_t day = field("day", string_map(days));
  const fst_t gap = remove(plus(accept(" ")));
  const fst_t de = concat({gap, remove(any_case_ascii("de")), gap});
  const fst_t year4 = compose(repeat(digit(), 4), unite({positive("uno", seps::none), zero()}));
  const fst_t any_year = unite({positive("uno", seps::none), zero()});
  const auto year_field = [&](const fst_t& y) { return field("year", concat({insert("de "), y})); };
  const fst_t spelled = concat({day, de, insert(" "), field("month", unite(month_words)),
                                optional(concat({de, insert(" "), year_field(year4)}))});
  std::vector<fst_t> english_months;
  for (std::size_t m = 0; m < t::english_months.size(); ++m) {
    const std::string name(t::english_months[m]);
    english_months.push_back(cross(unite({accept(name), accept(ascii_upper_first(name))}), accept("de " + str(t::months[m]))));
  }
  const fst_t suffix = optional(remove(unite({accept("st"), accept("nd"), accept("rd"), accept("th")})));
  // The month comes first here, so date_verbalizer() gets the fields in another order than from
  // the day-first forms. Without a comma the year needs four digits; after a comma any number of
  // digits will do.
  const fst_t english = concat({field("month", unite(english_months)), gap, insert(" "),
                                field("day", concat({string_map(days), suffix})),
                                optional(unite({concat({gap, insert(" "), year_field(year4)}),
                                                concat({remove(","), star(remove(" ")), insert(" "), year_field(any_year)})}))});
  // Day, month and year between "/", "-" (or ".").
  const fst_t separator = one_of({"/", "-"});
  // The day is read first: "03/05/2024" is the third of May.
  const fst_t numeric = concat({day, cross(separator, " "), field("month", string_map(months_by_number)), cross(separator, " "),
                              year_field(any_year)});
  // Four digits that end in 0, followed by "s": "1980s" says the decades word and then "mil
  // novecientos ochenta".
  const fst_t decade = field("year", concat({insert(str(t::decades) + " "),
                                             compose(concat({nonzero(), digit(), digit(), accept("0")}),
                                                     positive("uno", seps::none)),
                                             remove("s")}));
  return concat({insert("date { "), unite({spelled, english, numeric, decade}), insert(" }")});
}

fst_t time() {
  pairs hours, minutes;
  for (unsigned h = 0; h <= 23; ++h) {
    // The hour is feminine ("la una").
    const std::string w = h == 1 ? "una" : h == 21 ? "veintiuna" : number_words(h);
    hours.emplace_back(std::to_string(h), w);
    if (h < 10) hours.emplace_back("0" + std::to_string(h), w);
  }
  for (unsigned m = 1; m <= 59; ++m) {
    minutes.emplace_back(padded(m, 2), number_words(m));
    if (m < 10) minutes.emplace_back(std::to_string(m), number_words(m));
  }
  const fst_t hour = string_map(hours);
  const fst_t colon = concat({star(remove(" ")), remove(":"), star(remove(" "))});
  const fst_t zero_minutes = remove(unite({accept("00"), accept("0")}));
  // Midnight and noon have words of their own, but only on the full hour; "0:15" and "12:30" take
  // the number words through the last form of the body.
  const fst_t special = unite({cross(unite({accept("0"), accept("00")}), accept(t::midnight)), cross("12", str(t::noon))});
  // The hours that `special` covers are taken out, so that "12:00" does not also get the reading
  // with the on-the-hour words.
  const fst_t other_hours = compose(difference(input_side(hour), unite({accept("0"), accept("00"), accept("12")})), hour);
  const fst_t body = unite({
      concat({field("hours", special), colon, zero_minutes}),
      concat({field("hours", concat({other_hours, insert(" " + str(t::on_the_hour))})), colon, zero_minutes}),
      concat({field("hours", hour), colon, insert(" "), field("minutes", string_map(minutes))}),
  });
  return concat({insert("time { "), body, insert(" preserve_order: true }")});
}

fst_t telephone() {
  return block("telephone", {field("number_part", telephone_number(digit_words(), str(t::plus_word)))});
}

fst_t electronic() {
  electronic_words w;
  w.digits = digit_words();
  for (const auto& n : t::character_names) w.names.emplace_back(str(n.written), str(n.spoken));
  w.dot = str(t::dot_word);
  w.at = str(t::at_word);
  return block("electronic", {field("value", electronic_address(w, false))});
}

fst_t whitelist() { return block("abbreviation", {field("value", whitelist_map(t::whitelist))}); }

// Some texts fit more than one class, so each class carries the cost of its place. A new class
// needs a place here and its block name in verbalizer().
fst_t classified() {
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

// `ones` lists the whole amounts that take a singular noun, with and without the sign that
// measure() adds. The feminine pairs cover both shapes that a final 1 takes before a noun. After a
// scale word "de " is put in, as in "un millón de euros".
agreement_rules rules() {
  agreement_rules r;
  r.ones = {"un", "menos un"};
  r.feminine_words = {{"un", "una"}, {"veintiún", "veintiuna"}};
  for (const auto& s : t::scales) {
    r.scale_words.push_back(str(s.singular));
    r.scale_words.push_back(str(s.plural));
  }
  r.of = [](const std::string&) { return std::string("de "); };
  return r;
}

}  // namespace

fst_t classifier() {
  // Each build makes its own pieces, so a second build repeats every step.
  cache().clear();
  // The measure with spaced word symbols is handed over apart from the union, at the same cost as
  // the ordinary measure.
  return classifier_over(classified(), {weighted(compact(measure(true)), class_cost(place::measure)), std::nullopt});
}

fst_t verbalizer() {
  std::vector<currency_words> currencies;
  for (const auto& c : t::currencies) {
    // The false marks each minor unit as masculine; only the major unit takes its gender from the
    // table.
    currencies.push_back({{str(c.major_other), str(c.major_one), c.feminine}, {str(c.minor_other), str(c.minor_one), false}});
  }
  std::vector<std::pair<noun_words, bool>> units;
  for (const auto& u : t::units_of_measure) units.push_back({{str(u.plural), str(u.singular), u.feminine}, false});
  const agreement_rules r = rules();
  // These classes are said field by field as they stand. Money, measure and date need agreement or
  // ordering and get verbalizers of their own below. A field name that classified() writes for a
  // plain class has to be in the second list.
  const fst_t plain = verbalizer_of({"cardinal", "ordinal", "decimal", "time", "telephone", "electronic", "abbreviation"},
                                    {"integer", "integer_part", "hours", "minutes", "number_part", "value"});
  const fst_t date = date_verbalizer();
  return optimize(unite({plain, serialized_token(unite({money_verbalizer(r, currencies, "con"), measure_verbalizer(r, units),
                                                       date}))}));
}

}  // namespace textnorm::grammar::es
