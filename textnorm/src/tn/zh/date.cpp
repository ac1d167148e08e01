/*
 * Turns one date token into pinyin words, or returns nullopt. The entry point trims the token and
 * tries the readers in a fixed order, and the first that succeeds wins: a decade, a text with the
 * Chinese year or month mark, an English month name, then three numbers split by slashes or
 * hyphens. A reader that declines leaves nothing behind, so the next starts again from the trimmed
 * token. Whatever the written order, the words come out as year, month, day, and a day is held to
 * 1 to 31 in any month.
 */
#include <vector>

#include "textnorm/src/tn/zh/common.h"
#include "textnorm/src/tn/zh/mod.h"

namespace textnorm::tn::zh {

using namespace detail;

namespace {

std::string year_words(std::string_view digits) { return zh_digits_to_words(digits) + " nian"; }
std::string month_words(std::uint32_t m) { return zh_number_to_words(m) + " yue"; }
std::string day_words(std::uint32_t d) { return zh_number_to_words(d) + " ri"; }

// Takes four digits and a final "s". The lower bound of 1000 rejects a leading zero and the
// remainder test rejects a year inside a decade, so "1990s" passes and "1995s" declines.
std::optional<std::string> decade(std::string_view t) {
  if (t.size() != 5 || t.back() != 's' || !all_digits(t.substr(0, 4))) return std::nullopt;
  const auto value = parse_u32(t.substr(0, 4));
  if (!value || *value < 1000 || *value % 10 != 0) return std::nullopt;
  return zh_digits_to_words(t.substr(0, 4)) + " nian dai";
}

// 2024年5月5日: a part that is written must read whole (an empty one is
// left out), and nothing may follow the day's mark.
std::optional<std::uint32_t> in_range(std::string_view text, std::uint32_t high) {
  // The digit test comes first, so a sign or an inner space declines before parsing; zero fails
  // the lower bound.
  if (!non_empty_digits(text)) return std::nullopt;
  const auto value = parse_u32(text);
  if (!value || *value < 1 || *value > high) return std::nullopt;
  return value;
}

// Reads from left to right: each mark found closes the part before it, and `rest` moves past the
// mark. "2024年5月" stops after the month with an empty day, and "2024年5日" goes from the year
// straight to the day.
std::optional<std::string> with_marks(std::string_view t) {
  const std::string_view year_mark = tables::year_word.native, month_mark = tables::month_word.native;
  std::vector<std::string> parts;
  std::string_view rest = t;
  if (const auto y = t.find(year_mark); y != std::string_view::npos) {
    const std::string_view year = t.substr(0, y);
    if (!non_empty_digits(year)) return std::nullopt;
    parts.push_back(year_words(year));
    rest = t.substr(y + year_mark.size());
  }
  if (const auto m = rest.find(month_mark); m != std::string_view::npos) {
    const std::string_view month = trim_white_space(rest.substr(0, m));
    if (!month.empty()) {
      const auto value = in_range(month, 12);
      if (!value) return std::nullopt;
      parts.push_back(month_words(*value));
    }
    rest = rest.substr(m + month_mark.size());
  } else if (parts.empty()) {
    return std::nullopt;
  }
  // Without a day mark the whole remainder is the day, so "5月5" reads like "5月5日". The loop below
  // narrows it when a mark is there.
  std::string_view day = trim_white_space(rest);
  for (const std::string_view mark : {std::string_view("日"), std::string_view("号")}) {
    const auto d = rest.find(mark);
    if (d == std::string_view::npos) continue;
    if (!trim_white_space(rest.substr(d + mark.size())).empty()) return std::nullopt;
    day = trim_white_space(rest.substr(0, d));
    break;
  }
  if (!day.empty()) {
    const auto value = in_range(day, 31);
    if (!value) return std::nullopt;
    parts.push_back(day_words(*value));
  }
  if (parts.empty()) return std::nullopt;
  return itn::join_words(parts, " ");
}

// The views below point into `lower`, which must therefore outlive them; the result is built from
// new strings.
std::optional<std::string> english_month(std::string_view token) {
  const std::string lower = ascii_lower(token);
  const std::string_view t = lower;
  std::uint32_t month = 0;
  std::string_view rest;
  for (std::size_t i = 0; i < tables::months.size(); ++i) {
    const std::string_view name = tables::months[i];
    if (!starts_with(t, name)) continue;
    // The name has to end at a space, a comma or the end of the text, so "mayor 5" is not taken
    // for May.
    if (t.size() > name.size() && t[name.size()] != ' ' && t[name.size()] != ',') continue;
    month = static_cast<std::uint32_t>(i + 1);
    rest = t.substr(name.size());
    break;
  }
  if (month == 0) return std::nullopt;
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == ',')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::string_view day = rest, year;
  bool has_year = false;
  // A comma after the day promises a year: "may 5, 2024" splits into "5" and "2024", while "may
  // 5," has an empty year and declines further down.
  if (const auto comma = rest.find(','); comma != std::string_view::npos) {
    day = rest.substr(0, comma);
    year = trim_white_space(rest.substr(comma + 1));
    has_year = true;
  } else {
    const auto pieces = itn::split_white_space(rest);
    if (pieces.size() == 2 && non_empty_digits(strip_english_day_suffixes(pieces[0]))) {
      const std::string_view y = strip_trailing_marks(pieces[1]);
      // With no comma, a second word is a year only when it has four digits, as in "may 5 2024".
      // Otherwise `day` still holds both words and fails its digit test.
      if (y.size() == 4 && all_digits(y)) {
        day = pieces[0];
        year = y;
        has_year = true;
      }
    }
  }
  day = strip_english_day_suffixes(trim_white_space(day));
  if (!non_empty_digits(day)) return std::nullopt;
  const auto day_value = parse_u32(day);
  if (!day_value || *day_value < 1 || *day_value > 31) return std::nullopt;
  std::vector<std::string> parts;
  if (has_year) {
    // A year written but not in digits declines: no word is dropped.
    year = strip_trailing_marks(trim_white_space(year));
    if (!non_empty_digits(year)) return std::nullopt;
    parts.push_back(year_words(year));
  }
  parts.push_back(month_words(month));
  parts.push_back(day_words(*day_value));
  return itn::join_words(parts, " ");
}

// A slash anywhere decides the separator; hyphens are considered only without one, and only when
// there are exactly two.
std::optional<std::string> numeric(std::string_view t) {
  char separator = '/';
  if (!contains(t, '/')) {
    if (count_of(t, '-') != 2) return std::nullopt;
    separator = '-';
  }
  const auto pieces = split_at(t, separator);
  if (pieces.size() != 3) return std::nullopt;
  for (const auto p : pieces) {
    if (!non_empty_digits(p)) return std::nullopt;
  }
  // The length of the first piece sets the order. "2024/5/6" is year, month, day; "5/6/2024" is
  // day, month, year, so it reads as the fifth of June, and "12/25/2024" declines because 25 is no
  // month.
  const bool year_first = pieces[0].size() == 4;
  const std::string_view year = year_first ? pieces[0] : pieces[2];
  const std::string_view day = year_first ? pieces[2] : pieces[0];
  const auto y = parse_u32(year), m = parse_u32(pieces[1]), d = parse_u32(day);
  if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1 || *d > 31) return std::nullopt;
  return year_words(std::to_string(*y)) + " " + month_words(*m) + " " + day_words(*d);
}

}  // namespace

std::optional<std::string> tn_zh_date(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (!has_digit(t)) return std::nullopt;
  if (t.empty()) return std::nullopt;
  if (auto r = decade(t)) return r;
  if (contains(t, tables::year_word.native) || contains(t, tables::month_word.native)) {
    if (auto r = with_marks(t)) return r;
  }
  if (auto r = english_month(t)) return r;
  return numeric(t);
}

}  // namespace textnorm::tn::zh
