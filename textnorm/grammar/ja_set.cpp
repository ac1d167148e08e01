/*
 * Builds the transducers that find Japanese numeric expressions, addresses and whitelisted words
 * and write them as they are read, in two stages. Each class function yields a tagged block whose
 * fields already hold the finished words, so verbalizer() has only to strip the tags and join what
 * is left. Number readings rest on one chain: group_map() reads four digits, positive() strings
 * such groups together, and whole() adds zeros and comma grouping. Those three are kept in a
 * shared cache, which classifier() empties before it has classified() build and weigh the ten
 * classes.
 */
#include "textnorm/grammar/ja_set.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "textnorm/grammar/run_pieces.h"
#include "textnorm/src/tn/ja/tables.h"

namespace textnorm::grammar::ja {

namespace {

using namespace runs;
namespace t = tn::ja::tables;

// The makers nest: making "whole" asks for "positive", which asks for "group". A new entry needs a
// key of its own.
piece_cache& cache() {
  static piece_cache c;
  return c;
}

std::string str(std::string_view v) { return std::string(v); }
std::string digit_char(unsigned d) { return str(t::native_digits[d]); }

// One group of four in kanji: a one before 千, 百 and 十 is not written.
std::string group_words(unsigned n) {
  // 2024 gives 二千, skips the hundreds, then adds 二十 and 四. Zero gives an empty string, so a caller
  // that wants a spoken zero must supply it. The value must stay below 10000, because n / 1000 is
  // used as an index into the digit table.
  std::string out;
  const unsigned digits[3] = {n / 1000, n / 100 % 10, n / 10 % 10};
  for (std::size_t i = 0; i < 3; ++i) {
    if (digits[i] == 0) continue;
    if (digits[i] != 1) out += digit_char(digits[i]);
    out += str(t::native_places[i]);
  }
  if (n % 10 != 0) out += digit_char(n % 10);
  return out;
}

// group_words as a transducer that writes the words as the digits are read:
// one map of all ten thousand values made every number many times larger.
// Each digit says itself with its place; the group leads with its first
// nonzero digit.
fst_t group_map_made() {
  const auto nothing = [](unsigned) { return std::string(); };
  // The returned lambda outlives this call, so it captures the place index by value.
  const auto place_word = [](std::size_t i) {
    return [i](unsigned d) {
      return d == 0 ? std::string() : (d == 1 ? std::string() : digit_char(d)) + str(t::native_places[i]);
    };
  };
  const auto unit = [](unsigned d) { return d == 0 ? std::string() : digit_char(d); };
  // The branches differ in the number of leading zeros, from none to three, so an input fits one
  // of them at most. "0305" takes the second: the zero is silent, then 三百, nothing for the tens,
  // and 五. "0000" fits none, and positive_made() has to treat it apart.
  const fst_t made = compact(unite({
      concat({map1(place_word(0), 1, 9), map1(place_word(1)), map1(place_word(2)), map1(unit)}),
      concat({map1(nothing, 0, 0), map1(place_word(1), 1, 9), map1(place_word(2)), map1(unit)}),
      concat({map2(nothing, 0, 0), map1(place_word(2), 1, 9), map1(unit)}),
      concat({map_of(nothing, 3, 0, 0), map1(unit, 1, 9)}),
  }));
  // The readings are stated twice, here and in group_words(), so a change to one must be made in
  // the other.
  check_group_map(made, group_words);
  return made;
}

fst_t group_map() { return cache().get("group", group_map_made); }

// Up to five groups of four, each nonzero one with its group word.
fst_t positive_made() {
  // This map takes exactly four digits, so the leading group, which may be shorter, goes through
  // lead_four() first.
  const fst_t g = group_map();
  const fst_t zero_group = remove("0000");
  const fst_t any_group = unite({zero_group, compose(difference(repeat(digit(), 4), accept("0000")), g)});
  std::vector<fst_t> forms;
  // k is the number of groups, which caps the input at twenty digits. "120000" is read with k = 2:
  // "12" gives 十二 and 万, and the "0000" after it is dropped.
  for (int k = 1; k <= 5; ++k) {
    std::vector<fst_t> parts = {compose(lead_four(), g)};
    // The table runs from the largest group word down, so place 1 is entry 3. Place 0 is the last
    // group and has no word.
    const auto word = [&](int place) {
      return place == 0 ? std::string() : str(t::groups[static_cast<std::size_t>(4 - place)].word.native);
    };
    parts.push_back(insert(word(k - 1)));
    for (int i = 1; i < k; ++i) {
      const int place = k - 1 - i;
      // A zero group loses its place word along with its digits: "100000005" is 一億五, with no 万 in
      // it.
      parts.push_back(unite(
          {zero_group, concat({compose(difference(repeat(digit(), 4), accept("0000")), g), insert(word(place))})}));
    }
    (void)any_group;
    forms.push_back(concat(parts));
  }
  return compact(unite(forms));
}

fst_t positive() { return cache().get("positive", positive_made); }
// A run of zeros of any length is read as a single zero.
fst_t zero() { return cross(plus(accept("0")), accept(digit_char(0))); }
// Japanese writes the comma as a thousands mark: plain or grouped.
fst_t whole() {
  // positive() has no reading for zero, so zero() is a separate branch. Leading zeros are dropped
  // only in the plain form: "007" reads like "7".
  return cache().get("whole", [] {
    const fst_t plain = concat({star(remove("0")), positive()});
    return compact(unite({plain, zero(), compose(comma_grouped(), positive())}));
  });
}
fst_t minus() { return cross("-", str(t::minus_word.native)); }

fst_t digit_chars() {
  // Digits after the decimal mark are named one by one without places, so "25" is 二五 and not 二十五.
  pairs p;
  for (unsigned d = 0; d < 10; ++d) p.emplace_back(std::to_string(d), digit_char(d));
  return plus(string_map(p));
}
// A comma is a decimal mark only when no group of three follows it.
fst_t decimal_number() {
  const fst_t mark = unite({cross(".", str(t::point_word.native)), cross(",", str(t::point_word.native))});
  // Any number of digits except three: "3,14" is a decimal, while "1,234" is left to the grouped
  // reading of whole(). The period form has no such limit.
  const fst_t fraction = difference(plus(digit()), repeat(digit(), 3));
  const fst_t comma_fraction = concat({cross(",", str(t::point_word.native)), compose(fraction, digit_chars())});
  const fst_t period_fraction = concat({cross(".", str(t::point_word.native)), digit_chars()});
  (void)mark;
  // When nothing stands before the mark, a zero is said: ".5" reads like "0.5".
  return concat({unite({whole(), insert(digit_char(0))}), unite({period_fraction, comma_fraction})});
}

fst_t cardinal() { return block("cardinal", {field("integer", concat({optional(minus()), whole()}))}); }

fst_t ordinal() {
  // Zero has no ordinal here, since positive() does not read it.
  const fst_t value = concat({star(remove("0")), positive()});
  const fst_t suffix = remove(one_of({"st", "nd", "rd", "th"}));
  const std::string prefix = str(t::ordinal_prefix.native);
  // Either the prefix is already written before the digits, or an English suffix is removed and
  // the prefix inserted. The suffix is not matched against the number, so "3th" passes as well as
  // "3rd".
  return block("ordinal",
               {field("integer", unite({concat({accept(prefix), value}), concat({insert(prefix), value, suffix})}))});
}

fst_t magnitude() {
  // Romanised large units become the group words, with or without spaces before them: "5 oku" ends
  // in 億.
  return concat({star(remove(" ")),
                 unite({cross("oku", str(t::groups[2].word.native)), cross("man", str(t::groups[3].word.native))})});
}

fst_t decimal() {
  return block("decimal",
               {field("integer_part", concat({optional(minus()), decimal_number(), optional(magnitude())}))});
}

fst_t money() {
  const fst_t gap = star(remove(" "));
  // Zero is kept out of this form so that the branches below can decide whether it is said.
  const fst_t positive_whole = unite({concat({star(remove("0")), positive()}), compose(comma_grouped(), positive())});
  const fst_t zeros = remove(plus(accept("0")));
  std::vector<fst_t> forms;
  // Yen: no minor amount is said.
  const auto& yen = t::currencies[0];
  // After a comma, exactly three digits group: "1,000円" is a thousand.
  const fst_t not_three = difference(star(digit()), repeat(digit(), 3));
  const auto after_comma = [&](const fst_t& fraction) { return concat({remove(","), compose(not_three, fraction)}); };
  // Decimals of a yen amount are consumed and not said. After a period any number of digits goes,
  // so "1.000円" is one yen, in contrast to the comma form.
  const fst_t yen_fraction =
      optional(unite({concat({remove("."), star(remove(digit()))}), after_comma(star(remove(digit())))}));
  const fst_t yen_amount =
      unite({concat({positive_whole, yen_fraction}), concat({zeros, yen_fraction, insert(digit_char(0))})});
  const std::string yen_word = str(yen.major.native);
  forms.push_back(concat({remove(yen.sign), gap, yen_amount, insert(yen_word)}));
  forms.push_back(concat({yen_amount, gap, remove(t::yen_mark), insert(yen_word)}));
  // Starts at 1 because entry 0 is the yen, handled above; the table order matters.
  for (std::size_t i = 1; i < t::currencies.size(); ++i) {
    const auto& c = t::currencies[i];
    const std::string major = str(c.major.native), minor = str(c.minor.native);
    pairs one, two;
    // A single digit after the mark counts tens: "5" is entered with the words for 50, while "05"
    // has those for 5.
    for (unsigned v = 1; v <= 99; ++v) {
      two.emplace_back(padded(v, 2), group_words(v) + minor);
      if (v % 10 == 0) one.emplace_back(std::to_string(v / 10), group_words(v) + minor);
    }
    // Digits past the second are cut off, not rounded: "1.999" has 99 minor units.
    const fst_t cents = unite({string_map(one), concat({string_map(two), star(remove(digit()))})});
    // "0", "00" and "00" with further digits are silent, so "1.005" is said as a whole amount.
    const fst_t zero_cents = remove(unite({accept("0"), concat({accept("00"), star(digit())})}));
    const auto marked = [&](const fst_t& fraction) {
      return unite({concat({remove("."), fraction}), after_comma(fraction)});
    };
    // The three forms are a nonzero whole with optional cents, cents alone, and zero. "0.50" says
    // just the cents, and "0.00" falls to the last form, which says the zero and the major word.
    const fst_t amounts = unite({
        concat({positive_whole, insert(major), optional(marked(unite({zero_cents, cents})))}),
        concat({optional(zeros), marked(cents)}),
        concat({zeros, optional(marked(zero_cents)), insert(digit_char(0) + major)}),
    });
    forms.push_back(concat({remove(c.sign), gap, amounts}));
  }
  // With a magnitude the currency word must follow it, and the fraction belongs to the number, so
  // no minor units are said. The yen takes part here too.
  for (const auto& c : t::currencies) {
    forms.push_back(
        concat({remove(c.sign), gap, unite({whole(), decimal_number()}), magnitude(), insert(str(c.major.native))}));
  }
  return block("money", {field("amount", unite(forms))});
}

fst_t measure() {
  std::vector<fst_t> units;
  for (const auto& u : t::units) {
    // size() counts bytes, so this catches one-byte units. They need a space before them: "5 m" is
    // a measure and "5m" is not, while "5%" is.
    const bool letter = u.written.size() == 1 && u.written != "%";
    const fst_t gap = letter ? remove(plus(accept(" "))) : star(remove(" "));
    units.push_back(concat({gap, cross(u.written, u.native)}));
  }
  const fst_t amount = concat({optional(concat({minus(), star(remove(" "))})), unite({whole(), decimal_number()})});
  return block("measure", {field("amount", concat({amount, unite(units)}))});
}

fst_t date() {
  // Numbers below ten are entered twice, so "3" and "03" read alike.
  pairs months, days;
  for (unsigned m = 1; m <= 12; ++m) {
    const std::string w = group_words(m) + str(t::month_word.native);
    months.emplace_back(std::to_string(m), w);
    if (m < 10) months.emplace_back("0" + std::to_string(m), w);
  }
  for (unsigned d = 1; d <= 31; ++d) {
    const std::string w = group_words(d) + str(t::day_word.native);
    days.emplace_back(std::to_string(d), w);
    if (d < 10) days.emplace_back("0" + std::to_string(d), w);
  }
  const fst_t month = field("month", string_map(months)), day = field("day", string_map(days));
  const std::string year_mark = str(t::year_word.native);
  const fst_t sp = insert(" ");
  const fst_t year_value = concat({star(remove("0")), positive()});
  // A day without its 日 costs a little more: before "日だ" the date takes
  // the 日 rather than leave it to the text after ("十五日日").
  const fst_t day_mark = unite({remove(t::day_word.native), weighted(accept(""), 0.0005f)});
  // Both maps already append 月 and 日, so the written marks are removed to avoid saying them twice.
  // The year mark is simply kept.
  const fst_t kanji = concat({field("year", concat({year_value, accept(year_mark)})), sp,
                              field("month", concat({string_map(months), remove(t::month_word.native)})), sp,
                              field("day", concat({string_map(days), day_mark}))});
  // A first number from 1 to 31 could be a day or a month, so it is not taken as a year: "32/1/5"
  // is a date here and "31/1/5" is not.
  const fst_t year_from_32 =
      difference(concat({nonzero(), star(digit())}),
                 unite({nonzero(), concat({chars_of("12"), digit()}), accept("30"), accept("31")}));
  const fst_t numeric_year = field("year", concat({compose(year_from_32, positive()), insert(year_mark)}));
  std::vector<fst_t> numeric;
  // Both separators come from the same pass, so "2024/3-5" does not match.
  for (const std::string sep : {"/", "-"})
    numeric.push_back(concat({numeric_year, remove(sep), sp, month, remove(sep), sp, day}));
  std::vector<fst_t> english_months;
  // The position in the table gives the month number, so the names must stay in calendar order.
  for (std::size_t m = 0; m < t::months.size(); ++m) {
    english_months.push_back(cross(any_case_ascii(t::months[m]),
                                   accept(group_words(static_cast<unsigned>(m + 1)) + str(t::month_word.native))));
  }
  const fst_t any_year = field("year", concat({year_value, insert(year_mark)}));
  // Without a comma the year must have four digits, so "May 5 30" does not take 30 as a year;
  // after a comma any length will do.
  const fst_t year4 = field("year", concat({compose(repeat(digit(), 4), year_value), insert(year_mark)}));
  const fst_t suffix = optional(remove(one_of({"st", "nd", "rd", "th"})));
  const fst_t english = concat({field("month", unite(english_months)), remove(plus(accept(" "))), sp, day, suffix,
                                optional(unite({concat({remove(","), star(remove(" ")), sp, any_year}),
                                                concat({remove(plus(accept(" "))), sp, year4})}))});
  // Only four-digit years ending in 0 qualify: "1990s" matches and "1995s" does not.
  const fst_t decade = field("year", concat({compose(concat({nonzero(), digit(), digit(), accept("0")}), positive()),
                                             cross("s", str(t::decade_words.native))}));
  // The English form yields month, day, year, while verbalizer() takes year, month, day. For that
  // reason no preserve_order mark may be added to this block.
  return concat({insert("date { "), unite({kanji, unite(numeric), english, decade}), insert(" }")});
}

fst_t time() {
  pairs hours, minutes;
  for (unsigned h = 0; h <= 23; ++h) {
    // group_words(0) is empty, so midnight needs its zero put in by hand.
    const std::string w = (h == 0 ? digit_char(0) : group_words(h)) + str(t::hour_word.native);
    hours.emplace_back(std::to_string(h), w);
    if (h < 10) hours.emplace_back("0" + std::to_string(h), w);
  }
  for (unsigned m = 0; m <= 59; ++m) {
    // Minute zero is silent: "9:00" says the hour alone.
    const std::string w = m == 0 ? std::string() : group_words(m) + str(t::minute_word.native);
    minutes.emplace_back(padded(m, 2), w);
    if (m < 10) minutes.emplace_back(std::to_string(m), w);
  }
  const fst_t hour = string_map(hours), minute = string_map(minutes);
  const fst_t gap = star(remove(" "));
  const fst_t colon = concat({hour, gap, remove(":"), gap, minute});
  // The hour map writes 時 itself, so the written one is removed. Minutes may be absent or lack
  // their mark, as in "9時30".
  const fst_t kanji =
      concat({compose(concat({plus(digit()), accept("時")}), concat({hour, remove(t::hour_word.native)})),
              unite({accept(""), concat({gap, minute, remove(t::minute_word.native)}), remove(t::minute_word.native),
                     concat({gap, minute})})});
  return block("time", {field("value", unite({colon, kanji}))});
}

fst_t electronic() {
  const address_words w =
      native_address_words(t::address_symbols, t::address_dot, t::address_at, [](unsigned d) { return digit_char(d); });
  // The flags restrict addresses to printable ASCII, which keeps adjoining Japanese text out, and
  // let further "@" signs in the host be dropped.
  return block("electronic", {field("value", spelled_address(w, true, false))});
}

fst_t telephone() {
  pairs p;
  for (unsigned d = 0; d < 10; ++d) p.emplace_back(std::to_string(d), digit_char(d));
  const fst_t d = string_map(p);
  const fst_t sep_char = chars_of(" ()-.");
  // A whole run of separators gives one pause: "(03) 1234-5678" loses its opening bracket and gets
  // 、 twice.
  const fst_t run = concat({remove(sep_char), star(remove(sep_char))});
  const fst_t groups = concat({plus(d), star(concat({cross(run, insert("、")), plus(d)}))});
  const fst_t lead_seps = star(remove(sep_char));
  const fst_t body = unite({concat({lead_seps, groups}),
                            concat({cross("+", str(t::phone_plus.native)), star(remove(" ")), lead_seps, groups})});
  const fst_t other = star(difference(utf8_any_char(), digit()));
  // Seven digits are the minimum, and the next filter also asks for a separator, so a plain run of
  // digits is never a telephone number.
  const fst_t seven = concat({repeat(concat({other, digit()}), 7), star(utf8_any_char())});
  const fst_t has_sep = concat({star(utf8_any_char()), sep_char, star(utf8_any_char())});
  return block("telephone", {field("number_part", compose(compose(seven, has_sep), body))});
}

fst_t whitelist() {
  pairs p;
  for (const auto& r : t::whitelist) p.emplace_back(str(r.written), str(r.native));
  return block("abbreviation", {field("value", string_map(p))});
}

fst_t classified() {
  // Classes overlap, and the weights settle which one wins: "2024-03-05" fits date(), but it also
  // has eight digits and separators, which is enough for telephone().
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
  cache().clear();
  return runs::classifier_over(classified());
}

fst_t verbalizer() {
  const fst_t plain =
      runs::verbalizer_of({"cardinal", "ordinal", "decimal", "money", "measure", "time", "electronic", "telephone", "abbreviation"},
                          {"integer", "integer_part", "amount", "value", "number_part"});
  const fst_t value = value_chars();
  // Dates are handled apart from the plain classes because up to three fields are joined here with
  // nothing between them.
  const fst_t date = concat({remove(" date { "), optional(entry_of("year", value)), optional(entry_of("month", value)),
                             optional(entry_of("day", value)), remove(" } ")});
  // With all three fields optional, the date rule would also accept a block with no fields, so
  // that one string is subtracted.
  return optimize(
      unite({plain, serialized_token(compose(difference(star(utf8_any_char()), accept(" date {  } ")), date))}));
}

}  // namespace textnorm::grammar::ja
