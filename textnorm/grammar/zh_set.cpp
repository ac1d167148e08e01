/*
 * Builds the two Chinese transducers: a classifier that turns written text into tagged blocks
 * whose values are already in Chinese words, and a verbalizer that joins those values. Numbers are
 * built in layers: groups of four digits, then positive numbers of up to twenty digits, then whole
 * numbers and decimals, which most classes embed. The classes are united with costs that settle
 * which one wins when several read the same text. Dates alone need their own verbalizer form,
 * because their fields can be written in several orders. The costly number pieces sit in a shared
 * cache that the classifier empties before each build.
 */
#include "textnorm/grammar/zh_set.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "textnorm/grammar/run_pieces.h"
#include "textnorm/src/tn/zh/tables.h"

namespace textnorm::grammar::zh {

namespace {

using namespace runs;
namespace t = tn::zh::tables;

// Shared by group_map, positive and whole, which would otherwise be rebuilt for each class that
// uses them. A maker may itself call the cache, as positive_made does through group_map, because
// get runs the maker to its end before it inserts the result.
piece_cache& cache() {
  static piece_cache c;
  return c;
}

std::string str(std::string_view v) { return std::string(v); }
std::string digit_char(unsigned d) { return str(t::native_digits[d]); }

// The words of one group of four, as the hand-written class says them: ten
// to nineteen drop their one only when they are the whole group.
std::string group_words(unsigned n) {
  // n must be below 10000 so that th is a single digit, and 0 gives an empty string. For example
  // 1005 gives 一千, then 零 for the missing hundred, then 五: 一千零五.
  const unsigned th = n / 1000, h = n / 100 % 10, x = n / 10 % 10, u = n % 10;
  std::string out;
  if (th > 0) out += digit_char(th) + str(t::places[0].native);
  if (h > 0) {
    out += digit_char(h) + str(t::places[1].native);
  } else if (th > 0 && n % 100 != 0) {
    out += digit_char(0);
  }
  if (x > 0) {
    // 12 is said 十二, but 112 is said 一百一十二: the one is left out only when nothing stands above the
    // ten.
    if (!(th == 0 && h == 0 && x == 1)) out += digit_char(x);
    out += str(t::places[2].native);
  } else if (h > 0 && u > 0) {
    // Asks for a nonzero hundred because a zero hundred below a thousand has already said its 零;
    // without that test 1005 would say it twice.
    out += digit_char(0);
  }
  if (u > 0) out += digit_char(u);
  return out;
}

// The words of 1..99 with the one of 一十 written, as below a higher digit.
std::string tens_words(unsigned v) {
  // 0 gives an empty string, 5 gives 五 and 15 gives 一十五, so callers add any 零 themselves.
  std::string out;
  if (v >= 10) out += digit_char(v / 10) + str(t::places[2].native);
  if (v % 10 != 0) out += digit_char(v % 10);
  return out;
}

// group_words as a transducer that writes the words as the digits are read:
// one map of all ten thousand values made every number many times larger.
// A group leads with its first nonzero digit; below a nonzero digit a zero
// digit says 零 once, before the next nonzero one.
fst_t group_map_made() {
  const auto nothing = [](unsigned) { return std::string(); };
  const auto place_word = [](std::size_t i) {
    return [i](unsigned d) { return digit_char(d) + str(t::places[i].native); };
  };
  // After a nonzero hundred: the tens as written, a lone unit after 零.
  const fst_t after_hundred = map2(
      [](unsigned v) { return v == 0 ? std::string() : (v < 10 ? digit_char(0) : std::string()) + tens_words(v); });
  // After a nonzero thousand: a zero hundred says 零 before any rest.
  const fst_t after_thousand =
      unite({concat({map1(place_word(1), 1, 9), after_hundred}),
             concat({map1(nothing, 0, 0),
                     map2([](unsigned v) { return v == 0 ? std::string() : digit_char(0) + tens_words(v); })})});
  // Ten to nineteen as the whole group drop their one.
  const fst_t leading_tens = map2(
      [](unsigned v) { return v / 10 == 1 ? str(t::places[2].native) + tens_words(v % 10) : tens_words(v); }, 10, 99);
  // The four branches are split by the place of the first nonzero digit, so no input is read by
  // two of them. None reads 0000: each ends its leading zeros with a map that starts at 1 or 10.
  const fst_t made = compact(unite({
      concat({map1(place_word(0), 1, 9), after_thousand}),
      concat({map1(nothing, 0, 0), map1(place_word(1), 1, 9), after_hundred}),
      concat({map2(nothing, 0, 0), leading_tens}),
      concat({map_of(nothing, 3, 0, 0), map1(digit_char, 1, 9)}),
  }));
  // Compares all ten thousand inputs with group_words and throws on the first difference, so a
  // change to the wording must be made in both places.
  check_group_map(made, group_words);
  return made;
}

fst_t group_map() { return cache().get("group", group_map_made); }

// Up to five groups of four (the highest one to four digits), each with its
// group word; a group that follows a zero group, or that is below a
// thousand after a higher one, takes 零 first (一亿零五万, 一万零一).
fst_t positive_made() {
  // An all-zero group is deleted together with its group word, so 10000 is 一万 with nothing after
  // it.
  const fst_t zero_group = remove("0000");
  const fst_t g = group_map();
  // This also matches 0000, but the group map does not read 0000, so the composition below drops
  // it.
  const fst_t below_thousand = concat({accept("0"), repeat(digit(), 3)});
  const fst_t with_zero = concat({insert(digit_char(0)), g});
  const fst_t after_nonzero =
      unite({compose(below_thousand, with_zero), compose(concat({nonzero(), repeat(digit(), 3)}), g)});
  std::vector<fst_t> forms;
  for (int k = 1; k <= 5; ++k) {
    // Words of group i (0 the highest): the group word of place k-1-i.
    const auto word = [&](int i) {
      // The group table runs from the highest word down: place 1 takes entry 3 (万) and place 2
      // entry 2 (亿). The last group has no word.
      const int place = k - 1 - i;
      return place == 0 ? std::string() : str(t::groups[static_cast<std::size_t>(4 - place)].word.native);
    };
    // suffix[i][z]: groups i..k-1, z when the group before was zero.
    std::vector<std::array<fst_t, 2>> suffix(static_cast<std::size_t>(k + 1));
    // The suffixes are built from the right, since group i needs the finished suffix of group i+1.
    // With k = 1 the loop does not run and this empty suffix is what the form uses.
    suffix[static_cast<std::size_t>(k)] = {accept(""), accept("")};
    for (int i = k - 1; i >= 1; --i) {
      auto& s = suffix[static_cast<std::size_t>(i)];
      const auto& next = suffix[static_cast<std::size_t>(i + 1)];
      // After a zero group even a full thousand takes 零: 100001234 splits into 1, 0000 and 1234
      // and is said 一亿零一千二百三十四.
      const fst_t nonzero_after_zero =
          concat({compose(difference(repeat(digit(), 4), accept("0000")), with_zero), insert(word(i)), next[0]});
      const fst_t nonzero_after_nonzero = concat({after_nonzero, insert(word(i)), next[0]});
      s[0] = compact(unite({concat({zero_group, next[1]}), nonzero_after_nonzero}));
      s[1] = compact(unite({concat({zero_group, next[1]}), nonzero_after_zero}));
    }
    // The highest group is padded to the four digits the group map needs, so 120000 is read as
    // 0012 and 0000 and said 十二万. It never takes 零, and its first written digit is never 0.
    forms.push_back(concat({compose(lead_four(), g), insert(word(0)), suffix[1][0]}));
  }
  return compact(unite(forms));
}

fst_t positive() { return cache().get("positive", positive_made); }
// A run of zeros of any length says a single 零.
fst_t zero() { return cross(plus(accept("0")), accept(digit_char(0))); }
// A whole number as written: plain (leading zeros dropped) or grouped by
// commas in threes.
fst_t whole() {
  // The commas are deleted before the number is read, so the groups of three become groups of
  // four: "1,234,567" is read as 123 and 4567. Zero needs its own branch because positive does not
  // read it.
  return cache().get("whole", [] {
    const fst_t plain = concat({star(remove("0")), positive()});
    return compact(unite({plain, zero(), compose(comma_grouped(), positive())}));
  });
}
fst_t minus() { return cross("-", str(t::minus_word.native)); }

// Keeps every zero, as years and fractions need: "05" is 零五. At least one digit is required.
fst_t digit_chars() {
  pairs p;
  for (unsigned d = 0; d < 10; ++d) p.emplace_back(std::to_string(d), digit_char(d));
  return plus(string_map(p));
}
fst_t point() { return cross(".", str(t::point_word.native)); }
// A decimal: whole part (none says 零), point, digits one by one.
fst_t decimal_number() { return concat({unite({whole(), insert(digit_char(0))}), point(), digit_chars()}); }

fst_t cardinal() { return block("cardinal", {field("integer", concat({optional(minus()), whole()}))}); }

// Both spellings give the same value: the prefix is kept where it is written, and inserted where
// an English suffix is removed. Zero is not read, since the value goes through positive.
fst_t ordinal() {
  const fst_t value = concat({star(remove("0")), positive()});
  const fst_t suffix = remove(one_of({"st", "nd", "rd", "th"}));
  const std::string prefix = str(t::ordinal_prefix.native);
  return block("ordinal", {field("integer", unite({concat({accept(prefix), star(remove(" ")), value}),
                                                   concat({insert(prefix), value, suffix})}))});
}

fst_t magnitude() {
  return concat({star(remove(" ")),
                 unite({cross("yi", str(t::groups[2].word.native)), cross("wan", str(t::groups[3].word.native))})});
}

// The whole reading, sign, point and magnitude included, goes into the one field integer_part.
fst_t decimal() {
  return block("decimal",
               {field("integer_part", concat({optional(minus()), decimal_number(), optional(magnitude())}))});
}

// Money: the yuan said in yuan, jiao and fen; other currencies with their
// cents as two digits after 点.
fst_t money() {
  const auto& yuan = t::currencies[0];
  const std::string yuan_word = str(yuan.major.native), jiao = str(yuan.minor.native), fen = str(yuan.sub_minor.native);
  // Hundredths: one digit, or two and any more dropped.
  pairs yuan_one, yuan_two, cents_one, cents_two;
  // For 50 the yuan map says 五角 and the cents map 点五零; for 5, written "05", the yuan map says 五分.
  // Zero says nothing in either map.
  for (unsigned v = 0; v <= 99; ++v) {
    const unsigned j = v / 10, f = v % 10;
    std::string w;
    if (j != 0) w += digit_char(j) + jiao;
    if (f != 0) w += digit_char(f) + fen;
    const std::string c = v == 0 ? std::string() : str(t::point_word.native) + digit_char(j) + digit_char(f);
    yuan_two.emplace_back(padded(v, 2), w);
    cents_two.emplace_back(padded(v, 2), c);
    // A single written digit means tenths, so "5" gets the same words as "50".
    if (f == 0) {
      yuan_one.emplace_back(std::to_string(j), w);
      cents_one.emplace_back(std::to_string(j), c);
    }
  }
  // Digits past the second are dropped without rounding: "129" is said as 12 hundredths.
  const auto hundredths = [](const pairs& one, const pairs& two) {
    return unite({string_map(one), concat({string_map(two), star(remove(digit()))})});
  };
  const fst_t yuan_cents = hundredths(yuan_one, yuan_two);
  const fst_t cents = hundredths(cents_one, cents_two);
  // Fractions made only of zeros are held out, so "0.00" goes to the form that says 零元. "0.50" is
  // said 五角 with no yuan part.
  const fst_t nonzero_fraction = difference(plus(digit()), concat({accept("0"), star(accept("0"))}));
  const fst_t yuan_nonzero = compose(concat({unite({nonzero_fraction, concat({accept("0"), nonzero(), star(digit())}),
                                                    concat({nonzero(), star(digit())})})}),
                                     yuan_cents);
  const fst_t positive_whole = unite({concat({star(remove("0")), positive()}), compose(comma_grouped(), positive())});
  const fst_t zeros = remove(plus(accept("0")));
  // Whole yuan, then jiao and fen; an amount of nothing is 零元.
  const fst_t yuan_amount = unite({
      concat({positive_whole, insert(yuan_word), optional(concat({remove("."), yuan_cents}))}),
      concat({optional(zeros), remove("."), yuan_nonzero}),
      concat({zeros, optional(concat({remove("."), star(remove("0"))})), insert(digit_char(0) + yuan_word)}),
  });
  std::vector<fst_t> forms;
  const fst_t gap = star(remove(" "));
  forms.push_back(concat({remove(yuan.sign), gap, yuan_amount}));
  forms.push_back(concat({yuan_amount, gap, remove(t::yuan_mark)}));
  // The sign is written first but the currency's word is said last, so the sign is removed and the
  // word inserted at the end. Plain cents are filled to two digits, "3.5" giving 三点五零, while a
  // scaled amount keeps its digits, "3.5 wan" giving 三点五万.
  for (std::size_t i = 1; i < t::currencies.size(); ++i) {
    const auto& c = t::currencies[i];
    const fst_t amount = concat({unite({whole(), insert(digit_char(0))}), optional(concat({remove("."), cents}))});
    const fst_t scaled = concat({unite({whole(), decimal_number()}), magnitude()});
    forms.push_back(concat({remove(c.sign), gap, unite({amount, scaled}), insert(str(c.major.native))}));
  }
  const fst_t scaled_yuan =
      concat({remove(yuan.sign), gap, unite({whole(), decimal_number()}), magnitude(), insert(yuan_word)});
  forms.push_back(scaled_yuan);
  return block("money", {field("amount", unite(forms))});
}

fst_t measure() {
  std::vector<fst_t> units;
  for (const auto& u : t::units) {
    // A unit of one byte needs at least one space before it, so "5m" is not read as a measure
    // while "5 m" can be; longer units may be glued to the number.
    const bool letter = u.written.size() == 1;
    const fst_t gap = letter ? remove(plus(accept(" "))) : star(remove(" "));
    units.push_back(concat({gap, cross(u.written, u.native)}));
  }
  const fst_t amount = concat({optional(minus()), unite({whole(), decimal_number()})});
  const fst_t unit_form = concat({amount, unite(units)});
  // Chinese says the percent words before the number, so they are inserted after the minus and
  // before the digits are read, and the written "%" is only removed.
  const fst_t percent = concat({optional(minus()), insert(str(t::percent_words.native)),
                                unite({whole(), decimal_number()}), star(remove(" ")), remove("%")});
  return block("measure", {field("amount", unite({unit_form, percent}))});
}

// Dates: year, month and day fields in the order written; the verbalizer
// says them year first (06/05/2024 is said 二零二四年五月六日).
fst_t date() {
  pairs months, days;
  // Months and days are read with or without a leading zero, and their words already end in 月 or
  // 日. The marked forms below therefore remove the written mark instead of copying it.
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
  const fst_t year_digits = digit_chars();
  const fst_t year = field("year", concat({year_digits, remove(year_mark), insert(year_mark)}));
  const fst_t sp = insert(" ");
  const fst_t month_marked = concat({field("month", concat({string_map(months), remove(t::month_word.native)}))});
  const fst_t day_marked = field("day", concat({string_map(days), remove(unite({accept("日"), accept("号")}))}));
  // A day without its 日 costs a little more: before "日。" the date takes
  // the 日 rather than leave it to the text after ("十五日日").
  const fst_t any_day = unite({day_marked, weighted(day, 0.0005f)});
  // The parts may stop after the year, the month or the day, but a day alone is not a date. The
  // inserted space separates the serialised fields.
  const fst_t marked = unite({
      concat({year, optional(concat({sp, month_marked, optional(concat({sp, any_day}))}))}),
      concat({month_marked, optional(concat({sp, any_day}))}),
  });
  // Composing with exactly four digits limits the length; the digits are still said one by one,
  // 2024 as 二零二四.
  const fst_t year4 = field("year", concat({compose(repeat(digit(), 4), year_digits), insert(year_mark)}));
  const fst_t any_year =
      field("year", concat({compose(concat({nonzero(), star(digit())}), year_digits), insert(year_mark)}));
  std::vector<fst_t> numeric;
  // The same separator must stand in both places, so "2024/05-06" is not one date. A leading
  // four-digit year means year, month, day; otherwise the day comes first.
  for (const std::string sep : {"/", "-"}) {
    numeric.push_back(concat({year4, remove(sep), sp, month, remove(sep), sp, day}));
    numeric.push_back(concat({day, remove(sep), sp, month, remove(sep), sp, any_year}));
  }
  std::vector<fst_t> english_months;
  // The month's number is its index plus one, so the table must run from January to December.
  for (std::size_t m = 0; m < t::months.size(); ++m) {
    english_months.push_back(cross(any_case_ascii(t::months[m]),
                                   accept(group_words(static_cast<unsigned>(m + 1)) + str(t::month_word.native))));
  }
  const fst_t suffix = optional(remove(one_of({"st", "nd", "rd", "th"})));
  // After a comma the year may have any length, but after a space alone it must have four digits,
  // so "May 5 24" does not take 24 as its year.
  const fst_t english = concat({field("month", unite(english_months)), remove(plus(accept(" "))), sp, day, suffix,
                                optional(unite({concat({remove(","), star(remove(" ")), sp, any_year}),
                                                concat({remove(plus(accept(" "))), sp, year4})}))});
  const fst_t decade = field("year", concat({compose(concat({nonzero(), digit(), digit(), accept("0")}), year_digits),
                                             cross("s", str(t::decade_words.native))}));
  // Written by hand because block takes one fixed list of fields, while here their number and
  // order change with the form. The text must keep to the layout block writes.
  return concat({insert("date { "), unite({marked, unite(numeric), english, decade}), insert(" }")});
}

fst_t time() {
  pairs hours, minutes;
  for (unsigned h = 0; h <= 23; ++h) {
    // Hour 0 needs its own 零 because group_words(0) is empty.
    const std::string w = (h == 0 ? digit_char(0) : group_words(h)) + str(t::hour_word.native);
    hours.emplace_back(std::to_string(h), w);
    if (h < 10) hours.emplace_back("0" + std::to_string(h), w);
  }
  for (unsigned m = 0; m <= 59; ++m) {
    // Minutes below ten take 零, so "05" and "5" both give 零五 before the minute word. "00" gives
    // the on-the-hour words instead.
    std::string w = m == 0 ? str(t::on_the_hour.native)
                           : (m < 10 ? digit_char(0) : std::string()) + group_words(m) + str(t::minute_word.native);
    minutes.emplace_back(padded(m, 2), w);
    if (m < 10) minutes.emplace_back(std::to_string(m), w);
  }
  const fst_t hour = string_map(hours), minute = string_map(minutes);
  const fst_t gap = star(remove(" "));
  const fst_t colon = concat({hour, gap, remove(":"), gap, minute});
  const fst_t marker = remove(unite({accept("点"), accept("时")}));
  // An hour with no minutes gets the on-the-hour words, as "9:00" does. The closing minute mark
  // may be missing: "9点30" and "9点30分" are said alike.
  const fst_t marked =
      concat({hour, marker,
              unite({insert(str(t::on_the_hour.native)), concat({minute, optional(remove(t::minute_word.native))})})});
  return block("time", {field("value", unite({colon, marked}))});
}

fst_t electronic() {
  const address_words w =
      native_address_words(t::address_symbols, t::address_dot, t::address_at, [](unsigned d) { return digit_char(d); });
  // The flags ask for an ASCII-only address and for exactly one "@".
  return block("electronic", {field("value", spelled_address(w, true, true))});
}

fst_t telephone() {
  pairs p;
  for (unsigned d = 0; d < 10; ++d) p.emplace_back(std::to_string(d), digit_char(d));
  const fst_t d = string_map(p);
  const fst_t sep_char = chars_of(" ()-.");
  const fst_t group = plus(d);
  // A whole run of separators becomes one pause, so "(010) 1234-5678" is said 零一零，一二三四，五六七八; the
  // opening bracket is dropped.
  const fst_t run = concat({remove(sep_char), star(remove(sep_char))});
  const fst_t groups = concat({group, star(concat({cross(run, insert("，")), group}))});
  const fst_t lead_seps = star(remove(sep_char));
  const fst_t body = unite({concat({lead_seps, groups}),
                            concat({cross("+", str(t::phone_plus.native)), star(remove(" ")), lead_seps, groups})});
  // The two acceptors are composed to demand both conditions at once, seven digits and a
  // separator, before the body reads the text. A "+" does not count as a separator, so "+12345678"
  // is not read here.
  const fst_t other = star(difference(utf8_any_char(), digit()));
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
  // Costs run from 0.100 to 0.109 in steps of 0.001. "2024-05-06" fits both date and telephone,
  // and date wins with 0.103 against 0.106. The 0.0005 added to an unmarked day is below one step,
  // so it cannot move a date behind the next class.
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
  // Starts each build from fresh pieces. The verbalizer takes nothing from the cache, so the two
  // can be built in either order.
  cache().clear();
  return runs::classifier_over(classified());
}

fst_t verbalizer() {
  // These lists must name every class and key the classifier writes, other than those of dates; a
  // block with a name or key missing here is not read by this form.
  const fst_t plain =
      runs::verbalizer_of({"cardinal", "ordinal", "decimal", "money", "measure", "time", "electronic", "telephone", "abbreviation"},
                          {"integer", "integer_part", "amount", "value", "number_part"});
  const fst_t value = value_chars();
  // Reads the entries only in the order year, month, day, and any of them may be absent.
  const fst_t date = concat({remove(" date { "), optional(entry_of("year", value)), optional(entry_of("month", value)),
                             optional(entry_of("day", value)), remove(" } ")});
  // With all three entries optional the form would also accept a date block with no fields, so
  // that one string is taken out.
  return optimize(
      unite({plain, serialized_token(compose(difference(star(utf8_any_char()), accept(" date {  } ")), date))}));
}

}  // namespace textnorm::grammar::zh
