/*
 * Reads English dates: decades, a day with a month, numeric dates, quarters, years with AD or BC,
 * and bare years. The entry point trims the token and tries one reader after another, and the
 * first result wins, so their order matters. The readers share the helpers that turn a checked
 * day, month or year into words, and each returns nothing when its form does not fit.
 */
#include "textnorm/src/tn/en/common.h"
#include "textnorm/src/tn/en/mod.h"

#include <algorithm>
#include <vector>

namespace textnorm::tn::en {

using namespace detail;

namespace {

// The day must be at least 1 and within the table, since 0 would wrap to a huge index; callers
// check before they ask. The quarter reader uses it too, for 1 to 4.
std::string_view day_ordinal(std::uint32_t day) { return tables::day_ordinals[day - 1]; }

std::optional<std::string_view> month_of_number(std::uint32_t m) {
  if (m < 1 || m > 12) return std::nullopt;
  return tables::months[m - 1];
}

// Takes years of two or four digits. "05" is read digit by digit so that the zero is heard, "95"
// as a plain number, and four digits as a year; these always fit 32 bits, hence the parse result
// is used untested.
std::optional<std::string> year_text_to_words(std::string_view t) {
  if (!non_empty_digits(t)) return std::nullopt;
  if (t.size() == 2) {
    if (t.front() == '0') return en_digits_to_words(t);
    return en_number_to_words((t[0] - '0') * 10 + (t[1] - '0'));
  }
  if (t.size() == 4) return en_year_to_words(*parse_u32(t));
  return std::nullopt;
}

std::optional<std::string_view> decade_plural(std::string_view word) {
  static const word_map plurals = make_map(tables::decade_plurals);
  return lookup(plurals, word);
}

std::optional<std::string> date_month_words(std::string_view text) {
  std::string spaced(text);
  // Commas and hyphens count as spaces, so "May-5-2012" and "May 5, 2012" split alike. The words
  // are views into spaced.
  std::replace(spaced.begin(), spaced.end(), ',', ' ');
  std::replace(spaced.begin(), spaced.end(), '-', ' ');
  const auto words = itn::split_white_space(spaced);
  if (words.size() != 2 && words.size() != 3) return std::nullopt;
  std::optional<std::string> year;
  if (words.size() == 3) {
    std::string_view y = words[2];
    while (!y.empty() && y.back() == '.') y.remove_suffix(1);
    if (y.size() != 4 || !all_digits(y)) return std::nullopt;
    year = en_year_to_words(*parse_u32(y));
  }
  std::string date;
  // The first word decides the order: a month name gives "may fifth", otherwise a day must come
  // first and gives "the fifth of may".
  if (const auto month = en_month_name(words[0])) {
    const auto day = en_day_number(words[1]);
    if (!day) return std::nullopt;
    date = *month + " " + std::string(day_ordinal(*day));
  } else {
    const auto day = en_day_number(words[0]);
    const auto month2 = en_month_name(words[1]);
    if (!day || !month2) return std::nullopt;
    date = "the " + std::string(day_ordinal(*day)) + " of " + *month2;
  }
  if (!year) return date;
  // The original text is searched because spaced no longer has its commas; a comma anywhere in it
  // puts one before the year.
  return date + (text.find(',') != std::string_view::npos ? ", " : " ") + *year;
}

std::optional<std::string> decade(std::string_view t) {
  std::string text(t);
  // Drops the space in "1990 s", so it continues as "1990s".
  if (text.size() >= 2 && ends_with(text, " s")) text.erase(text.size() - 2, 1);
  if (text.size() <= 1 || text.back() != 's') return std::nullopt;
  text.pop_back();
  if (!text.empty() && text.front() == '\'') text.erase(0, 1);
  if (!non_empty_digits(text)) return std::nullopt;
  const auto value = *parse_u32(text);
  if (text.size() == 2) {
    if (value % 10 != 0) return std::nullopt;
    const auto plural = decade_plural(en_number_to_words(value));
    if (!plural) return std::nullopt;
    return std::string(*plural);
  }
  if (text.size() == 4) {
    if (value < 1000 || value % 10 != 0) return std::nullopt;
    const std::string year = en_year_to_words(value);
    const auto space = year.rfind(' ');
    // Only the last word takes the plural: 1980 is "nineteen eighty", so "eighty" becomes
    // "eighties" and "nineteen " is put back in front.
    const std::string last = space == std::string::npos ? year : year.substr(space + 1);
    const auto plural = decade_plural(last);
    if (!plural) return std::nullopt;
    return (space == std::string::npos ? std::string() : year.substr(0, space + 1)) + std::string(*plural);
  }
  return std::nullopt;
}

std::optional<std::string> numeric_date(std::string_view t) {
  char sep = 0;
  // The separator must occur exactly twice, which guarantees the three parts taken below.
  for (const char c : {'/', '-', '.'}) {
    if (std::count(t.begin(), t.end(), c) == 2) {
      sep = c;
      break;
    }
  }
  if (sep == 0) return std::nullopt;
  const auto parts = split_at(t, sep);
  const std::string_view a = parts[0], b = parts[1], c = parts[2];
  if (const auto month = en_month_name(a)) {
    const auto day = en_day_number(b);
    const auto year = year_text_to_words(c);
    if (!day || !year) return std::nullopt;
    return *month + " " + std::string(day_ordinal(*day)) + " " + *year;
  }
  // Four characters in front mean year, month, day: "2012-05-03" is read as May 3.
  if (a.size() == 4) {
    const auto year = parse_u32(a);
    const auto month = parse_u32(b);
    const auto day = en_day_number(c);
    if (!year || !month || *month < 1 || *month > 12 || !day) return std::nullopt;
    return std::string(*month_of_number(*month)) + " " + std::string(day_ordinal(*day)) + " " +
           en_year_to_words(*year);
  }
  const auto year = year_text_to_words(c);
  const auto x = parse_u32(a);
  const auto y = parse_u32(b);
  if (!year || !x || !y) return std::nullopt;
  // A first number of 13 or more cannot be a month, so "25/12/2012" is read day first. Anything
  // else is month first: "05/06/2012" is May 6.
  if (*x >= 13 && *y >= 1) {
    if (*x > 31 || *y > 12) return std::nullopt;
    return "the " + std::string(day_ordinal(*x)) + " of " + std::string(*month_of_number(*y)) + " " + *year;
  }
  if (*x < 1 || *x > 12 || *y < 1 || *y > 31) return std::nullopt;
  return std::string(*month_of_number(*x)) + " " + std::string(day_ordinal(*y)) + " " + *year;
}

std::optional<std::string> quarter(std::string_view t) {
  const auto q = t.find_first_of("Qq");
  if (q == std::string_view::npos) return std::nullopt;
  // The quarter number stands before the letter and the year after it, as in "3Q2011" or "3 Q 11".
  const auto number = parse_u32(trim_white_space(t.substr(0, q)));
  const std::string_view year = trim_white_space(t.substr(q + 1));
  if (!number || *number < 1 || *number > 4) return std::nullopt;
  if ((year.size() != 2 && year.size() != 4) || !all_digits(year)) return std::nullopt;
  return "the " + std::string(day_ordinal(*number)) + " quarter of " + en_year_to_words(*parse_u32(year));
}

std::optional<std::string> era(std::string_view t) {
  const auto space = t.rfind(' ');
  if (space == std::string_view::npos) return std::nullopt;
  // Upper-casing and dropping the dots lets "b.c." and "BC" match the same word; "44 B.C." ends in
  // " BC".
  const std::string word = remove_char(ascii_upper(trim_white_space(t.substr(space + 1))), '.');
  if (word != "AD" && word != "BC") return std::nullopt;
  const std::string_view number = trim_white_space(t.substr(0, space));
  if (!non_empty_digits(number)) return std::nullopt;
  const auto value = parse_u32(number);
  if (!value) return std::nullopt;
  return en_year_to_words(*value) + " " + word;
}

}  // namespace

std::optional<std::string> tn_en_date(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (t.empty()) return std::nullopt;
  // Decades go first, and the looser four-digit rule at the end sees only what every other reader
  // declined.
  if (auto r = decade(t)) return r;
  if (starts_with(t, "the ")) {
    // After a leading "the", only the day-first reading is accepted; it brings its own "the", so
    // the word is not doubled.
    if (auto r = date_month_words(t.substr(4)); r && starts_with(*r, "the ")) return r;
  }
  if (auto r = date_month_words(t)) return r;
  if (auto r = numeric_date(t)) return r;
  if (auto r = quarter(t)) return r;
  if (auto r = era(t)) return r;
  if (t.size() == 4 && all_digits(t)) {
    const std::uint32_t y = *parse_u32(t);
    // A bare number counts as a year from 1000 to 2099 unless it is a full hundred: "1995" is
    // read, "1900" is left alone.
    if (y >= 1000 && y <= 2099 && y % 100 != 0) return en_year_to_words(y);
  }
  return std::nullopt;
}

}  // namespace textnorm::tn::en
