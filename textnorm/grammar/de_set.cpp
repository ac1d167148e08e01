/*
 * Builds the German classifier and verbalizer as transducers: the classifier turns written text
 * into tagged tokens whose fields already hold German words, and the verbalizer reads those tokens
 * back. Number words are made in two ways that have to agree: string functions fill small tables
 * such as days, hours and cents, and composed transducers read longer written numbers group by
 * group. The class functions wrap their readings in named blocks, classified() joins them under a
 * cost per class, and classifier() adds the ordinal and a second measure. Number pieces are shared
 * through one cache, which classifier() clears before it builds.
 */
#include "textnorm/grammar/de_set.h"

#include "textnorm/grammar/latin_pieces.h"
#include "textnorm/src/tn/de/tables.h"

#include <string>
#include <vector>

namespace textnorm::grammar::de {

namespace {

namespace t = textnorm::tn::de::tables;
using namespace latin;

// The static is made at the first call and lives as long as the program, so pieces stay until
// classifier() clears them. A key has to spell out every argument that shapes its piece, or two
// different pieces would share one entry.
piece_cache& cache() {
  static piece_cache c;
  return c;
}

std::string str(std::string_view v) { return std::string(v); }

// Number words. `one` is the word of a final 1: "eins" alone, "ein" before
// "tausend" and masculine or neuter nouns, "eine" before feminine ones.
std::string below_hundred(unsigned n, const std::string& one) {
  // 1 is settled first because its word depends on what follows. In 21 the 1 comes from
  // compound_ones[0], in front of "und" and tens[0], so `one` plays no part there. 0 would give
  // the zero word, which is why callers test for it before they call.
  if (n == 1) return one;
  if (n <= 12) return str(t::small[n]);
  if (n <= 19) return str(t::teens[n - 13]);
  const unsigned tens = n / 10, u = n % 10;
  if (u == 0) return str(t::tens[tens - 2]);
  return str(t::compound_ones[u - 1]) + "und" + str(t::tens[tens - 2]);
}

// Takes 0 to 999: n / 100 - 1 indexes compound_ones, and 0 gives an empty string. `one` matters
// just when the last two digits are 01, so 101 with "eins" ends in "eins" while 111 ignores it.
std::string hundreds(unsigned n, const std::string& one) {
  std::string out;
  if (n >= 100) out = str(t::compound_ones[n / 100 - 1]) + "hundert";
  if (n % 100 != 0) out += below_hundred(n % 100, one);
  return out;
}

// Each part is added with a space in front, and the last line cuts off the first one. Callers in
// this file pass at most 99; a larger n works as long as its quotient by the top scale stays below
// 1000, the limit of hundreds().
std::string number_words(std::uint64_t n, const std::string& one = "eins") {
  if (n == 0) return str(t::small[0]);
  std::string out;
  // The scales have to run from the largest down, since each step keeps just the remainder:
  // 2000001 leaves 1 after the millions.
  for (const auto& scale : t::scales) {
    std::uint64_t v = 1;
    for (int i = 0; i < scale.exponent; ++i) v *= 10;
    if (n < v) continue;
    const auto q = static_cast<unsigned>(n / v);
    n %= v;
    // The scale nouns are feminine, so a count of one is "eine" with the singular, and a count
    // such as 201 also ends in "eine" but takes the plural.
    out += q == 1 ? " eine " + str(scale.singular) : " " + hundreds(q, "eine") + " " + str(scale.plural);
  }
  if (n >= 1000) {
    const auto q = static_cast<unsigned>(n / 1000), r = static_cast<unsigned>(n % 1000);
    out += " " + hundreds(q, "ein") + "tausend";
    // A remainder below one hundred is joined to "tausend", a larger one stands apart: 2001 gives
    // "zweitausendeins", 2100 gives "zweitausend" and then a new word. positive_made() follows the
    // same rule with units_glued.
    if (r != 0) out += r < 100 ? below_hundred(r, one) : " " + hundreds(r, one);
  } else if (n != 0) {
    out += " " + hundreds(static_cast<unsigned>(n), one);
  }
  return out.substr(1);
}

// The hundreds digit (with a space in front when `spaced`), and the
// last two digits of a group.
fst_t hundreds_digit(bool spaced) {
  return map1([&](unsigned d) -> std::string {
    // A zero writes nothing, not even the space, so that with `spaced` set the last two digits of
    // "001" still join the word before them.
    if (d == 0) return "";
    return (spaced ? " " : "") + str(t::compound_ones[d - 1]) + "hundert";
  });
}
fst_t last_two(const std::string& one) {
  // The word for a final 1 is part of the key, because the "eins", "ein" and "eine" pieces differ
  // in that one output. "00" writes nothing, which leaves "200" as the bare hundreds word.
  return cache().get("last two " + one, [&] {
    return map2([&](unsigned r) { return r == 0 ? std::string() : below_hundred(r, one); });
  });
}
fst_t group(const std::string& one) { return concat({hundreds_digit(false), last_two(one)}); }
// The digits are filtered before they are turned into words, so an excluded group such as "000"
// has no path at all, instead of a path with empty output.
fst_t group_except(const std::vector<std::string>& values, const std::string& one) {
  return compose(three_digits_except(values), group(one));
}

fst_t group_separator() { return unite({accept("."), space_separators()}); }

// A positive number as written, up to `groups` groups of three, plain or
// grouped by ".", spaces or no-break spaces. Scale groups say "eine
// million", "zwei millionen"; thousands "eintausend"; a last group below
// one hundred is glued to the thousands ("zweitausendeins").
fst_t positive_made(const std::string& one, bool grouped, bool except_one, int groups) {
  // Without grouping the separator is the empty string, so the same concatenations below serve
  // both plain and grouped numbers.
  const fst_t sep = grouped ? optional_separator(group_separator()) : accept("");
  const fst_t units_alone = concat({insert(" "), group(one)});
  const fst_t units_glued = concat({hundreds_digit(true), last_two(one)});
  const fst_t thousands = concat({insert(" "), group_except({"000"}, "ein"), insert("tausend")});
  // The last two groups are said together. With thousands of "000" the units stand as a word of
  // their own; otherwise they follow "tausend" and are joined to it when their hundreds digit is
  // 0.
  const fst_t below_million =
      unite({concat({remove("000"), sep, units_alone}), concat({thousands, sep, units_glued})});
  // `position` counts groups from the right, starting at 0 for the units, so 2 is the millions at
  // scales[4] and 6 is the top at scales[0]. This relies on the table running from largest to
  // smallest. "001" takes the singular, and "000", allowed just below the leading group, is read
  // in silence.
  const auto scale = [&](int position, bool may_be_zero) {
    const auto& row = t::scales[static_cast<std::size_t>(6 - position)];
    std::vector<fst_t> forms = {cross("001", " eine " + str(row.singular)),
                                concat({insert(" "), group_except({"000", "001"}, "eine"), insert(" " + str(row.plural))})};
    if (may_be_zero) forms.push_back(remove("000"));
    return unite(forms);
  };
  std::vector<fst_t> forms;
  // `except_one` bars 1 just in this form of a single group. 1001 still passes, as it goes through
  // the thousands form below.
  forms.push_back(lead(concat({insert(" "), group_except(except_one ? std::vector<std::string>{"000", "001"}
                                                                     : std::vector<std::string>{"000"},
                                                          one)})));
  if (groups >= 2) forms.push_back(concat({lead(thousands), sep, units_glued}));
  // There is one form for each leading scale, whose group can't be zero, while the groups under it
  // may be. With top = 3, "5000000001" reads 5 as the leading count, skips "000" for the millions,
  // and below_million reads "000001".
  for (int top = 2; top < groups; ++top) {
    std::vector<fst_t> parts = {lead(scale(top, false))};
    for (int p = top - 1; p >= 2; --p) {
      parts.push_back(sep);
      parts.push_back(scale(p, true));
    }
    parts.push_back(sep);
    parts.push_back(below_million);
    forms.push_back(concat(parts));
  }
  // Zeros in front are dropped, but a number made of zeros alone has no path here, as the leading
  // group is never "000". Callers that want it add zero(), and the two don't overlap.
  return compact(concat({star(remove("0")), unite(forms)}));
}

fst_t positive(const std::string& one, bool grouped = true, bool except_one = false, int groups = 7) {
  // The two flags print as a single 0 or 1 and the group count comes last, so keys of different
  // arguments can't run together.
  const std::string key = "positive " + one + std::to_string(grouped) + std::to_string(except_one) +
                          std::to_string(groups);
  return cache().get(key, [&] { return positive_made(one, grouped, except_one, groups); });
}
fst_t number(const std::string& one, bool grouped = true) { return positive(one, grouped); }

// Any run of zeros is read as one zero word, so "0" and "000" sound the same.
fst_t zero() { return cross(plus(accept("0")), accept(t::small[0])); }

std::array<std::string, 10> digit_words() {
  std::array<std::string, 10> w;
  for (std::size_t d = 0; d < 10; ++d) w[d] = str(t::small[d]);
  return w;
}

fst_t digits_said() { return digit_sequence(digit_words()); }

// ---- the classes ----

fst_t cardinal() {
  const fst_t value = unite({zero(), number("eins")});
  return block("cardinal", {field("integer", unite({value, concat({cross("-", "minus "), value})}))});
}

// Number words turned into ordinal words by their ending.
fst_t ordinalizer() {
  // Any characters are copied through and the ending is swapped: "drei" becomes "dritte", and a
  // word in "zig" gains "ste". Words whose ending is not in the list have no path and so no
  // ordinal.
  const pairs endings = {
      {"eins", "erste"},   {"zwei", "zweite"},   {"drei", "dritte"},   {"vier", "vierte"},
      {"fünf", "fünfte"},  {"sechs", "sechste"}, {"sieben", "siebte"}, {"acht", "achte"},
      {"neun", "neunte"},  {"zehn", "zehnte"},   {"elf", "elfte"},     {"zwölf", "zwölfte"},
      {"zig", "zigste"},   {"ßig", "ßigste"},    {"hundert", "hundertste"}, {"tausend", "tausendste"},
      {"million", "millionste"}, {"millionen", "millionenste"}, {"milliarde", "milliardste"},
      {"milliarden", "milliardenste"},
  };
  return concat({star(utf8_any_char()), string_map(endings)});
}

fst_t ordinal() {
  // Grouping is off because "." marks the ordinal itself. Four groups stop at the scale of 10^9,
  // the highest one the ending list covers, so raising the limit calls for new endings too. Zero
  // is not read.
  const fst_t words = compose(positive("eins", false, false, 4), ordinalizer());
  return block("ordinal", {field("integer", concat({words, remove(".")}))});
}

fst_t scale_word() {
  std::vector<fst_t> words;
  for (const auto w : t::scale_words) words.push_back(accept(w));
  // Any number of spaces in the text, even none, comes out as exactly one before the scale word.
  return concat({star(remove(" ")), insert(" "), unite(words)});
}

// A whole part said with "eins" ("" and zeros say "null").
fst_t whole_part() { return unite({zero(), number("eins"), cross("", str(t::small[0]))}); }

fst_t decimal() {
  // The digits after the comma are said one by one, so zeros at the end are kept. An empty whole
  // part is allowed: ",5" is said like "0,5".
  const fst_t body = concat({optional(cross("-", "minus ")), whole_part(), cross(",", " komma "), digits_said()});
  return block("decimal", {field("integer_part", concat({body, optional(scale_word())}))});
}

fst_t money() {
  std::vector<fst_t> forms;
  // Hundredths: after "," any count of digits (the first two count); after
  // "." not exactly three (those group).
  const fst_t comma_digits = unite({digit(), concat({digit(), digit(), star(remove(digit()))})});
  // One, two, or at least four digits. Three are left out so that "1.500" has just its reading as
  // a grouped whole number.
  const fst_t period_digits =
      unite({digit(), concat({digit(), digit()}), concat({digit(), digit(), remove(digit()), plus(remove(digit()))})});
  // After a whole part of zeros "." marks the decimals whatever follows
  // ("0.500" is fifty hundredths): no group begins with 0.
  const fst_t period_digits_after_zero = unite({period_digits, concat({digit(), digit(), remove(digit())})});
  // The mark is removed and the digits are cut to at most two before `cents` sees them, with no
  // rounding: ",999" arrives as "99".
  const auto after_mark = [&](const fst_t& cents, bool after_zero = false) {
    return unite({concat({remove(","), compose(comma_digits, cents)}),
                  concat({remove("."), compose(after_zero ? period_digits_after_zero : period_digits, cents)})});
  };
  // Hundredths 1 to 99 with their minor unit; `lead` opens the field.
  const auto cents_words = [&](const std::string& lead, const std::string& minor_one, const std::string& minor_other,
                               bool after_zero = false) {
    pairs one, many;
    // One digit after the mark counts tenths, so 50 is entered both as "50" and as "5", and "1,5"
    // says fifty hundredths. 1 goes into a map of its own, because it takes "ein" and the singular
    // minor unit.
    for (unsigned v = 1; v <= 99; ++v) {
      std::vector<std::string> inputs = {padded(v, 2)};
      if (v % 10 == 0) inputs.push_back(std::to_string(v / 10));
      for (const auto& in : inputs) (v == 1 ? one : many).emplace_back(in, lead + (v == 1 ? "ein" : number_words(v)));
    }
    return after_mark(unite({concat({field("fractional_part", string_map(one)), insert(" "), field("minor", insert(minor_one))}),
                             concat({field("fractional_part", string_map(many)), insert(" "),
                                     field("minor", insert(minor_other))})}),
                      after_zero);
  };
  const fst_t zero_cent_digits = remove(unite({accept("0"), accept("00"), concat({accept("00"), plus(digit())})}));
  const fst_t zero_cents = after_mark(zero_cent_digits);
  const fst_t zero_cents_after_zero = after_mark(zero_cent_digits, true);
  const fst_t feminine_scales = one_of({"billiarden", "billiarde", "billionen", "billion", "milliarden", "milliarde",
                                        "millionen", "million"});
  const fst_t gap = star(remove(" "));
  for (const auto& c : t::currencies) {
    const std::string one_major(c.major_one), other_major(c.major_other);
    // Exactly "1" takes the singular noun. The other branch bars 1 through except_one, since
    // otherwise "1" would also be read with the plural.
    const fst_t whole = unite({concat({field("integer_part", cross("1", "ein")), insert(" "), field("currency", insert(one_major))}),
                               concat({field("integer_part", positive("ein", true, true)), insert(" "),
                                       field("currency", insert(other_major))})});
    const fst_t zeros = remove(plus(accept("0")));
    // Three cases: a positive whole part with optional hundredths, hundredths alone, and nothing
    // but zeros. "0,50" takes the second and names just the minor unit, "1,00" leaves the
    // hundredths unsaid, and "0,00" says the zero word with the plural noun.
    const fst_t amounts = unite({
        concat({whole, optional(unite({zero_cents, concat({insert(" "), cents_words("und ", str(c.minor_one), str(c.minor_other))})}))}),
        concat({optional(zeros), cents_words("", str(c.minor_one), str(c.minor_other), true)}),
        concat({zeros, optional(zero_cents_after_zero), field("integer_part", insert(str(t::small[0]))), insert(" "),
                field("currency", insert(other_major))}),
    });
    // Scale words after the number: the multiplier agrees with the
    // feminine scale nouns ("eine million").
    const fst_t decimal_multiplier = concat({unite({number("eins", false), zero()}), cross(",", " komma "), digits_said()});
    // The multiplier depends on the noun it counts: "ein" before "tausend", "eine" before the
    // feminine scales. A decimal multiplier ends in digits said singly, so it serves both.
    const fst_t scaled_number = unite({
        concat({unite({number("ein"), decimal_multiplier}), gap, insert(" "), accept("tausend")}),
        concat({unite({number("eine"), decimal_multiplier}), gap, insert(" "), feminine_scales}),
    });
    const fst_t scaled = concat({field("integer_part", scaled_number), insert(" "), field("currency", insert(other_major))});
    forms.push_back(concat({remove(c.sign), gap, unite({amounts, scaled})}));
    // The suffix forms hang on the row at index 1, so reordering the currency table would give
    // them to another currency. They follow plain amounts, not those with a scale word.
    if (c.sign == t::currencies[1].sign) {
      for (const auto suffix : t::euro_suffixes) forms.push_back(concat({amounts, gap, remove(suffix)}));
    }
  }
  return concat({insert("money { "), unite(forms), insert(" preserve_order: true }")});
}

// `spaced_words`: the measure of the symbols that are also words ("in")
// after a space, which the text must mark as units (classifier_over).
fst_t measure(bool spaced_words = false) {
  std::vector<fst_t> singular[2], plural[2];
  for (const auto& u : t::units) {
    const auto gap = unit_gap(u.symbol, spaced_words, {"in"});
    // A unit for which unit_gap gives no value in this mode is left out of both lists.
    if (!gap) continue;
    // Index 1 holds feminine units and 0 the others, so that the amount can agree with the noun:
    // "eine" or "ein".
    const int g = u.feminine ? 1 : 0;
    singular[g].push_back(concat({*gap, field("units", cross(u.symbol, u.singular))}));
    plural[g].push_back(concat({*gap, field("units", cross(u.symbol, u.plural))}));
  }
  const fst_t sign = optional(concat({cross("-", "minus "), star(remove(" "))}));
  // A "." before exactly three digits would clash with the grouping of thousands, so three digits
  // are accepted just after a zero or empty whole part: "1.500" is a grouped number, "0.500" a
  // decimal.
  const fst_t fraction_period = unite({digit(), concat({digit(), digit()}), concat({repeat(digit(), 4), star(digit())})});
  const fst_t whole = unite({number("eins"), zero(), cross("", str(t::small[0]))});
  // A whole part of zeros (or none) has no groups: "." before three digits
  // is its decimal mark too ("0.500 kg").
  const fst_t zero_whole = unite({zero(), cross("", str(t::small[0]))});
  const fst_t decimal_amount = unite({concat({whole, cross(",", " komma "), digits_said()}),
                                      concat({whole, cross(".", " komma "), compose(fraction_period, digits_said())}),
                                      concat({zero_whole, cross(".", " komma "), compose(repeat(digit(), 3), digits_said())})});
  std::vector<fst_t> forms;
  for (int g = 0; g < 2; ++g) {
    const std::string one = g == 1 ? "eine" : "ein";
    // Zero goes with the plural along with the numbers above one. 1 is barred here because the
    // form with the singular covers it.
    const fst_t many = unite({positive(one, true, true), zero()});
    forms.push_back(concat({field("amount", concat({sign, cross("1", one)})), insert(" "), unite(singular[g])}));
    forms.push_back(concat({field("amount", concat({sign, many})), insert(" "), unite(plural[g])}));
  }
  // A decimal amount reads the same for either gender and takes the plural noun even when its
  // whole part is 1, so the two lists are joined.
  std::vector<fst_t> all_plural = plural[0];
  all_plural.insert(all_plural.end(), plural[1].begin(), plural[1].end());
  forms.push_back(concat({field("amount", concat({sign, decimal_amount})), insert(" "), unite(all_plural)}));
  return concat({insert("measure { "), unite(forms), insert(" preserve_order: true }")});
}

// Called with 1 to 31. Up to 8 the whole word comes from a table indexed by n itself; from there
// on the ending is "ter" up to 19 and "ster" above, so 12 gives "zwölfter" and 20 takes "ster".
std::string date_ordinal(unsigned n) {
  if (n <= 8) return str(t::ordinals_er[n]);
  return number_words(n) + (n <= 19 ? "ter" : "ster");
}

fst_t date() {
  pairs days;
  for (unsigned d = 1; d <= 31; ++d) {
    days.emplace_back(std::to_string(d), date_ordinal(d));
    if (d < 10) days.emplace_back("0" + std::to_string(d), date_ordinal(d));
  }
  const fst_t day = string_map(days);
  std::vector<fst_t> month_words;
  pairs month_numbers;
  for (std::size_t m = 0; m < t::months.size(); ++m) {
    const std::string name(t::months[m]);
    std::vector<std::string> written = {name, ascii_upper_first(name)};
    // "märz" is also written "maerz".
    std::string folded;
    for (std::size_t i = 0; i < name.size(); ++i) {
      // The letter takes two bytes in UTF-8, hence the second step of i; without it the trailing
      // byte would be copied after "ae".
      if (name.compare(i, 2, "\xC3\xA4") == 0) {
        folded += "ae";
        ++i;
      } else {
        folded += name[i];
      }
    }
    if (folded != name) {
      written.push_back(folded);
      written.push_back(ascii_upper_first(folded));
    }
    for (const auto& w : written) month_words.push_back(cross(w, name));
    month_numbers.emplace_back(std::to_string(m + 1), name);
    if (m < 9) month_numbers.emplace_back("0" + std::to_string(m + 1), name);
  }
  const fst_t month = unite(month_words);
  const fst_t gap = concat({remove(plus(accept(" "))), insert(" ")});
  // Exactly four digits, read as a plain number. "0000" has no path, since number() leaves out
  // zero.
  const fst_t year4 = compose(repeat(digit(), 4), number("eins", false));
  // A year between separators may have any length, so "24" is read as a plain number and "00" as
  // zero.
  const fst_t any_year = unite({number("eins", false), zero()});
  const fst_t day_month = concat({field("day", concat({day, remove(".")})), gap, field("month", month),
                                  optional(concat({gap, field("year", year4)}))});
  // English month first, said day first.
  std::vector<fst_t> english_months;
  for (std::size_t m = 0; m < t::english_months.size(); ++m) {
    const std::string name(t::english_months[m]);
    // Month names are paired by index, so the English and German tables have to keep the same
    // order.
    english_months.push_back(cross(unite({accept(name), accept(ascii_upper_first(name))}), accept(t::months[m])));
  }
  // The suffix is optional and not matched to the day, so "3th" is read just like "3rd".
  const fst_t suffix = optional(remove(unite({accept("st"), accept("nd"), accept("rd"), accept("th")})));
  const fst_t english = concat({field("month", unite(english_months)), remove(plus(accept(" "))), insert(" "),
                                field("day", concat({day, suffix})),
                                optional(concat({optional(remove(",")), remove(plus(accept(" "))), insert(" "),
                                                 field("year", year4)}))});
  // Day, month and year between "/", "-" (or ".").
  const fst_t separator = one_of({".", "/", "-"});
  // The two separators are read independently, so "3.4/2024" is accepted as well. Each one becomes
  // a single space between the fields.
  const fst_t numeric = concat({field("day", day), cross(separator, " "), field("month", string_map(month_numbers)), cross(separator, " "),
                              field("year", any_year)});
  // Four digits ending in 0 with a nonzero first one, then "s": "1980s" is said as the number for
  // 1980 between "die" and "er jahre".
  const fst_t decade_digits = concat({nonzero(), digit(), digit(), accept("0")});
  const fst_t decade = field("year", concat({insert("die "), compose(decade_digits, number("eins", false)),
                                             cross("s", "er jahre")}));
  // The month of an English date comes first: the verbalizer says the
  // fields in the order day, month, year.
  return concat({insert("date { "), unite({day_month, english, numeric, decade}), insert(" }")});
}

fst_t time() {
  pairs hours, minutes;
  for (unsigned h = 0; h <= 23; ++h) {
    // "ein" is used because "uhr" follows: 1 gives "ein uhr". The hour word carries "uhr" itself,
    // so the one written in the text is removed.
    const std::string w = number_words(h, "ein") + " uhr";
    hours.emplace_back(std::to_string(h), w);
    if (h < 10) hours.emplace_back("0" + std::to_string(h), w);
  }
  // Minute 0 is left out, as a full hour is said without minutes and handled on its own below.
  for (unsigned m = 1; m <= 59; ++m) {
    minutes.emplace_back(m < 10 ? "0" + std::to_string(m) : std::to_string(m), number_words(m));
    if (m < 10) minutes.emplace_back(std::to_string(m), number_words(m));
  }
  const fst_t hour = string_map(hours);
  const fst_t uhr = concat({remove(plus(accept(" "))), remove(any_case_ascii("uhr"))});
  const fst_t zero_minutes = remove(unite({accept("00"), accept("0")}));
  // Midnight and noon on the hour.
  const fst_t midnight = cross(unite({accept("0"), accept("00")}), insert("mitternacht"));
  const fst_t noon = cross(accept("12"), insert("mittag"));
  // 0, 00 and 12 are taken out of the hour map, or "12:00" would have a second reading as a plain
  // hour beside the one for noon. With minutes the full map applies, so "12:15" keeps the hour as
  // a number.
  const fst_t other_hours = compose(difference(input_side(hour), unite({accept("0"), accept("00"), accept("12")})), hour);
  const fst_t on_the_hour = unite({concat({field("hours", unite({midnight, noon})), remove(":"), zero_minutes}),
                                   concat({field("hours", other_hours), remove(":"), zero_minutes})});
  const fst_t with_minutes =
      concat({field("hours", hour), remove(":"), insert(" "), field("minutes", string_map(minutes))});
  // The word after a time such as "7:15 Uhr" is dropped, and at least one space must stand before
  // it.
  const fst_t colon = concat({unite({on_the_hour, with_minutes}), optional(uhr)});
  // "7 Uhr", "7 Uhr 15".
  const fst_t word_hours = unite({concat({field("hours", unite({midnight, noon})), uhr}),
                                  concat({field("hours", other_hours), uhr}),
                                  concat({field("hours", hour), uhr, remove(plus(accept(" "))), insert(" "),
                                          field("minutes", string_map(minutes))})});
  return concat({insert("time { "), unite({colon, word_hours}), insert(" preserve_order: true }")});
}

fst_t telephone() {
  return block("telephone", {field("number_part", telephone_number(digit_words(), "plus"))});
}

fst_t electronic() {
  electronic_words w;
  w.digits = digit_words();
  for (const auto& n : t::character_names) w.names.emplace_back(str(n.written), str(n.spoken));
  w.dot = str(t::dot_word);
  w.at = str(t::at_word);
  return block("electronic", {field("value", electronic_address(w, true))});
}

fst_t whitelist() { return block("abbreviation", {field("value", whitelist_map(t::whitelist))}); }

fst_t classified() {
  // Weights add up along a path and the smallest total wins in the tropical semiring, so
  // class_cost decides when several classes read the same text. Each class is compacted before its
  // cost is added.
  return unite({
      weighted(compact(whitelist()), class_cost(place::whitelist)),
      weighted(compact(money()), class_cost(place::money)),
      weighted(compact(measure()), class_cost(place::measure)),
      weighted(compact(date()), class_cost(place::date)),
      weighted(compact(time()), class_cost(place::time)),
      weighted(compact(electronic()), class_cost(place::electronic)),
      weighted(compact(telephone()), class_cost(place::telephone)),
      weighted(compact(decimal()), class_cost(place::decimal)),
      weighted(compact(cardinal()), class_cost(place::cardinal)),
  });
}

}  // namespace

// The ordinal and the spaced measure are passed apart from the union. That measure is a second
// build of the class, weighted with the same cost as the one inside classified().
fst_t classifier() {
  // Each build makes its own pieces, so a second build repeats every step.
  cache().clear();
  return classifier_over(classified(), {weighted(compact(measure(true)), class_cost(place::measure)),
                                        weighted(compact(ordinal()), class_cost(place::ordinal))});
}

fst_t verbalizer() {
  // The lists name the classes and field keys that the functions above write, so a new class or
  // key has to be added here as well. Dates are missing from them because date_verbalizer()
  // handles their fields.
  const fst_t plain = verbalizer_of({"cardinal", "ordinal", "decimal", "money", "measure", "time", "telephone",
                                     "electronic", "abbreviation"},
                                    {"integer", "integer_part", "fractional_part", "currency", "minor", "amount", "units",
                                     "hours", "minutes", "number_part", "value"});
  return optimize(unite({plain, serialized_token(date_verbalizer())}));
}

}  // namespace textnorm::grammar::de
