/*
 * Reads Hindi dates written as a decade, with an English month name, or as three numbers.
 * tn_hi_date tries the shapes in turn, and each helper declines what does not fit so that the next
 * can look at it. Days and months are range-checked before day_month turns them into words,
 * because the month is used directly as a table index. A year, where there is one, is added after
 * the day and month.
 */
#include "textnorm/src/tn/hi/common.h"
#include "textnorm/src/tn/hi/mod.h"

namespace textnorm::tn::hi {

using namespace detail;

namespace {

std::optional<std::uint32_t> in_range(std::string_view text, std::uint32_t low, std::uint32_t high) {
  // parse_u32 would accept a leading "+", so the digits are checked first.
  if (!non_empty_digits(text)) return std::nullopt;
  const auto value = parse_u32(text);
  if (!value || *value < low || *value > high) return std::nullopt;
  return value;
}

// The month must be 1 to 12; nothing is checked here, and 0 would index outside the table.
std::string_view month_name(std::uint32_t month) { return tables::months[month - 1].hindi.spoken; }

std::optional<std::uint32_t> english_month(std::string_view word) {
  for (std::size_t i = 0; i < tables::months.size(); ++i) {
    // The comparison is exact, so day_first lower-cases its text before calling. The result counts
    // from 1.
    if (tables::months[i].english == word) return static_cast<std::uint32_t>(i + 1);
  }
  return std::nullopt;
}

std::string day_month(std::uint32_t day, std::uint32_t month) {
  return hi_number_to_words(day) + " " + std::string(month_name(month));
}

std::optional<std::string> decade(std::string_view t) {
  // Exactly four digits and a lower-case "s": "1990s" passes, while "1995s" fails below because it
  // is not a multiple of ten.
  if (t.size() != 5 || t.back() != 's' || !all_digits(t.substr(0, 4))) return std::nullopt;
  const auto value = parse_u32(t.substr(0, 4));
  if (!value || *value < 1000 || *value % 10 != 0) return std::nullopt;
  return hi_number_to_words(*value) + " ka dashak";
}

// 25 December 2024: a third word must be the year, and nothing may follow.
std::optional<std::string> day_first(std::string_view t) {
  // The words below are views into this string, so it has to live until the function returns.
  const std::string lower = ascii_lower(t);
  const auto words = itn::split_white_space(lower);
  if (words.size() < 2 || words.size() > 3) return std::nullopt;
  const auto day = in_range(strip_english_day_suffixes(words[0]), 1, 31);
  std::string_view month_word = words[1];
  while (!month_word.empty() && month_word.back() == ',') month_word.remove_suffix(1);
  const auto month = english_month(month_word);
  if (!day || !month) return std::nullopt;
  if (words.size() == 2) return day_month(*day, *month);
  const std::string_view year = strip_trailing_marks(words[2]);
  if (year.size() != 4 || !all_digits(year)) return std::nullopt;
  // Four digits always fit in 32 bits, so the parse cannot fail here.
  return day_month(*day, *month) + " " + hi_number_to_words(*parse_u32(year));
}

std::optional<std::string> month_first(std::string_view token) {
  const std::string lower = ascii_lower(token);
  const std::string_view t = lower;
  std::uint32_t month = 0;
  std::string_view rest;
  for (std::size_t i = 0; i < tables::months.size(); ++i) {
    const std::string_view name = tables::months[i].english;
    if (!starts_with(t, name)) continue;
    // The name must end at a space, a comma or the end of the text; otherwise "mayor 5" would be
    // taken for May.
    if (t.size() > name.size() && t[name.size()] != ' ' && t[name.size()] != ',') continue;
    month = static_cast<std::uint32_t>(i + 1);
    rest = t.substr(name.size());
    break;
  }
  if (month == 0) return std::nullopt;
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == ',')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::string_view day_text = rest, year_text;
  bool has_year = false;
  // "december 25, 2024" leaves "25, 2024", which splits at the comma into the day "25" and the
  // year " 2024"; trimming comes later.
  if (const auto comma = rest.find(','); comma != std::string_view::npos) {
    day_text = rest.substr(0, comma);
    year_text = rest.substr(comma + 1);
    has_year = true;
  } else if (const auto space = rest.find(' '); space != std::string_view::npos) {
    const std::string_view first = rest.substr(0, space), second = strip_trailing_marks(rest.substr(space + 1));
    // Without a comma the second part is taken as a year only if it has four digits. If not,
    // day_text keeps the whole remainder, and in_range then refuses it because of the space.
    if (all_digits(strip_english_day_suffixes(first)) && second.size() == 4 && all_digits(second)) {
      day_text = first;
      year_text = second;
      has_year = true;
    }
  }
  const auto day = in_range(strip_english_day_suffixes(trim_white_space(day_text)), 1, 31);
  if (!day) return std::nullopt;
  if (!has_year) return day_month(*day, month);
  // A year written but not in digits declines: no word is dropped.
  const std::string_view year_digits = strip_trailing_marks(trim_white_space(year_text));
  // Also declines a comma with nothing after it, as in "december 25,".
  if (!non_empty_digits(year_digits)) return std::nullopt;
  const auto year = parse_u32(year_digits);
  if (!year) return std::nullopt;
  return day_month(*day, month) + " " + hi_number_to_words(*year);
}

std::optional<std::string> numeric(std::string_view t) {
  char separator = '/';
  if (!contains(t, '/')) {
    // Dashes must number exactly two; with slashes the count of pieces below does the same work.
    if (count_of(t, '-') != 2) return std::nullopt;
    separator = '-';
  }
  const auto pieces = split_at(t, separator);
  if (pieces.size() != 3) return std::nullopt;
  // The order is day, month, year: "25/12/2024" is read, and "12/25/2024" declines because 25 is
  // no month.
  const auto day = in_range(pieces[0], 1, 31);
  const auto month = in_range(pieces[1], 1, 12);
  // The limits cover the whole 32-bit range, so this checks just for digits and overflow.
  const auto year = in_range(pieces[2], 0, 0xFFFFFFFFu);
  if (!day || !month || !year) return std::nullopt;
  return day_month(*day, *month) + " " + hi_number_to_words(*year);
}

}  // namespace

std::optional<std::string> tn_hi_date(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (!has_digit(t)) return std::nullopt;
  if (t.empty()) return std::nullopt;
  // The narrow shapes come first; numeric is last, and its refusal is the refusal of the whole
  // class.
  if (auto r = decade(t)) return r;
  if (auto r = day_first(t)) return r;
  if (auto r = month_first(t)) return r;
  return numeric(t);
}

}  // namespace textnorm::tn::hi
