/*
 * Builds the English text normalisation grammars as weighted transducers: one reads running text
 * and writes tagged tokens whose fields already hold spoken words, another strips the tags from
 * such tokens and leaves the words. Small number pieces grow into whole numbers, class functions
 * combine those with tables and wrap them in a named block, and the classifier weighs the blocks
 * against a plain-word fallback. Field and class names written on the way in must also stand in
 * the verbalizer's lists, or a token cannot be said. Pieces used by several classes sit in a
 * static map that a classifier build empties first.
 */
#include "textnorm/grammar/en_set.h"

#include "textnorm/grammar/first_set.h"
#include "textnorm/grammar/latin_pieces.h"
#include "textnorm/src/tn/digit_tables.h"
#include "textnorm/src/tn/en/tables.h"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace textnorm::grammar::en {

namespace {

namespace t = textnorm::tn::en::tables;
using pairs = std::vector<std::pair<std::string, std::string>>;

// How the last group below one thousand is joined.
enum class style { plain, unsigned_and, money };

// Token costs: a word costs 1, a mark next to a classified token 0.1 and a
// classified token 0.1 plus a little by the class's place in the
// one-expression chain, so the class that chain tries first wins.
constexpr float word_cost = 1.0f;
// Marks are paid for one by one: "(5)" as mark, cardinal, mark costs 0.1 + 0.113 + 0.1 = 0.313 and
// beats the 1.0 of a plain word. With nine marks around a classified token the sum passes 1 and
// the plain word is cheaper.
constexpr float mark_cost = 0.1f;
// Place 3 costs 0.103 and place 13 costs 0.113, so the place decides between two classes that
// accept the same text, while either stays far below the cost of a word.
float class_cost(float place) { return 0.1f + 0.001f * place; }

using latin::chars_of;
using latin::digit;
using latin::nonzero;
using latin::repeat;
// ASCII letters alone, which is enough for the number words that the ordinal and decade rewrites
// walk through.
fst_t lower_letter() { return chars_of("abcdefghijklmnopqrstuvwxyz"); }

// Needs n from 0 to 99, since it indexes the tables unchecked. 42 takes tens[4] and
// units_and_teens[2] with a space between; 40 takes just tens[4]. Callers that can meet zero
// supply "zero" themselves.
std::string below_hundred(int n) {
  if (n < 20) return std::string(t::units_and_teens[static_cast<std::size_t>(n)]);
  std::string w(t::tens[static_cast<std::size_t>(n / 10)]);
  if (n % 10 != 0) w += " " + std::string(t::units_and_teens[static_cast<std::size_t>(n % 10)]);
  return w;
}

// Zero is left out on purpose of the range: a rule that allows a zero digit has to say how it
// sounds, as "oh", "zero" or nothing.
fst_t d19() {
  pairs p;
  for (int d = 1; d <= 9; ++d) p.emplace_back(std::to_string(d), below_hundred(d));
  return string_map(p);
}
// Two digits, the first not zero: 10 to 99.
fst_t two() {
  pairs p;
  for (int n = 10; n <= 99; ++n) p.emplace_back(std::to_string(n), below_hundred(n));
  return string_map(p);
}
// "01" to "99".
fst_t padded2() { return unite({concat({remove("0"), d19()}), two()}); }
// Reads a single digit but writes "three hundred", so whoever uses it must also consume the two
// digits that follow.
fst_t hundred() { return concat({d19(), insert(" hundred")}); }
fst_t digit_words() { return string_map(textnorm::tn::tables::en_digits); }
// Says at least one digit, word by word with single spaces and no place value: "314" becomes
// "three one four".
fst_t digit_sequence() { return concat({digit_words(), star(concat({insert(" "), digit_words()}))}); }

// 1 to 999 written without leading zeros; `joiner` after "hundred".
fst_t lead(std::string_view joiner) {
  // The four shapes do not overlap: "7", "42", "300" and "342". With joiner " and " the last gives
  // "three hundred and forty two", with " " it gives "three hundred forty two". The joiner carries
  // its own spaces.
  return compact(unite({d19(), two(), concat({hundred(), remove("00")}), concat({hundred(), insert(joiner), padded2()})}));
}
// Three digits, value 1 to 999.
fst_t group(std::string_view joiner, std::string_view below_hundred_prefix = "") {
  // Unlike lead(), this reads exactly three digits and so accepts leading zeros: "042" and "005"
  // go through the last branch, where the prefix comes before the words. "000" has no path here;
  // number() treats it separately.
  return compact(unite({concat({hundred(), remove("00")}), concat({hundred(), insert(joiner), padded2()}),
                        concat({remove("0"), insert(below_hundred_prefix), padded2()})}));
}

// Indexes the scale table from its far end: one group after gives index 11, six groups after give
// index 6. The callers pass 1 to max_groups - 1.
std::string scale(int groups_after) { return std::string(t::scale_words[static_cast<std::size_t>(12 - groups_after)]); }

// A number of k groups of three (the first 1 to 3 digits), without a zero
// value, groups separated by commas or by nothing.
fst_t number(int k, bool commas, style s) {
  // A lone group is also the last one, so it takes the "and" in both non-plain styles: 105 is "one
  // hundred and five" for unsigned_and and money alike.
  if (k == 1) return lead(s == style::plain ? " " : " and ");
  std::vector<fst_t> parts = {lead(" "), insert(" " + scale(k - 1))};
  // One separator serves the whole number, so "1,234,567" and "1234567" fit different calls and a
  // half-grouped "1,234567" fits neither.
  const fst_t sep = commas ? remove(",") : accept("");
  for (int i = 1; i < k; ++i) {
    const int after = k - 1 - i;
    // A zero group is consumed without a word and without its scale, so plain "1,000,005" is "one
    // million five" with no "thousand" in it.
    const fst_t none = concat({sep, remove("000")});
    if (after > 0) {
      parts.push_back(unite({none, concat({sep, insert(" "), group(" "), insert(" " + scale(after))})}));
    } else {
      // Just the last group takes an "and". 1234 in both non-plain styles ends in "two hundred and
      // thirty four"; for 1005 the styles differ: unsigned_and says "one thousand five", money
      // says "one thousand and five" through the extra prefix.
      fst_t last = s == style::plain ? group(" ") : s == style::unsigned_and ? group(" and ") : group(" and ", "and ");
      parts.push_back(unite({none, concat({sep, insert(" "), last})}));
    }
  }
  return compact(concat(parts));
}

// Seven groups allow up to 21 digits; longer numbers have no path in numbers(). Raising it makes
// scale() reach further down the table, so the table must have a word there.
constexpr int max_groups = 7;

// Pieces several classes share, made once per build of the set.
std::map<std::string, fst_t>& shared_pieces() {
  // Lives as long as the program, so entries of one build would still be there in the next;
  // classifier() clears the map before it makes its pieces.
  static std::map<std::string, fst_t> pieces;
  return pieces;
}

// On a hit `make` is not run, so the key must name everything the piece depends on. `make` may
// call shared() itself, as the ordinal words do through numbers(): a std::map allows entries to be
// added between the lookup and the emplace.
fst_t shared(const std::string& key, const std::function<fst_t()>& make) {
  auto& pieces = shared_pieces();
  const auto found = pieces.find(key);
  if (found != pieces.end()) return found->second;
  return pieces.emplace(key, make()).first->second;
}

fst_t numbers_made(bool commas, style s, int from);

// Every number of 1 to 7 groups, and zero.
fst_t numbers(bool commas, style s, int from = 1) {
  // All three arguments go into the key. numbers(true, style::money, 2) is stored as "numbers 1 2
  // 2"; an argument missing from the key would hand one style's words to another.
  const std::string key = "numbers " + std::to_string(commas) + " " + std::to_string(static_cast<int>(s)) + " " +
                          std::to_string(from);
  return shared(key, [&] { return numbers_made(commas, s, from); });
}

fst_t numbers_made(bool commas, style s, int from) {
  std::vector<fst_t> parts;
  // Callers join the ungrouped set from 1 with the comma set from 2. Starting the second at two
  // groups keeps zero and the numbers below one thousand out of it, so "999" does not get two
  // equal paths in the union.
  if (from == 1) parts.push_back(cross("0", "zero"));
  for (int k = from; k <= max_groups; ++k) parts.push_back(number(k, commas, s));
  return compact(unite(parts));
}

fst_t text_field(std::string_view key, const fst_t& value) { return tagged_text_entry(key, value); }
fst_t fields(const std::vector<fst_t>& entries, bool keep_order) {
  std::vector<fst_t> parts;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) parts.push_back(insert(" "));
    parts.push_back(entries[i]);
  }
  // The flag comes after the last entry with its own leading space. It tells the verbalizer that
  // the fields are to be said as written here.
  if (keep_order) parts.push_back(insert(" preserve_order: true"));
  return concat(parts);
}
// The name must be one the verbalizer opens: "date" has rules of its own there, the other classes
// share a list.
fst_t class_block(std::string_view name, const fst_t& body) {
  return concat({insert(std::string(name) + " { "), body, insert(" }")});
}

// ---- the classes ----

fst_t cardinal_words() {
  // One to four digits without a leading zero are read by value: "1234" is "one thousand two
  // hundred and thirty four". The digit pattern limits a number set that would otherwise take up
  // to 21 digits.
  const fst_t plain_small = compose(concat({nonzero(), optional(digit()), optional(digit()), optional(digit())}),
                                    numbers(false, style::unsigned_and));
  // Digit by digit goes a number with a leading zero ("007") or one of five or more digits without
  // commas: "12345" is "one two three four five". The lengths meet plain_small without overlap.
  const fst_t by_digit =
      compose(unite({concat({accept("0"), plus(digit())}), concat({nonzero(), repeat(digit(), 3), plus(digit())})}),
              digit_sequence());
  // Commas mark a quantity, so "12,345" is read by value although "12345" is not.
  const fst_t grouped = numbers(true, style::unsigned_and, 2);
  // A minus sign also marks a quantity: "-12345" is "minus twelve thousand three hundred and forty
  // five", with no four-digit limit. "-007" has no path, as numbers() takes no leading zeros.
  const fst_t negative = concat({cross("-", "minus "), unite({numbers(false, style::unsigned_and), grouped})});
  return unite({cross("0", "zero"), plain_small, by_digit, grouped, negative});
}

fst_t cardinal() { return class_block("cardinal", fields({text_field("integer", cardinal_words())}, false)); }

// Number words turned into ordinal words (the last word changes).
fst_t ordinalizer() {
  // Expects lower-case words with single spaces between them. Words followed by a space pass
  // unchanged and the final one is rewritten, from the table or by adding "th".
  const fst_t letters = plus(lower_letter());
  pairs table;
  std::vector<fst_t> keys;
  for (const auto& r : t::ordinal_words) {
    table.emplace_back(std::string(r.written), std::string(r.spoken));
    keys.push_back(accept(r.written));
  }
  // Table keys are taken out of the regular branch; otherwise a word such as "one" could come out
  // both from the table and with a bare "th".
  const fst_t other = concat({difference(letters, unite(keys)), insert("th")});
  return optimize(concat({star(concat({letters, accept(" ")})), unite({string_map(table), other})}));
}

fst_t ordinal_words_of_digits() {
  // Works in two steps, digits to number words and then the last word to its ordinal. The plain
  // style is used, so no "and" gets into ordinals.
  return compose(unite({numbers(false, style::plain), numbers(true, style::plain, 2)}), ordinalizer());
}

fst_t ordinal_token_words_made();

// "1st", "22nd", "5th" and so on to their ordinal words.
fst_t ordinal_token_words() { return shared("ordinal token words", ordinal_token_words_made); }

fst_t ordinal_token_words_made() {
  const fst_t d = unite({digit(), accept(",")});
  const fst_t not_one = chars_of("023456789");
  // The digit before a final 1, 2 or 3 must not be 1, or there must be none: "1st", "21st" and
  // "101st" pass, "11st" does not.
  const fst_t lead_in = optional(concat({star(d), not_one}));
  const fst_t shape = unite({
      concat({lead_in, accept("1st")}),
      concat({lead_in, accept("2nd")}),
      concat({lead_in, accept("3rd")}),
      concat({star(d), unite({concat({accept("1"), chars_of("123")}), chars_of("0456789")}), accept("th")}),
  });
  // Takes whichever ending is there, because the shape composed in front has already matched
  // ending and digits. The shape does not check where commas stand; misplaced ones fail in the
  // number rules behind it.
  const fst_t suffix = remove(unite({accept("st"), accept("nd"), accept("rd"), accept("th")}));
  return compose(shape, concat({ordinal_words_of_digits(), suffix}));
}

fst_t ordinal() { return class_block("ordinal", fields({text_field("integer", ordinal_token_words())}, false)); }

fst_t decimal_words() {
  // Kept apart from the grouped form since a whole number directly before a magnitude is accepted
  // without commas, as in "5 million", while one before a point may have them.
  const fst_t whole = numbers(false, style::plain);
  // A whole part before the point may be grouped by commas ("1,000.50").
  const fst_t grouped_whole = unite({whole, numbers(true, style::plain, 2)});
  const fst_t fraction = concat({cross(".", " point "), digit_sequence()});
  // ".5" is "point five" here, with no "zero" added. A number with neither point nor magnitude has
  // no path in this class and is left to others.
  const fst_t body = unite({concat({grouped_whole, fraction}), concat({cross(".", "point "), digit_sequence()})});
  std::vector<fst_t> words;
  for (const std::string_view w : {"thousand", "million", "billion", "trillion", "quadrillion", "quintillion"}) {
    // The written space is dropped and a new one put in, so "3million" and "3 million" give the
    // same words.
    words.push_back(concat({optional(remove(" ")), insert(" "), accept(w)}));
  }
  // A letter needs its space and is passed on as written: "1.5 K" keeps the "K".
  const fst_t letters = concat({accept(" "), chars_of("KMBGT")});
  const fst_t magnitude = unite({unite(words), letters});
  return concat({optional(cross("-", "minus ")),
                 unite({concat({body, optional(magnitude)}), concat({whole, magnitude})})});
}

fst_t decimal() { return class_block("decimal", fields({text_field("integer_part", decimal_words())}, false)); }

fst_t fraction() {
  // Numerators and denominators of up to three digits.
  const fst_t small = unite({cross("0", "zero"), number(1, false, style::plain)});
  // Numerator one is split off because it takes a singular denominator: "1/8" is "one eighth",
  // "7/8" is "seven eighths".
  const fst_t one = cross("1", "one");
  // Zero and 2 to 999, which take the plural: "0/5" is "zero fifths".
  const fst_t other_numerator = unite({cross("0", "zero"), compose(difference(concat({nonzero(), optional(digit()),
                                                                                      optional(digit())}),
                                                                              accept("1")),
                                                                   number(1, false, style::plain))});
  const fst_t special_many = string_map({{"2", "halves"}, {"3", "thirds"}, {"4", "quarters"}});
  // Denominators 5 to 999 become ordinals; 2, 3 and 4 have their own words and 1 is said as "over
  // one". A denominator that is zero or starts with zero has no path.
  const fst_t ordinal_denominator = compose(
      compose(difference(concat({nonzero(), optional(digit()), optional(digit())}),
                         unite({accept("1"), accept("2"), accept("3"), accept("4")})),
              number(1, false, style::plain)),
      ordinalizer());
  // `half` says whether "1/2" may come out as "one half". It is false behind a whole number, where
  // after_whole reads it as "a half"; keeping both would give that text two equal paths.
  const auto simple = [&](bool half) {
    const fst_t special_one = half ? string_map({{"2", "half"}, {"3", "third"}, {"4", "quarter"}})
                                   : string_map({{"3", "third"}, {"4", "quarter"}});
    return unite({
        concat({one, cross("/", " "), unite({special_one, ordinal_denominator})}),
        concat({other_numerator, cross("/", " "), unite({special_many, concat({ordinal_denominator, insert("s")})})}),
        concat({small, cross("/1", " over one")}),
    });
  };
  const fst_t after_whole = unite({cross("1/2", "a half"), simple(false)});
  const fst_t sign = optional(cross("-", "minus "));
  // "1/2" is "one half" and "2 1/2" is "two and a half". The whole part is limited to three digits
  // by `small`.
  const fst_t words = unite({concat({sign, simple(true)}), concat({sign, small, cross(" ", " and "), after_whole})});
  return class_block("fraction", fields({text_field("numerator", words)}, false));
}

// Reads the currency sign first and writes the amount before the currency name, with cents and a
// rate behind them. The block keeps its field order, as the spoken sentence depends on it.
fst_t money() {
  std::vector<fst_t> forms;
  const fst_t whole_money = unite({numbers(false, style::money), numbers(true, style::money, 2)});
  // Zero and one are excluded by their written form, not by their words, because they are handled
  // apart: one takes the singular name, and zero is not followed by cents.
  const fst_t not_one_or_zero =
      compose(difference(input_side(whole_money), unite({accept("0"), accept("1")})), whole_money);
  // Amounts with a magnitude behind them use the plain style, so no "and" appears before
  // "million".
  const fst_t plain_whole = unite({numbers(false, style::plain), numbers(true, style::plain, 2)});
  // Cents: two digits (or one, as tens); "00" says nothing.
  const fst_t cents_many =
      unite({compose(difference(concat({digit(), digit()}), unite({accept("00"), accept("01")})), padded2()),
             compose(nonzero(), string_map(pairs{{"1", "ten"}, {"2", "twenty"}, {"3", "thirty"}, {"4", "forty"},
                                                 {"5", "fifty"}, {"6", "sixty"}, {"7", "seventy"}, {"8", "eighty"},
                                                 {"9", "ninety"}}))});
  std::vector<fst_t> rates;
  for (const auto& r : t::rate_units) rates.push_back(cross("/" + std::string(r.written), "per " + std::string(r.spoken)));
  const fst_t rate = optional(concat({insert(" "), text_field("rate", unite(rates))}));
  // Names are bound to their sign inside the loop, so a sign cannot be paired with another
  // currency's major or minor unit.
  for (const auto& c : t::currencies) {
    const fst_t sign = remove(c.sign);
    const fst_t major_one = text_field("currency", insert(c.major_one));
    const fst_t major_other = text_field("currency", insert(c.major_other));
    const fst_t minor_one = text_field("minor", insert(c.minor_one));
    const fst_t minor_other = text_field("minor", insert(c.minor_other));
    // "01" is split off for the singular minor unit. "00" fits neither branch, which is why whole
    // amounts accept ".00" separately.
    const fst_t cents_part = unite({
        concat({remove("."), text_field("fractional_part", cross("01", "one")), insert(" "), minor_one}),
        concat({remove("."), text_field("fractional_part", cents_many), insert(" "), minor_other}),
    });
    const fst_t whole_one = concat({text_field("integer_part", cross("1", "one")), insert(" "), major_one});
    const fst_t whole_other = concat({text_field("integer_part", not_one_or_zero), insert(" "), major_other});
    // Three shapes: zero alone; a whole amount with silent ".00" or with cents; cents alone, where
    // a written "0" is dropped. So an amount of 0.50 names the minor unit and 1.00 the major one
    // in the singular, with no cents said.
    const fst_t amounts = unite({
        concat({text_field("integer_part", cross("0", "zero")), insert(" "), major_other}),
        concat({unite({whole_one, whole_other}), optional(unite({remove(".00"), concat({insert(" "), cents_part})}))}),
        concat({optional(remove("0")), cents_part}),
    });
    std::vector<fst_t> magnitude_words;
    for (const std::string_view w : {"thousand", "million", "billion", "trillion"}) {
      magnitude_words.push_back(concat({optional(remove(" ")), insert(" "), accept(w)}));
    }
    for (const auto& l : t::money_magnitude_letters) {
      std::string upper(l.written);
      // Subtracting 32 makes an ASCII capital, so a key must start with a lower-case ASCII letter.
      // The letter follows the number with no space between.
      upper[0] = static_cast<char>(upper[0] - 32);
      magnitude_words.push_back(cross(unite({accept(l.written), accept(upper)}), insert(" " + std::string(l.spoken))));
    }
    const fst_t scaled_number =
        unite({plain_whole, concat({plain_whole, cross(".", " point "), digit_sequence()})});
    // The major unit comes last and in the plural whatever the number: one million and 1.5 million
    // both end in major_other.
    const fst_t scaled = concat({text_field("integer_part", concat({scaled_number, unite(magnitude_words)})),
                                 insert(" "), major_other});
    forms.push_back(concat({sign, unite({amounts, scaled}), rate}));
  }
  return class_block("money", fields({unite(forms)}, true));
}

// Which symbols a measure reads: running text marks some of them as units
// (classifier()).
enum class symbols {
  plain,          // the rest, and "in" glued to its number ("5in")
  spaced_words,   // a symbol that is also a word after a space ("5 in")
  spaced_letters  // a one-letter symbol after a space ("5 m")
};

// Reads a sign, an amount and a unit symbol, for one kind of symbol per call. classifier() places
// the three results differently: the plain kind competes with the other classes, the spaced kinds
// depend on what comes next.
fst_t measure(symbols kind) {
  // The amounts are the same for every kind of symbol: made once a build.
  const fst_t amount_whole = shared("measure amount", [] {
    return unite({numbers(false, style::unsigned_and), numbers(true, style::unsigned_and, 2)});
  });
  // Removes just the exact text "1". Zero stays in and takes the plural, and so does "1.0", which
  // comes through the decimal amounts.
  const fst_t not_one = shared("measure not one", [&] {
    return compose(difference(input_side(amount_whole), accept("1")), amount_whole);
  });
  // A missing whole part is said here: ".5" becomes "zero point five", where decimal() says "point
  // five".
  const fst_t decimal_amount = shared("measure decimal", [&] {
    return concat({unite({amount_whole, cross("", "zero")}), cross(".", " point "), digit_sequence()});
  });
  const fst_t sign = optional(cross("-", "minus "));
  std::vector<fst_t> ones, manies;
  for (const auto& u : t::units) {
    const bool letter = u.symbol.size() == 1 && ((u.symbol[0] >= 'a' && u.symbol[0] <= 'z') ||
                                                  (u.symbol[0] >= 'A' && u.symbol[0] <= 'Z'));
    const bool word = u.symbol == "in";
    const symbols row = word ? symbols::spaced_words : letter ? symbols::spaced_letters : symbols::plain;
    // A symbol belongs to a single kind, except "in", which is built twice: for its own spaced
    // kind and for the plain one.
    if (row != kind && !(word && kind == symbols::plain)) continue;
    // Three gaps: none for "in" in the plain kind ("5in"), one required space in the spaced kinds,
    // an optional space for the rest. A one-letter unit written against its number therefore has
    // no path in this class.
    const fst_t gap = word && kind == symbols::plain ? accept("") : letter || word ? remove(" ") : optional(remove(" "));
    ones.push_back(concat({gap, text_field("units", cross(u.symbol, u.singular))}));
    manies.push_back(concat({gap, text_field("units", cross(u.symbol, u.plural))}));
  }
  const std::vector<fst_t> forms = {
      concat({text_field("amount", concat({sign, cross("1", "one")})), insert(" "), unite(ones)}),
      concat({text_field("amount", concat({sign, unite({not_one, decimal_amount})})), insert(" "), unite(manies)}),
  };
  return class_block("measure", fields({unite(forms)}, true));
}

// Accepts the word as given or with its first letter in capitals, not all in capitals. The word
// must be non-empty and start with a lower-case ASCII letter.
fst_t capitalised(std::string_view word) {
  std::string upper(word);
  upper[0] = static_cast<char>(upper[0] - 32);
  return unite({accept(word), accept(upper)});
}

// Covers 1000 to 9999 with one branch for a value: 1984 is "nineteen eighty four", 1905 "nineteen
// oh five", 2005 "two thousand five", 1900 "nineteen hundred" and 2000 "two thousand".
fst_t year_words() {
  // Four digits from 1000: the century and the rest as the year reading says.
  const fst_t century = two();
  // 20 is kept out so that 2005 is not also read as "twenty oh five".
  const fst_t not_twenty = compose(difference(concat({nonzero(), digit()}), accept("20")), two());
  return unite({
      concat({century, insert(" "), two()}),
      concat({not_twenty, cross("0", " oh "), d19()}),
      concat({cross("20", "two thousand "), remove("0"), d19()}),
      concat({compose(difference(concat({nonzero(), digit()}), unite({accept("10"), accept("20"), accept("30"),
                                                                       accept("40"), accept("50"), accept("60"),
                                                                       accept("70"), accept("80"), accept("90")})),
                      two()),
              cross("00", " hundred")}),
      concat({d19(), cross("000", " thousand")}),
  });
}

fst_t short_year_words() {
  // One to three digits: as the year reading of such values.
  return unite({d19(), two(),
                concat({d19(), unite({cross("00", " hundred"), concat({cross("0", " oh "), d19()}),
                                      concat({insert(" "), two()})})})});
}

// Joins worded dates, numeric dates, bare years, decades, eras and quarters into one class. Apart
// from numeric dates that start with the year, the forms carry the flag that keeps their field
// order.
fst_t date() {
  std::vector<fst_t> month_words;
  for (const auto m : t::months) month_words.push_back(cross(capitalised(m), insert(m)));
  for (const auto& a : t::month_abbreviations) {
    // An abbreviation equal to its spoken word has nothing to expand, and gets no optional full
    // stop either.
    if (a.written == a.spoken) continue;
    month_words.push_back(
        cross(concat({capitalised(a.written), optional(accept("."))}), insert(a.spoken)));
  }
  const fst_t month = unite(month_words);
  pairs days, days13;
  for (int d = 1; d <= 31; ++d) {
    days.emplace_back(std::to_string(d), std::string(t::day_ordinals[static_cast<std::size_t>(d - 1)]));
    if (d < 10) days.emplace_back("0" + std::to_string(d), std::string(t::day_ordinals[static_cast<std::size_t>(d - 1)]));
    // From 13 on a number cannot be a month. This second table lets the day stand first in numeric
    // dates without clashing with the month-first reading.
    if (d >= 13) days13.emplace_back(std::to_string(d), std::string(t::day_ordinals[static_cast<std::size_t>(d - 1)]));
  }
  const fst_t day = concat({string_map(days), optional(remove(unite({accept("st"), accept("nd"), accept("rd"),
                                                                     accept("th")})))});
  const fst_t year = year_words();
  const fst_t year_field = text_field("year", year);
  const fst_t gap = unite({remove(" "), remove("-")});
  // The comma becomes part of the day field, so it survives into the spoken text. A written space
  // after it is dropped because the gap between fields is inserted anyway.
  const fst_t comma_gap = unite({cross(", ", ","), cross(",", ",")});
  // Month first, the comma kept before the year.
  const fst_t month_first = unite({
      concat({text_field("month", month), gap, insert(" "), text_field("day", day)}),
      concat({text_field("month", month), gap, insert(" "), text_field("day", concat({day, comma_gap})), insert(" "),
              year_field}),
      concat({text_field("month", month), gap, insert(" "), text_field("day", day), gap, insert(" "), year_field}),
  });
  // The words "the" and "of" live inside the day field: "5 March 1984" gives "the fifth of",
  // "march" and "nineteen eighty four".
  const fst_t day_first = concat({text_field("day", concat({insert("the "), day, insert(" of")})), gap, insert(" "),
                                  text_field("month", month), optional(concat({gap, insert(" "), year_field}))});
  // Numeric dates: month first below 13, day first from 13, year first.
  pairs months_by_number;
  for (int m = 1; m <= 12; ++m) {
    months_by_number.emplace_back(std::to_string(m), std::string(t::months[static_cast<std::size_t>(m - 1)]));
    if (m < 10) months_by_number.emplace_back("0" + std::to_string(m), std::string(t::months[static_cast<std::size_t>(m - 1)]));
  }
  const fst_t month_number = string_map(months_by_number);
  // Besides four digits, numeric dates take two: "84" is "eighty four", while "05" is said digit
  // by digit.
  const fst_t year_text = unite({year, compose(concat({accept("0"), digit()}), digit_sequence()), two()});
  std::vector<fst_t> numeric;
  for (const std::string_view sep : {"/", "-", "."}) {
    // The same separator is used in both places, so "3/5/84" is read and "3/5-84" is not.
    const fst_t s = remove(sep);
    // "3/5/84" is month 3, day 5. When both numbers are below 13 this is the sole reading, as the
    // day-first form next to it starts at 13: "25/3/84".
    numeric.push_back(concat({text_field("month", month_number), s, insert(" "), text_field("day", string_map(days)),
                              s, insert(" "), text_field("year", year_text), insert(" preserve_order: true")}));
    numeric.push_back(concat({text_field("day", concat({insert("the "), string_map(days13), insert(" of")})), s,
                              insert(" "), text_field("month", month_number), s, insert(" "),
                              text_field("year", year_text), insert(" preserve_order: true")}));
    // Year first: the verbalizer says it last (its fields keep no order).
    numeric.push_back(concat({text_field("year", year), s, insert(" "), text_field("month", month_number), s,
                              insert(" "), text_field("day", string_map(days))}));
  }
  // Bare years: not a multiple of 100, 1000 to 2099.
  const fst_t bare = compose(
      difference(unite({concat({accept("1"), digit(), digit(), digit()}), concat({accept("20"), digit(), digit()})}),
                 concat({digit(), digit(), accept("00")})),
      year);
  // Decades.
  pairs plurals;
  for (const auto& p : t::decade_plurals) plurals.emplace_back(std::string(p.written), std::string(p.spoken));
  // Lets the leading words pass and replaces the last: "nineteen eighty" becomes "nineteen
  // eighties". If the last word is not in the table, the decade has no path.
  const fst_t pluralize =
      concat({star(concat({plus(lower_letter()), accept(" ")})), string_map(plurals)});
  const fst_t decade_four = compose(compose(concat({nonzero(), digit(), digit(), accept("0")}), year), pluralize);
  const fst_t decade_two =
      compose(compose(concat({optional(remove("'")), nonzero(), accept("0")}), two()), pluralize);
  // The "s" is required, which keeps decades apart from bare years: "1980s" and "80s" match, "80"
  // alone does not.
  const fst_t decades = concat({unite({decade_four, decade_two}), optional(remove(" ")), remove("s")});
  // Eras.
  const fst_t era_word = unite({cross(unite({accept("BC"), accept("B.C."), accept("bc"), accept("b.c.")}), insert("BC")),
                                cross(unite({accept("AD"), accept("A.D."), accept("ad"), accept("a.d.")}), insert("AD"))});
  // The space is kept between the two fields. Short years of one to three digits are accepted here
  // because the era marks them as years.
  const fst_t era = concat({text_field("year", unite({year, short_year_words()})), cross(" ", " "),
                            text_field("era", era_word)});
  // Quarters: the number before the "Q", the year after it.
  const fst_t year_of_two = unite({cross("00", "zero"), concat({remove("0"), d19()}), two()});
  // "1Q24" gives "the first quarter of" in the day field and "twenty four" in the year field.
  // Spaces around the "Q" are optional.
  const fst_t quarter =
      concat({text_field("day", concat({insert("the "), string_map(pairs{{"1", "first"}, {"2", "second"},
                                                                          {"3", "third"}, {"4", "fourth"}}),
                                        insert(" quarter of")})),
              optional(remove(" ")), remove(chars_of("Qq")), optional(remove(" ")), insert(" "),
              text_field("year", unite({year, year_of_two}))});
  // Month words in numeric dates.
  std::vector<fst_t> worded;
  for (const std::string_view sep : {"/", "-", "."}) {
    worded.push_back(concat({text_field("month", month), remove(sep), insert(" "), text_field("day", string_map(days)),
                             remove(sep), insert(" "), text_field("year", year_text)}));
  }
  // A written "the " before a day-first date is dropped, since day_first inserts its own and it
  // would otherwise be said twice.
  const fst_t ordered = unite({month_first, day_first, concat({remove("the "), day_first}), era, quarter,
                               unite(worded), text_field("year", unite({bare, decades}))});
  // The flag is added to the worded forms as a group. Numeric forms stay outside, because they add
  // it themselves where needed and the year-first one must go without it.
  const fst_t body = unite({concat({ordered, insert(" preserve_order: true")}), unite(numeric)});
  return class_block("date", body);
}

fst_t time() {
  pairs hours;
  for (int h = 0; h <= 23; ++h) {
    // Hours are accepted with and without a leading zero, so "5" and "05" sound the same, and "0"
    // and "00" are both "zero".
    hours.emplace_back(std::to_string(h), h == 0 ? "zero" : below_hundred(h));
    if (h < 10) hours.emplace_back("0" + std::to_string(h), h == 0 ? "zero" : below_hundred(h));
  }
  const fst_t hour = string_map(hours);
  // "05" is "oh five" and "10" to "59" are plain numbers. "00" is missing here, so each clock form
  // that uses these minutes decides what a full hour sounds like.
  const fst_t minutes = unite({concat({cross("0", "oh "), d19()}),
                               compose(concat({chars_of("12345"), digit()}), two())});
  std::vector<fst_t> markers;
  for (const auto& p : t::day_periods) {
    std::string upper(p.written);
    // The capital form changes letters and leaves full stops alone. A marker matches as the table
    // has it or wholly in capitals, not in mixed case.
    for (auto& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    markers.push_back(cross(unite({accept(p.written), accept(upper)}), insert(p.spoken)));
  }
  std::vector<fst_t> zones;
  for (const auto& z : t::time_zones) {
    std::string upper(z.written);
    for (auto& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    zones.push_back(cross(unite({accept(z.written), accept(upper)}), insert(z.spoken)));
  }
  const fst_t marker = concat({optional(remove(" ")), insert(" "), text_field("suffix", unite(markers))});
  const fst_t zone = concat({optional(remove(" ")), insert(" "), text_field("zone", unite(zones))});
  const fst_t hours_field = text_field("hours", hour);
  // A full hour writes no minutes field, which suits a time with a marker behind it: "5:00 pm" is
  // the hour and the marker, without "o'clock".
  const fst_t clock = concat({hours_field, remove(":"), unite({concat({insert(" "), text_field("minutes", minutes)}),
                                                               remove("00")})});
  const fst_t oclock = concat({hours_field, cross(":00", " "), text_field("minutes", insert("o'clock"))});
  // With a full stop between hours and minutes the text also looks like a decimal, so the body
  // below takes this form just with a marker.
  const fst_t dotted = concat({hours_field, remove("."), unite({concat({insert(" "), text_field("minutes", minutes)}),
                                                                remove("00")})});
  // Hours, minutes and seconds: each said with its unit.
  const auto counted = [&](std::string_view unit, int most) {
    pairs p;
    for (int v = 0; v <= most; ++v) {
      // Everything but 1 takes the plural: "one hour", "zero hours", "seven minutes".
      const std::string words = (v == 0 ? std::string("zero") : below_hundred(v)) + " " + std::string(unit) +
                                (v == 1 ? "" : "s");
      p.emplace_back(std::to_string(v), words);
      if (v < 10) p.emplace_back("0" + std::to_string(v), words);
    }
    return string_map(p);
  };
  // "5:07:09" becomes "five hours", "seven minutes" and "and nine seconds"; the colons turn into
  // the spaces between the fields.
  const fst_t three = concat({text_field("hours", counted("hour", 23)), cross(":", " "),
                              text_field("minutes", counted("minute", 59)), cross(":", " "),
                              text_field("seconds", concat({insert("and "), counted("second", 59)}))});
  // Without a marker, ":00" is cut from the clock form so that "5:00" has the single reading "five
  // o'clock". Bare hours and dotted times need a marker, or "5" and "5.30" would count as times.
  const fst_t body = unite({
      concat({three, optional(marker), optional(zone)}),
      concat({oclock, optional(zone)}),
      concat({compose(difference(input_side(clock), concat({star(utf8_any_char()), accept(":00")})), clock),
              optional(zone)}),
      concat({unite({clock, dotted, hours_field}), marker, optional(zone)}),
  });
  return class_block("time", fields({body}, true));
}

fst_t telephone() {
  const fst_t group = digit_sequence();
  const fst_t sep_chars = chars_of(" -.()");
  // A whole run of separators gives one ", ", so ") " sounds no different from "-".
  const fst_t sep = cross(plus(sep_chars), insert(", "));
  // At least two digit groups are required, so an unbroken run of digits is not a telephone number
  // here.
  const fst_t body = concat({optional(concat({cross("+", "plus "), group, sep})), optional(remove("(")), group,
                             plus(concat({sep, group}))});
  // At least seven digits.
  const fst_t other = star(difference(utf8_any_char(), digit()));
  // Counts digits and ignores what stands between them. Placed before the body, it lets "123-4567"
  // through and stops "12-34".
  const fst_t seven = concat({repeat(concat({other, digit()}), 7), star(utf8_any_char())});
  // Lettered numbers: three or more parts between hyphens, each of digits
  // (said as a number) or of capitals (said as written), both kinds present:
  // "1-800-FLOWERS".
  const fst_t number_part = concat({star(remove("0")), numbers(false, style::plain)});
  const fst_t capitals = plus(chars_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
  const fst_t after_number = cross("-", ", ");
  const fst_t after_letters = cross("-", " ");
  // The pause depends on what came before the hyphen: ", " after a number, a plain space after
  // letters. "1-800-FLOWERS" is "one, eight hundred, FLOWERS".
  const fst_t part = unite({concat({number_part, after_number}), concat({capitals, after_letters})});
  const fst_t last = unite({number_part, capitals});
  const fst_t lettered_shape =
      concat({star(utf8_any_char()), digit(), star(utf8_any_char())});
  const fst_t with_letters = concat({star(utf8_any_char()), capitals, star(utf8_any_char())});
  const fst_t three_parts = concat({plus(difference(utf8_any_char(), accept("-"))), accept("-"),
                                    plus(difference(utf8_any_char(), accept("-"))), accept("-"),
                                    star(utf8_any_char())});
  // The first three machines just filter the text, for three parts, a capital and a digit; the
  // last one rewrites it. The digit groups of `body` take no capitals, so a text cannot fit both
  // kinds of number.
  const fst_t lettered = compose(compose(compose(three_parts, with_letters), lettered_shape),
                                 concat({plus(part), last}));
  return class_block("telephone",
                     fields({text_field("number_part", unite({compose(seven, body), lettered}))}, false));
}

// Street addresses: a house number said the way years are (with "zero"
// for "oh"), an optional direction, up to four name words (capitalised
// words or ordinals), a street type in any letter case, then optionally a
// comma and city words, state codes and a ZIP code.
fst_t house_number() {
  const fst_t plain_words = lead(" ");
  // Three-digit values: hundreds, then the rest as one word pair.
  const fst_t three = unite({concat({d19(), cross("00", " hundred")}), concat({d19(), cross("0", " zero "), d19()}),
                             concat({d19(), insert(" "), two()})});
  // The last pair of a longer number: "thirty four" or "zero five".
  const fst_t rest_of_two = unite({concat({insert(" "), two()}), concat({cross("0", " zero "), d19()})});
  // Twenty is excluded for the same reason as in the year reading: 2005 is "two thousand five"
  // alone.
  const fst_t not_twenty = compose(difference(concat({nonzero(), digit()}), accept("20")), two());
  // Four digits: two pairs ("twelve thirty four", "nineteen zero five"),
  // 2001 to 2009 as "two thousand five", whole hundreds and thousands.
  const fst_t four = unite({
      concat({two(), insert(" "), two()}),
      concat({not_twenty, cross("0", " zero "), d19()}),
      concat({cross("20", "two thousand "), remove("0"), d19()}),
      concat({compose(concat({nonzero(), nonzero()}), two()), cross("00", " hundred")}),
      concat({d19(), cross("000", " thousand")}),
  });
  // Five digits: the first three as a number, then the last pair.
  const fst_t hundreds = compose(concat({nonzero(), digit(), digit()}), plain_words);
  // "12345" is "one hundred twenty three forty five" and "12000" is "twelve thousand". The middle
  // branch wants a non-zero third digit, so that whole thousands are left to the branch behind it.
  const fst_t five = unite({
      concat({hundreds, rest_of_two}),
      concat({compose(concat({nonzero(), digit(), chars_of("123456789")}), plain_words), cross("00", " hundred")}),
      concat({two(), cross("000", " thousand")}),
  });
  // Six digits, or several digits with a leading zero, have no path.
  return unite({cross("0", "zero"), d19(), two(), three, four, five});
}

fst_t address() {
  const fst_t capital = chars_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  const fst_t alnum = chars_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
  const fst_t word = concat({capital, star(alnum)});
  std::vector<fst_t> types, type_keys;
  for (const auto& r : t::street_types) {
    // Any letter case of the key.
    std::vector<fst_t> letters;
    for (const char c : r.written) {
      // Builds both cases letter by letter, so "St", "ST" and "st" match alike. Keys must consist
      // of lower-case ASCII letters for the subtraction to hold.
      letters.push_back(unite({accept(std::string(1, c)), accept(std::string(1, static_cast<char>(c - 32)))}));
    }
    const fst_t key = concat(letters);
    type_keys.push_back(key);
    types.push_back(cross(key, insert(r.spoken)));
  }
  std::vector<fst_t> directions, direction_keys, states, state_keys;
  for (const auto& r : t::directions) {
    directions.push_back(cross(r.written, r.spoken));
    direction_keys.push_back(accept(r.written));
  }
  for (const auto& r : t::states) {
    states.push_back(cross(r.written, r.spoken));
    state_keys.push_back(accept(r.written));
  }
  const fst_t any_type = unite(type_keys);
  // A street type cannot serve as a name word, so the first type that appears has to end the
  // street.
  const fst_t name_word = difference(word, any_type);
  // Numbered streets: ordinals of up to three digits.
  const fst_t short_ordinal =
      compose(concat({optional(concat({nonzero(), optional(digit())})), digit(), plus(lower_letter())}),
              ordinal_token_words());
  const fst_t name = unite({name_word, short_ordinal});
  // Without a direction the first name word is no direction key.
  const fst_t first_name = unite({difference(name_word, unite(direction_keys)), short_ordinal});
  const fst_t gap = remove(plus(accept(" ")));
  // Several spaces in the text become a single one in the speech.
  const fst_t spaced = cross(gap, insert(" "));
  // Up to four name words, each followed by its space.
  const auto names_after = [&](const fst_t& first) {
    fst_t more = accept("");
    // Nested from the inside out: three rounds allow three further words, and with `first` that
    // makes four. Nesting gives one path per number of words; three separate optionals in a row
    // would give several.
    for (int i = 0; i < 3; ++i) more = optional(concat({name, spaced, more}));
    return optional(concat({first, spaced, more}));
  };
  // After a direction has been read, the next word may itself be a direction key. Without one,
  // first_name bars such keys, so a leading direction is expanded and not kept as a name.
  const fst_t with_direction = concat({unite(directions), spaced, names_after(name)});
  const fst_t street = concat({house_number(), spaced, unite({with_direction, names_after(first_name)}), unite(types)});
  // After a comma: city words, state codes and five-digit ZIP codes.
  const fst_t zip = compose(repeat(digit(), 5), digit_sequence());
  // State codes are taken out of the city words, otherwise a code could pass unexpanded at equal
  // cost. ZIP digits are said one by one.
  const fst_t place = unite({difference(word, unite(state_keys)), unite(states), zip});
  const fst_t comma = concat({remove(","), optional(gap), insert(", ")});
  const fst_t between = unite({comma, spaced});
  // This part must open with a comma; after that, places may be divided by commas or by spaces
  // alone.
  const fst_t rest = concat({comma, place, star(concat({between, place}))});
  return class_block("address", fields({text_field("value", concat({street, optional(rest)}))}, false));
}

// Electronic addresses: host names, e-mail addresses, addresses behind a
// scheme or "www." and IPv4 addresses; labels of letters, digits and the
// marks - _ + & ~. Words are folded to lower case or capitals as the
// hand-written class says them.
fst_t set_of(const std::vector<std::string_view>& words) {
  std::vector<fst_t> parts;
  for (const auto w : words) parts.push_back(accept(w));
  return optimize(unite(parts));
}

template <typename Array>
std::vector<std::string_view> list(const Array& a) {
  // Brings tables of different types into the one vector type that set_of() takes.
  return std::vector<std::string_view>(a.begin(), a.end());
}

fst_t electronic() {
  std::vector<fst_t> lower_fold, upper_map;
  for (char c = 'a'; c <= 'z'; ++c) {
    const std::string l(1, c), u(1, static_cast<char>(c - 32));
    lower_fold.push_back(accept(l));
    // Pairs each capital with its small letter, so `fold` leaves lower-case text as it is and
    // lowers the rest.
    lower_fold.push_back(cross(u, l));
    upper_map.push_back(cross(l, u));
  }
  const fst_t fold = plus(unite(lower_fold));          // any case -> lower
  const fst_t upper = plus(unite(upper_map));          // lower -> capitals
  const fst_t letters = plus(lower_letter());
  // The sets are matched after folding, so their entries need to be in lower case.
  const fst_t schemes = set_of(list(t::scheme_words));
  const fst_t generic = set_of(list(t::generic_domains));
  const fst_t countries = set_of(list(t::country_codes));
  const fst_t brands = set_of(list(t::brand_words));
  const fst_t extensions = set_of(list(t::file_extensions));
  const fst_t jpg = accept("jpg");
  const auto lower_in = [&](const fst_t& set) { return compose(fold, set); };
  // Folds the word, checks it against the set, then writes capitals; lower_in stops after the
  // check.
  const auto upper_in = [&](const fst_t& set) { return compose(compose(fold, set), upper); };
  // The catch-all for words in none of the given sets. Without the subtraction a listed word could
  // also come out in its plain form at the same cost.
  const auto rest = [&](const std::vector<fst_t>& sets) { return difference(letters, unite(sets)); };
  const fst_t jpeg = compose(compose(fold, jpg), cross("jpg", "jpeg"));
  // One word of letters by its place: strict (behind a scheme or in an
  // e-mail address) and final (the last label of a host).
  const auto word = [&](bool strict, bool final) {
    std::vector<fst_t> forms = {jpeg, upper_in(schemes)};
    // Runs parallel to `forms`: a set added to one has to be added to the other, so that rest()
    // keeps its words out of the catch-all.
    std::vector<fst_t> taken = {jpg, schemes};
    if (strict) {
      forms.push_back(upper_in(brands));
      taken.push_back(brands);
    }
    // A country code is said in capitals at the end of a host or in strict places, and as an
    // ordinary word elsewhere.
    forms.push_back(strict || final ? upper_in(countries) : lower_in(countries));
    taken.push_back(countries);
    if (final) {
      forms.push_back(lower_in(generic));
      taken.push_back(generic);
    }
    // An unlisted word is said in capitals just as the last label of a strict host; in other
    // places it stays in lower case.
    forms.push_back(final && strict ? upper_in(rest(taken)) : lower_in(rest(taken)));
    return compact(unite(forms));
  };
  pairs marks;
  for (const auto& m : t::name_marks) marks.emplace_back(std::string(m.written), " " + std::string(m.spoken) + " ");
  const fst_t mark = string_map(marks);
  const fst_t digits = compose(plus(digit()), digit_sequence());
  const auto label = [&](bool strict, bool final) {
    const fst_t w = word(strict, false);
    // Words joined by marks are read as non-final even in a last label, so the special last-label
    // readings need a label of one word.
    const fst_t mixed = concat({w, plus(concat({mark, w}))});
    // A label is one word, words joined by marks, or digits alone, which are said one by one.
    return compact(unite({word(strict, final), mixed, digits}));
  };
  const fst_t dot = cross(".", " dot ");
  // A bare host: a letter before its last dot, which is followed by two to
  // four letters; an e-mail host: any labels, one at least.
  const fst_t any_letter = chars_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
  const fst_t bare_shape = concat({star(utf8_any_char()), any_letter, star(utf8_any_char()), accept("."),
                                   any_letter, any_letter, optional(any_letter), optional(any_letter)});
  const auto host = [&](bool strict) {
    const fst_t labels = concat({star(concat({label(strict, false), dot})), label(strict, true)});
    // Strict hosts skip the shape check, so a single label without a dot is enough behind the "@".
    if (strict) return labels;
    return compose(bare_shape, labels);
  };
  // The text after a scheme, after "www." or after a host's first "/".
  const auto body = [&](bool strict) {
    // A file extension at the end wins over a plain last label by a hair.
    const fst_t sep = weighted(string_map({{".", " dot "}, {"/", " slash "}, {":", " colon "}}), 0.0001f);
    const fst_t any_label = label(strict, false);
    // Uses the unweighted dot, while the same dot read through `sep` costs 0.0001. That makes the
    // extension reading the cheaper one, and the difference is a tenth of one step between
    // classes.
    const fst_t ext = concat({dot, upper_in(extensions)});
    // Labels are optional between separators, so two slashes in a row are read as two.
    return concat({optional(any_label), star(concat({sep, optional(any_label)})), optional(ext)});
  };
  // A bare domain never begins with "www." (that is read as an address).
  const fst_t www_start =
      concat({input_side(compose(fold, accept("www"))), accept("."), star(utf8_any_char())});
  // The shape check covers the host alone; the path after the first slash follows the looser rules
  // of body().
  const fst_t domain = compose(difference(star(utf8_any_char()), www_start),
                               concat({host(false), optional(concat({cross("/", " slash "), body(false)}))}));
  const fst_t email = concat({label(true, false), star(concat({dot, label(true, false)})), cross("@", " at "),
                              host(true), optional(concat({cross("/", " slash "), body(true)}))});
  std::vector<fst_t> scheme_forms;
  for (const auto& [written, spoken] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"https", "HTTPS"}, {"http", "HTTP"}, {"ftp", "FTP"}}) {
    // The scheme matches in any letter case and is said in capitals. Its colon is consumed here,
    // and the slashes are left to body().
    scheme_forms.push_back(concat({cross(compose(fold, accept(written)), insert(spoken)), cross(":", " colon "),
                                   body(true)}));
  }
  const fst_t www = concat({compose(compose(fold, accept("www")), upper), dot, body(true)});
  const fst_t part = compose(unite({digit(), concat({digit(), digit()}), concat({digit(), digit(), digit()})}),
                             digit_sequence());
  // Exactly four parts, each of one to three digits said one by one.
  const fst_t ip = concat({part, dot, part, dot, part, dot, part});
  return class_block("electronic",
                     fields({text_field("value", unite({ip, email, unite(scheme_forms), www, domain}))}, false));
}

fst_t whitelist() {
  pairs p;
  for (const auto& r : t::whitelist) p.emplace_back(std::string(r.written), std::string(r.spoken));
  const fst_t capital = chars_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  // Dotted capital initials.
  const fst_t initials = concat({capital, plus(concat({remove("."), capital}))});
  // Takes the number together with the abbreviation, so one token spans the space. The number
  // follows the cardinal rules, including digit-by-digit reading of long ones.
  const fst_t number_sign = concat({cross("No. ", "number "), cardinal_words()});
  const fst_t name = concat({capital, star(chars_of("abcdefghijklmnopqrstuvwxyz"))});
  // "saint" is said just before a capitalised word, which keeps "St" after a street name out of
  // this rule.
  const fst_t saint = concat({unite({cross("St. ", "saint "), cross("St ", "saint ")}), name});
  return class_block("abbreviation",
                     fields({text_field("value", unite({string_map(p), initials, number_sign, saint}))}, false));
}

// Each class in its minimal form before it is weighted.
fst_t minimal(const char*, fst_t (*f)()) { return compact(f()); }

// The places settle texts that several classes accept: "1990" is a bare year at 0.105 and a
// cardinal at 0.113, so the date wins. Moving a class changes such readings, even if its own rules
// stay the same.
fst_t classified() {
  return unite({
      weighted(minimal("whitelist", whitelist), class_cost(0)),
      weighted(minimal("money", money), class_cost(3)),
      weighted(compact(measure(symbols::plain)), class_cost(4)),
      weighted(minimal("address", address), class_cost(4.5f)),
      weighted(minimal("date", date), class_cost(5)),
      weighted(minimal("time", time), class_cost(6)),
      weighted(minimal("fraction", fraction), class_cost(7)),
      weighted(minimal("electronic", electronic), class_cost(8)),
      weighted(minimal("telephone", telephone), class_cost(10)),
      weighted(minimal("ordinal", ordinal), class_cost(11)),
      weighted(minimal("decimal", decimal), class_cost(12)),
      weighted(minimal("cardinal", cardinal), class_cost(13)),
  });
}

}  // namespace

fst_t classifier() {
  // Each build makes its own pieces, so a second build repeats every step.
  shared_pieces().clear();
  // Accepts a run of characters without white space, punctuation included, so text that no class
  // knows still has a path.
  const fst_t word = weighted(tagged_token(tagged_text_entry("name", plus(utf8_non_white_space()))), word_cost);
  const fst_t mark = weighted(tagged_token(tagged_text_entry("name", chars_of("()[],.?!;:\""))), mark_cost);
  const fst_t token = tagged_token(classified());
  // Marks split off just beside a classified token and become tokens of their own; beside a plain
  // word they stay in the word.
  const fst_t unit = unite({word, concat({star(mark), token, star(mark)})});
  const fst_t gaps = remove(utf8_white_space());
  // A unit symbol after a space that is also a word ("in") reads only
  // before a mark or at the end of the text ("1990 in Paris" keeps its
  // word); a one-letter one also before a word that does not start with a
  // capital ("5 m wide", not "5 m Smith").
  const fst_t spaced_word = tagged_token(weighted(compact(measure(symbols::spaced_words)), class_cost(4)));
  // Has the cost of the plain measures, so "5 m" as one token at 0.104 beats a number followed by
  // a word.
  const fst_t spaced_letter = tagged_token(weighted(compact(measure(symbols::spaced_letters)), class_cost(4)));
  const fst_t not_capital = concat({difference(utf8_any_char(), chars_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ")),
                                    star(utf8_any_char())});
  // Looks ahead by consuming: the unit after the measure is read in the same step, and the
  // composition in front rejects it if it starts with a capital.
  const fst_t before_small = concat({star(mark), spaced_letter, star(mark), plus(gaps), compose(not_capital, unit)});
  const fst_t held = unite({spaced_word, spaced_letter});
  // Inside the text a held measure needs at least one mark after it, as in "5 in, then". At the
  // end of the text, in `last`, the marks are optional.
  const fst_t inside = unite({unit, concat({star(mark), held, plus(mark)}), before_small});
  const fst_t last = unite({unit, concat({star(mark), held, star(mark)}), before_small});
  // Units are divided by white space, which is dropped along with any at the ends. At least one
  // unit is required, so empty or blank text has no path.
  return optimize(concat({star(gaps), star(concat({inside, plus(gaps)})), last, star(gaps)}));
}

fst_t verbalizer() {
  // A value runs up to the next double quote, so a quote inside a field would cut it short.
  const fst_t value = star(difference(utf8_any_char(), accept("\"")));
  std::vector<fst_t> keys;
  // Lists the field names that the classes write. A new field has to be added here, or its token
  // is not accepted.
  for (const std::string_view k : {"integer", "integer_part", "fractional_part", "numerator", "currency", "minor",
                                   "rate", "amount", "units", "month", "day", "year", "era", "hours", "minutes",
                                   "seconds", "suffix", "zone", "number_part", "value"}) {
    keys.push_back(accept(k));
  }
  const fst_t entry = concat({remove(concat({unite(keys), accept(": \"")})), value, remove("\" ")});
  // Keys and quotes vanish and the values are joined by single spaces, in the order in which the
  // fields arrive.
  const fst_t joined = concat({entry, star(concat({insert(" "), entry}))});
  const fst_t kept = remove("preserve_order: true ");
  std::vector<fst_t> classes;
  // "date" is missing because its two forms below treat the order flag differently.
  for (const std::string_view c : {"cardinal", "ordinal", "decimal", "fraction", "money", "measure", "time",
                                   "telephone", "electronic", "abbreviation", "address"}) {
    classes.push_back(accept(c));
  }
  const fst_t open = remove(concat({accept(" "), unite(classes), accept(" { ")}));
  const fst_t block = concat({open, joined, optional(kept), remove(" } ")});
  // A date says its fields as given only when their order is kept; one
  // read year first comes back in the spoken order.
  const fst_t date_block = concat({remove(" date { "), joined, kept, remove(" } ")});
  // Accepts the fields just as month, day, year without the flag, although date() writes the year
  // first. It depends on the fields being put in this order before they get here.
  const fst_t year_last = concat({remove(" date { "), serialized_text_entry("month", value), insert(" "),
                                  serialized_text_entry("day", value), insert(" "),
                                  serialized_text_entry("year", value), remove(" } ")});
  // Handles one token at a time: either a plain name or one class block.
  return optimize(unite({name_verbalizer(), serialized_token(unite({block, date_block, year_last}))}));
}

fst_t postprocessor() { return closing_punctuation_postprocessor(); }

}  // namespace textnorm::grammar::en
