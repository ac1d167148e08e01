/*
 * Builds the French grammars as finite-state transducers: one reads raw text and writes class
 * tokens with the words spelled out, the other says re-serialised tokens. String functions give
 * the words of small numbers for lookup maps, while long numbers are put together from transducers
 * over groups of three digits. Each class function returns one block, and classified() joins the
 * blocks with costs. Money and measure write their nouns in the plural; verbalizer() later settles
 * singular, gender and "de" or "d'". Pieces used by several classes share one cache, which
 * classifier() clears before it builds anything.
 */
#include "textnorm/grammar/fr_set.h"

#include "textnorm/grammar/latin_pieces.h"
#include "textnorm/src/tn/ascii_fold.h"
#include "textnorm/src/tn/fr/tables.h"

#include <string>
#include <vector>

namespace textnorm::grammar::fr {

namespace {

namespace t = textnorm::tn::fr::tables;
using namespace latin;

// One cache serves the whole namespace. Calls to get() nest: while positive() is making its piece,
// group() asks the same cache for another one, so an entry must be able to wait for entries made
// inside it.
piece_cache& cache() {
  static piece_cache c;
  return c;
}

std::string str(std::string_view v) { return std::string(v); }
std::string unit(unsigned n) { return str(t::units[n]); }

// Number words. `one` is the word of a final 1 ("un"); `plural` writes
// "quatre-vingts" and "deux cents" where nothing follows them in the
// number or a scale noun does ("deux cents millions"), not before
// "mille" ("deux cent mille").
std::string below_hundred(unsigned r, const std::string& one, bool plural) {
  // Expects 1 to 99; callers leave out 0, which would come back as "zéro". The tens table starts
  // at twenty, hence r / 10 - 2, and the units table must reach 19, because the seventies and
  // nineties count on past ten: 75 is sixty with unit(15), and 95 is eighty with unit(15).
  if (r == 1) return one;
  if (r < 20) return unit(r);
  if (r < 70) {
    const std::string tens = str(t::tens[r / 10 - 2]);
    if (r % 10 == 0) return tens;
    if (r % 10 == 1) return tens + " et " + one;
    return tens + "-" + unit(r % 10);
  }
  const std::string sixty = str(t::tens[4]), eighty = unit(4) + "-" + str(t::tens[0]);
  // 71 takes "et" as 21 to 61 do, but 81 and 91 take a hyphen: "soixante et onze", then
  // "quatre-vingt-un" and "quatre-vingt-onze". 81 still ends in `one`, so a feminine count gives
  // "quatre-vingt-une".
  if (r == 71) return sixty + " et " + unit(11);
  if (r < 80) return sixty + "-" + unit(r - 60);
  if (r == 80) return plural ? eighty + "s" : eighty;
  return eighty + "-" + (r == 81 ? one : unit(r - 80));
}

// Gives an empty string for 0. The "s" of "cents" needs both an exact hundred and `plural`: 200 is
// "deux cents", 201 is "deux cent un". `plural` is handed down as well, so 180 becomes "cent
// quatre-vingts".
std::string below_thousand(unsigned n, const std::string& one, bool plural) {
  const unsigned h = n / 100, r = n % 100;
  std::string out;
  if (h == 1) out = "cent";
  if (h >= 2) out = unit(h) + " cent" + (r == 0 && plural ? "s" : "");
  if (r != 0) out += (out.empty() ? "" : " ") + below_hundred(r, one, plural);
  return out;
}

// Holds up to 999999, as the thousands go through below_thousand in one piece. 1000 is "mille"
// without "un", and 80000 is "quatre-vingt mille" because `plural` is false there. `one` reaches
// only the last three digits: 21001 with "une" is "vingt et un mille une".
std::string number_words(unsigned n, const std::string& one = "un") {
  if (n == 0) return unit(0);
  std::string out;
  if (n >= 1000) out = n / 1000 == 1 ? "mille" : below_thousand(n / 1000, "un", false) + " mille";
  if (n % 1000 != 0) out += (out.empty() ? "" : " ") + below_thousand(n % 1000, one, true);
  return out;
}

// A group of three digits from its hundreds digit and its last two.
fst_t group(const std::string& one, bool plural) {
  // Both captured parameters are part of the key. One left out would hand back a piece made for
  // other values.
  return cache().get("group " + one + std::to_string(plural), [&] {
    // Each value brings its own leading space, so "00" can vanish without leaving a space behind.
    const fst_t last = map2([&](unsigned r) { return r == 0 ? std::string() : " " + below_hundred(r, one, plural); });
    std::vector<fst_t> forms = {concat({remove("0"), last}), concat({cross("1", " cent"), last})};
    // With a hundreds digit of 2 to 9, "00" is taken out of the map and handled apart, since the
    // "s" may follow "cent" only there: "300" gives " trois cents", "305" gives " trois cent
    // cinq". Left in, "00" would have a second reading without the "s".
    const fst_t last_nonzero = compose(difference(repeat(digit(), 2), accept("00")), last);
    for (unsigned d = 2; d <= 9; ++d) {
      const fst_t hundreds = cross(std::to_string(d), " " + unit(d) + " cent");
      forms.push_back(concat({hundreds, unite({cross("00", plural ? "s" : ""), last_nonzero})}));
    }
    return compact(unite(forms));
  });
}
fst_t group_except(const std::vector<std::string>& values, const std::string& one, bool plural) {
  // The filter runs on the digits first, so an excluded value has no path at all and the caller
  // can give it other words without making two readings.
  return compose(three_digits_except(values), group(one, plural));
}

// A positive number as written: the scales every three digits, all
// groups apart. `plural`: the last group writes its plural "s".
fst_t positive_made(const std::string& one, bool plural, const fst_t& separators, bool except_one, int groups) {
  const fst_t sep = optional_separator(separators);
  // "mille" takes no "un" before it and allows no plural "s" on the count, so these groups pass
  // false whatever `plural` the caller asked for.
  const fst_t thousands_nonzero = unite({cross("001", " mille"), concat({group_except({"000", "001"}, "un", false),
                                                                         insert(" mille")})});
  // `position` counts groups from the right, units being 0 and thousands 1. Position 6 picks row 0
  // of the scales and position 2 picks row 4, so the table must run from the largest scale down.
  // These words are nouns, unlike "mille": "un million", "deux cents millions".
  const auto scale = [&](int position, bool may_be_zero) {
    const std::string word(t::scales[static_cast<std::size_t>(6 - position)].word);
    std::vector<fst_t> forms = {cross("001", " un " + word),
                                concat({group_except({"000", "001"}, "un", true), insert(" " + word + "s")})};
    if (may_be_zero) forms.push_back(remove("000"));
    return unite(forms);
  };
  const fst_t below_million = concat({unite({remove("000"), thousands_nonzero}), sep, group(one, plural)});
  // The single-group form is the only one `except_one` touches: it bars the lone value 1, while
  // 1001 is still read by the two-group form.
  std::vector<fst_t> forms = {
      lead(group_except(except_one ? std::vector<std::string>{"000", "001"} : std::vector<std::string>{"000"}, one,
                        plural)),
  };
  if (groups >= 2) forms.push_back(concat({lead(thousands_nonzero), sep, group(one, plural)}));
  // Each pass adds the numbers whose highest group is `top`. That group may not be zero; lower
  // ones may, and then say nothing. 2000005 is read with top = 2: two millions, "000" removed,
  // then "cinq".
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
  // Zeros in front are dropped, so "007" reads as 7. A value of zero matches none of the forms,
  // which is why callers add zero() beside this piece.
  return compact(concat({star(remove("0")), unite(forms)}));
}

fst_t positive(const std::string& one, seps s = seps::cardinal, bool except_one = false, bool plural = true,
               int groups = 7) {
  // A new parameter must be added to this key too. `groups` sets the longest number: 7 groups
  // reach 21 digits, 4 groups reach 12.
  const std::string key = "positive " + one + std::to_string(static_cast<int>(s)) + std::to_string(except_one) +
                          std::to_string(plural) + std::to_string(groups);
  return cache().get(key, [&] {
    const fst_t sep = s == seps::none ? accept("") : separators(s);
    return positive_made(one, plural, sep, except_one, groups);
  });
}

// A run of zeros is said once: "000" is a single "zéro".
fst_t zero() { return cross(plus(accept("0")), accept(t::units[0])); }

std::array<std::string, 10> digit_words() {
  std::array<std::string, 10> w;
  for (std::size_t d = 0; d < 10; ++d) w[d] = unit(static_cast<unsigned>(d));
  return w;
}
fst_t digits_said() { return digit_sequence(digit_words()); }

// 1 has a path of its own here, so positive() is told to leave it out; otherwise "1" would be read
// twice.
fst_t whole_amount(seps s) { return unite({cross("1", "un"), zero(), positive("un", s, true)}); }

// ---- the classes ----

fst_t cardinal() {
  const fst_t value = unite({zero(), positive("un")});
  return block("cardinal", {field("integer", concat({optional(cross("-", "moins ")), value}))});
}

// Cardinal words made ordinal by their ending ("cinquième", "neuvième",
// "onzième", "vingt et unième").
fst_t ordinalizer() {
  // Works on the finished cardinal words, whose last word alone changes. A final "e" gives way to
  // the ending ("quatre", "quatrième"), "cinq" gains a "u" and "neuf" turns its "f" into "v".
  const std::string ending(t::ordinal_ending);
  const fst_t any = star(utf8_any_char());
  const fst_t special = unite({concat({any, cross("cinq", "cinqu" + ending)}), concat({any, cross("neuf", "neuv" + ending)}),
                               concat({any, cross("e", ending)})});
  // Words with one of the special endings are subtracted here, so each cardinal has just one
  // ordinal; without that, "neuf" would also give a form that keeps its "f".
  const fst_t other = concat({difference(any, concat({any, unite({accept("cinq"), accept("neuf"), accept("e")})})),
                              insert(ending)});
  return unite({special, other});
}

fst_t ordinal() {
  const fst_t digits = plus(digit());
  const std::vector<std::string> feminine_ends = {"ere", "re", "\xC3\xA8re"};
  const std::vector<std::string> masculine_ends = {"er"};
  const std::vector<std::string> other_ends = {"e", "eme", "ieme", "\xC3\xA8me", "i\xC3\xA8me"};
  const fst_t first = unite({concat({cross("1", t::first_feminine), remove(one_of(feminine_ends))}),
                             concat({cross("1", t::first_masculine), remove(one_of(masculine_ends))}),
                             concat({cross("1", t::first_masculine), remove("e")})});
  const fst_t second = unite({concat({cross("2", t::second_masculine), remove("nd")}),
                              concat({cross("2", t::second_feminine), remove("nde")})});
  // 1 has its own words above and is taken out. `plural` is false because the ending joins the
  // bare word: 80 must arrive as "quatre-vingt" to become "quatre-vingtième".
  const fst_t others = concat({compose(compose(difference(digits, accept("1")), positive("un", seps::none, false, false, 4)),
                                       ordinalizer()),
                               remove(one_of(other_ends))});
  return block("ordinal", {field("integer", unite({first, second, others}))});
}

fst_t magnitude() {
  std::vector<fst_t> words;
  for (const auto w : t::decimal_magnitudes) words.push_back(accept(w));
  // Whatever spaces stand before the magnitude, none or several, become exactly one.
  return concat({star(remove(" ")), insert(" "), unite(words)});
}

fst_t decimal_value() {
  // The last choice reads nothing and says "zéro", so ",5" becomes "zéro virgule cinq". Digits
  // after the mark are said one by one: "3,14" ends in "un quatre".
  const fst_t whole = unite({zero(), positive("un", seps::spaces), cross("", unit(0))});
  return concat({optional(cross("-", "moins ")), whole, cross(unite({accept(","), accept(".")}), " virgule "), digits_said()});
}

fst_t decimal() {
  return block("decimal", {field("integer_part", concat({decimal_value(), optional(magnitude())}))});
}

fst_t hundredths() {
  pairs one, two;
  // A single digit counts tens: "5" is "cinquante", as "50" is, while "05" is "cinq". Digits after
  // the second are dropped, not rounded, so "999" gives 99.
  for (unsigned v = 1; v <= 99; ++v) {
    two.emplace_back(padded(v, 2), number_words(v));
    if (v % 10 == 0) one.emplace_back(std::to_string(v / 10), number_words(v));
  }
  return unite({string_map(one), concat({string_map(two), star(remove(digit()))})});
}
// Takes the fractions hundredths() has no entry for: "0", and "00" with any digits after it. They
// are read and say nothing.
fst_t zero_hundredths() { return remove(unite({accept("0"), concat({accept("00"), star(digit())})})); }

fst_t money() {
  const fst_t cents = unite({field("fractional_part", hundredths()), zero_hundredths()});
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
  std::vector<fst_t> scale_words;
  for (const auto w : t::money_magnitudes) scale_words.push_back(accept(w));
  // The scale word goes into integer_part along with the number, so "2,5 millions" is one count.
  // The verbalizer recognises the scale word at its end to put "de" or "d'" before the currency.
  const fst_t scaled_whole =
      unite({positive("un"), concat({unite({zero(), positive("un", seps::none)}),
                                     cross(unite({accept(","), accept(".")}), " virgule "), digits_said()})});
  const fst_t scaled = field("integer_part", concat({scaled_whole, star(remove(" ")), insert(" "), unite(scale_words)}));
  // The currency's words stand first (or last); the verbalizer says them
  // after the amount.
  const fst_t gap = star(remove(" "));
  std::vector<fst_t> signs;
  fst_t euro_words;
  for (const auto& c : t::currencies) {
    // Both nouns are inserted in the plural without reading any text. The minor noun is written
    // even when the amount has no hundredths.
    const fst_t words = concat({field("currency", insert(c.major_other)), insert(" "), field("minor", insert(c.minor_other))});
    signs.push_back(concat({remove(c.sign), words}));
    // The suffix form below borrows the words of row 1, so that row must stay the currency which
    // euro_suffixes write. Reordering the table would change what a trailing mark says.
    if (c.sign == t::currencies[1].sign) euro_words = words;
  }
  std::vector<fst_t> suffixes;
  for (const auto suffix : t::euro_suffixes) suffixes.push_back(accept(suffix));
  // Amounts with a scale word are taken only after a leading sign; the trailing marks go with
  // plain amounts.
  const std::vector<fst_t> forms = {concat({unite(signs), insert(" "), gap, unite({amount, scaled})}),
                                    concat({amount, gap, insert(" "), remove(unite(suffixes)), euro_words})};
  return concat({insert("money { "), unite(forms), insert(" }")});
}

// Unit symbols that are also words of running text.
const std::vector<std::string_view> word_units = {"in"};

// `spaced_words`: the measure of those symbols after a space, which the
// text must mark as units (classifier_over).
fst_t measure(bool spaced_words = false) {
  const fst_t sign = optional(concat({cross("-", "moins "), star(remove(" "))}));
  const fst_t fraction = concat({insert(" virgule "), digits_said()});
  const fst_t amount = amounts(
      [&](seps s) { return field("amount", concat({sign, whole_amount(s)})); },
      [&](seps s, const fst_t& mark) {
        // Unlike money, a zero whole part is said here: "0,5" gives "zéro virgule cinq". The
        // written mark is removed because `fraction` brings its own "virgule".
        return field("amount", concat({sign, unite({zero(), positive("un", s)}), remove(mark), fraction}));
      },
      [&](const fst_t& mark) { return field("amount", concat({sign, insert(unit(0)), remove(mark), fraction})); });
  std::vector<fst_t> units;
  for (const auto& u : t::units_of_measure) {
    // Without a gap the symbol is left out of this variant altogether. The choice depends on
    // `spaced_words`, so classifier() builds measure() once for each value.
    const auto gap = unit_gap(u.symbol, spaced_words, word_units);
    if (!gap) continue;
    units.push_back(concat({*gap, field("units", cross(u.symbol, u.plural))}));
  }
  return concat({insert("measure { "), amount, insert(" "), unite(units), insert(" preserve_order: true }")});
}

std::string day_words(unsigned d) { return d == 1 ? str(t::first_day) : number_words(d); }

fst_t date() {
  pairs days, months_by_number;
  for (unsigned d = 1; d <= 31; ++d) {
    days.emplace_back(std::to_string(d), day_words(d));
    if (d < 10) days.emplace_back("0" + std::to_string(d), day_words(d));
  }
  std::vector<fst_t> month_words;
  for (std::size_t m = 0; m < t::months.size(); ++m) {
    const std::string name(t::months[m]), folded = textnorm::tn::fold_to_ascii(name);
    std::vector<fst_t> written = {accept(name), accept(ascii_upper_first(name))};
    // The check keeps a month without accents from being listed twice, which would give "mars" two
    // equal paths. "février" is also read as "fevrier" and "Fevrier", and every spelling writes
    // the accented name.
    if (folded != name) {
      written.push_back(accept(folded));
      written.push_back(accept(ascii_upper_first(folded)));
    }
    month_words.push_back(cross(unite(written), accept(name)));
    months_by_number.emplace_back(std::to_string(m + 1), name);
    if (m < 9) months_by_number.emplace_back("0" + std::to_string(m + 1), name);
  }
  const fst_t day_suffix = optional(remove(unite({accept("er"), accept("e"), accept("eme"), accept("\xC3\xA8me")})));
  const fst_t gap = remove(plus(accept(" ")));
  // After a mere space the year must have exactly four digits, so the 12 of "5 mars 12" stays out
  // of the date. After a comma or a numeric separator, any_year accepts other lengths.
  const fst_t year4 = compose(repeat(digit(), 4), unite({positive("un", seps::none), zero()}));
  const fst_t any_year = unite({positive("un", seps::none), zero()});
  const fst_t day_month = concat({field("day", concat({string_map(days), day_suffix})), gap, insert(" "),
                                  field("month", unite(month_words)),
                                  optional(concat({gap, insert(" "), field("year", year4)}))});
  std::vector<fst_t> english_months;
  for (std::size_t m = 0; m < t::english_months.size(); ++m) {
    const std::string name(t::english_months[m]);
    // Row m of the English names is written as row m of the French ones, so both tables must keep
    // the same order.
    english_months.push_back(cross(unite({accept(name), accept(ascii_upper_first(name))}), accept(t::months[m])));
  }
  const fst_t suffix = optional(remove(unite({accept("st"), accept("nd"), accept("rd"), accept("th")})));
  const fst_t english = concat({field("month", unite(english_months)), gap, insert(" "),
                                field("day", concat({string_map(days), suffix})),
                                optional(unite({concat({gap, insert(" "), field("year", year4)}),
                                                concat({remove(","), star(remove(" ")), insert(" "), field("year", any_year)})}))});
  // Day, month and year between "/", "-" (or ".").
  const fst_t separator = one_of({"/", "-"});
  const fst_t numeric = concat({field("day", string_map(days)), cross(separator, " "), field("month", string_map(months_by_number)),
                              cross(separator, " "), field("year", any_year)});
  // Reads four digits ending in 0 and an "s", such as "1990s". The decade word is inserted in
  // front, the year is said as a number and the "s" is dropped.
  const fst_t decade = field("year", concat({insert(str(t::decades) + " "),
                                             compose(concat({nonzero(), digit(), digit(), accept("0")}),
                                                     positive("un", seps::none)),
                                             remove("s")}));
  return concat({insert("date { "), unite({day_month, english, numeric, decade}), insert(" }")});
}

fst_t time() {
  pairs hours, minutes;
  for (unsigned h = 0; h <= 23; ++h) {
    std::string w;
    // The words for midnight and noon stand alone, with no "heure" or "heures" after them.
    if (h == 0) {
      w = str(t::midnight);
    } else if (h == 12) {
      w = str(t::noon);
    } else {
      // The hour is feminine: "une heure", "vingt et une heures".
      w = number_words(h, "une") + (h == 1 ? " heure" : " " + str(t::hours_word));
    }
    hours.emplace_back(std::to_string(h), w);
    if (h < 10) hours.emplace_back("0" + std::to_string(h), w);
  }
  for (unsigned m = 1; m <= 59; ++m) {
    minutes.emplace_back(padded(m, 2), number_words(m));
    if (m < 10) minutes.emplace_back(std::to_string(m), number_words(m));
  }
  // Zero minutes are read but not said, so "14:00" sounds the same as "14h". After a colon minutes
  // are required; after "h" they may be missing.
  const fst_t zero_minutes = remove(unite({accept("00"), accept("0")}));
  const fst_t minute = concat({insert(" "), field("minutes", string_map(minutes))});
  const fst_t letter_h = concat({remove(unite({accept("h"), accept("H")})), star(remove(" "))});
  const fst_t colon = concat({star(remove(" ")), remove(":"), star(remove(" "))});
  const fst_t hour = field("hours", string_map(hours));
  const fst_t body = unite({concat({hour, letter_h, optional(unite({zero_minutes, minute}))}),
                            concat({hour, colon, unite({zero_minutes, minute})})});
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

fst_t classified() {
  // Several classes may accept the same text, so the costs decide between them. A class added
  // without a cost from the same scale would upset the choice for all the others.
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

bool begins_with_vowel(const std::string& w) {
  // Takes two bytes because an accented letter such as "é" fills two in UTF-8 and folds to its
  // plain vowel. A noun with "h" in front counts as beginning with a consonant.
  return !w.empty() && std::string("aeiou").find(textnorm::tn::fold_to_ascii(w.substr(0, 2))[0]) != std::string::npos;
}

agreement_rules rules() {
  agreement_rules r;
  r.ones = {"un", "moins un"};
  r.feminine_words = {{"un", "une"}};
  for (const auto& s : t::scales) {
    // "mille" is skipped because it takes the noun directly: "mille euros", but "un million
    // d'euros".
    if (s.exponent == 3) continue;
    r.scale_words.push_back(str(s.word));
    r.scale_words.push_back(str(s.word) + "s");
  }
  r.of = [](const std::string& noun) { return begins_with_vowel(noun) ? std::string("d'") : std::string("de "); };
  return r;
}

}  // namespace

fst_t classifier() {
  // Each build makes its own pieces, so a second build repeats every step.
  cache().clear();
  // The second measure accepts word-like symbols such as "in" after a space. It carries the same
  // cost as the ordinary measure.
  return classifier_over(classified(), {weighted(compact(measure(true)), class_cost(place::measure)), std::nullopt});
}

fst_t verbalizer() {
  std::vector<currency_words> currencies;
  for (const auto& c : t::currencies) {
    // The final flag marks a feminine noun. Minor units are fixed as masculine, so a currency with
    // a feminine minor noun would need a flag of its own in the table.
    currencies.push_back({{str(c.major_other), str(c.major_one), c.feminine}, {str(c.minor_other), str(c.minor_one), false}});
  }
  std::vector<std::pair<noun_words, bool>> units;
  for (const auto& u : t::units_of_measure) units.push_back({{str(u.plural), str(u.singular), u.feminine}, false});
  const agreement_rules r = rules();
  // These class and field names must match what the class functions write. Money, measure and date
  // are absent because their fields need agreement or arrangement, not just reading out.
  const fst_t plain = verbalizer_of({"cardinal", "ordinal", "decimal", "time", "telephone", "electronic", "abbreviation"},
                                    {"integer", "integer_part", "hours", "minutes", "number_part", "value"});
  const fst_t date = date_verbalizer();
  return optimize(unite({plain, serialized_token(unite({money_verbalizer(r, currencies, "et"), measure_verbalizer(r, units),
                                                       date}))}));
}

}  // namespace textnorm::grammar::fr
