/*
 * Turns a written date into romaji by trying four shapes in turn: a decade, kanji marks, an
 * English month name, and year-first digits with slashes or hyphens. tn_ja_date hands the same
 * trimmed text to the readers and the first one that returns words wins; the numeric reader comes
 * last, so its refusal is the final answer. Dates with a year end in full_date, which takes
 * irregular day names from ja_day_words. Month and day are range-checked separately, with 31 as
 * the top day whatever the month.
 */
#include "textnorm/src/tn/ja/common.h"
#include "textnorm/src/tn/ja/mod.h"

namespace textnorm::tn::ja {

using namespace detail;

namespace {

// Both bounds are included. Empty text, a non-digit or a value parse_u32 cannot read gives
// nullopt, so callers need one test per number.
std::optional<std::uint32_t> in_range(std::string_view text, std::uint32_t low, std::uint32_t high) {
  if (!non_empty_digits(text)) return std::nullopt;
  const auto value = parse_u32(text);
  if (!value || *value < low || *value > high) return std::nullopt;
  return value;
}

std::string full_date(std::uint32_t year, std::uint32_t month, std::uint32_t day) {
  return ja_number_to_words(year) + " nen " + ja_month_words(month) + " " + ja_day_words(day);
}

// "1990s" passes: four digits, at least 1000, a multiple of ten. "1995s" and "0990s" decline.
std::optional<std::string> decade(std::string_view t) {
  if (t.size() != 5 || t.back() != 's' || !all_digits(t.substr(0, 4))) return std::nullopt;
  const auto value = parse_u32(t.substr(0, 4));
  if (!value || *value < 1000 || *value % 10 != 0) return std::nullopt;
  return ja_number_to_words(*value) + " nen dai";
}

// 2024年12月25日: nothing may follow the day's mark.
std::optional<std::string> kanji_date(std::string_view t) {
  const std::string_view year_mark = tables::year_word.native, month_mark = tables::month_word.native,
                         day_mark = tables::day_word.native;
  const auto y = t.find(year_mark);
  if (y == std::string_view::npos) return std::nullopt;
  const std::string_view year_text = t.substr(0, y);
  if (!non_empty_digits(year_text)) return std::nullopt;
  const auto year = parse_u32(year_text);
  // The marks take several bytes in UTF-8, so the text is cut by the mark's size, not by one.
  const std::string_view after_year = t.substr(y + year_mark.size());
  const auto m = after_year.find(month_mark);
  if (!year || m == std::string_view::npos) return std::nullopt;
  const auto month = in_range(after_year.substr(0, m), 1, 12);
  std::string_view rest = after_year.substr(m + month_mark.size());
  // The day's mark may be missing: "2024年12月25" takes the trimmed remainder as its day.
  std::string_view day_text = trim_white_space(rest);
  if (const auto d = rest.find(day_mark); d != std::string_view::npos) {
    if (!trim_white_space(rest.substr(d + day_mark.size())).empty()) return std::nullopt;
    day_text = rest.substr(0, d);
  }
  const auto day = in_range(day_text, 1, 31);
  if (!month || !day) return std::nullopt;
  return full_date(*year, *month, *day);
}

std::optional<std::string> english_month(std::string_view token) {
  const std::string lower = ascii_lower(token);
  // The views below point into lower, which must stay alive until the words are built.
  const std::string_view t = lower;
  std::uint32_t month = 0;
  std::string_view rest;
  for (std::size_t i = 0; i < tables::months.size(); ++i) {
    const std::string_view name = tables::months[i];
    if (!starts_with(t, name)) continue;
    // A name must end at a space, a comma or the end of the text, so "mayor 5" is not read as May.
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
  // A comma settles where the year starts. Without one, "march 5th 2024" splits at the space
  // because a day number is followed by exactly four digits; otherwise the rest stays one day
  // text.
  if (const auto comma = rest.find(','); comma != std::string_view::npos) {
    day_text = rest.substr(0, comma);
    year_text = rest.substr(comma + 1);
    has_year = true;
  } else if (const auto space = rest.find(' '); space != std::string_view::npos) {
    const std::string_view first = rest.substr(0, space), second = strip_trailing_marks(rest.substr(space + 1));
    if (all_digits(strip_english_day_suffixes(first)) && second.size() == 4 && all_digits(second)) {
      day_text = first;
      year_text = second;
      has_year = true;
    }
  }
  const auto day = in_range(strip_english_day_suffixes(trim_white_space(day_text)), 1, 31);
  if (!day) return std::nullopt;
  if (!has_year) return ja_month_words(month) + " " + ja_day_words(*day);
  // A year written but not in digits declines: no word is dropped.
  const std::string_view year_digits = strip_trailing_marks(trim_white_space(year_text));
  if (!non_empty_digits(year_digits)) return std::nullopt;
  const auto year = parse_u32(year_digits);
  if (!year) return std::nullopt;
  return full_date(*year, month, *day);
}

std::optional<std::string> numeric(std::string_view t) {
  char separator = '/';
  if (!contains(t, '/')) {
    if (count_of(t, '-') != 2) return std::nullopt;
    separator = '-';
  }
  const auto pieces = split_at(t, separator);
  if (pieces.size() != 3) return std::nullopt;
  // The lower bound of 32 keeps a day-first date out: "25/12/2024" would put 25 in the year's
  // place and declines.
  const auto year = in_range(pieces[0], 32, 0xFFFFFFFFu);
  const auto month = in_range(pieces[1], 1, 12);
  const auto day = in_range(pieces[2], 1, 31);
  if (!year || !month || !day) return std::nullopt;
  return full_date(*year, *month, *day);
}

}  // namespace

std::optional<std::string> tn_ja_date(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (!has_digit(t)) return std::nullopt;
  if (t.empty()) return std::nullopt;
  if (auto r = decade(t)) return r;
  if (auto r = kanji_date(t)) return r;
  if (auto r = english_month(t)) return r;
  return numeric(t);
}

}  // namespace textnorm::tn::ja
