/*
 * Reads dates in several written shapes as French words. tn_fr_date tries a decade, a day with a
 * French month, an English month-first date and a numeric date, and the first reader that accepts
 * the token decides. Each checks its own shape and declines with nullopt, so the next one can try.
 * The three that read full dates build their answer from the same day, month and year helpers.
 */
#include "textnorm/src/tn/fr/common.h"
#include "textnorm/src/tn/fr/mod.h"

namespace textnorm::tn::fr {

using namespace detail;

namespace {

// Only the first of the month has a word of its own; the other days are cardinals.
std::string fr_day_words(std::uint32_t day) {
  return day == 1 ? fold_to_ascii(tables::first_day) : fr_number_to_words(day);
}

// Leading zeros are accepted, so "05" is day 5.
std::optional<std::uint32_t> fr_day(std::string_view digits) {
  if (!non_empty_digits(digits)) return std::nullopt;
  const auto d = parse_u32(digits);
  if (!d || *d < 1 || *d > 31) return std::nullopt;
  return d;
}

// Needs m from 1 to 12, as nothing is checked here; callers establish it first. The reference is
// to the shared word table and stays valid.
const std::string& fr_month_name(std::uint32_t m) { return words().months[m - 1]; }

std::optional<std::string> fr_decade(std::string_view t) {
  if (t.size() != 5 || t[4] != 's' || !all_digits(t.substr(0, 4))) return std::nullopt;
  const auto y = parse_u32(t.substr(0, 4));
  // Takes "1980s" but declines "1985s", which is no round decade, and "0990s", which is below
  // 1000.
  if (!y || *y <= 999 || *y % 10 != 0) return std::nullopt;
  return fold_to_ascii(tables::decades) + " " + fr_number_to_words(*y);
}

std::optional<std::string> day_and_french_month(std::string_view t) {
  const std::string lower = itn::to_lower(t);
  const auto w = itn::split_white_space(lower);
  if (w.size() < 2 || w.size() > 3) return std::nullopt;
  std::string_view d = strip_repeated(w[0], "er");
  // "eme" has to go before "e": taking the single letter first would turn "2eme" into "2em", which
  // is no number.
  d = strip_repeated(d, "eme");
  d = strip_repeated(d, "e");
  const auto day = fr_day(d);
  if (!day) return std::nullopt;
  std::optional<std::uint32_t> month;
  for (std::size_t m = 0; m < words().months.size(); ++m) {
    if (words().months[m] == w[1]) month = static_cast<std::uint32_t>(m + 1);
  }
  if (!month) return std::nullopt;
  std::string out = fr_day_words(*day) + " " + fr_month_name(*month);
  if (w.size() == 2) return out;
  const std::string_view year = strip_trailing_marks(w[2]);
  if (year.size() != 4 || !all_digits(year)) return std::nullopt;
  // Four digits always fit, so the parse result is used without a test.
  return out + " " + fr_year_words(*parse_u32(year));
}

std::optional<std::string> fr_english_month_first(std::string_view t) {
  const std::string lower = itn::to_lower(t);
  std::optional<std::uint32_t> month;
  std::string_view rest;
  for (std::size_t m = 0; m < tables::english_months.size(); ++m) {
    const std::string_view name = tables::english_months[m];
    // The name must end at a space, a comma or the end of the text, or "mayor" would pass for May.
    if (starts_with(lower, name) &&
        (lower.size() == name.size() || lower[name.size()] == ' ' || lower[name.size()] == ',')) {
      month = static_cast<std::uint32_t>(m + 1);
      // A view into lower, as are the pieces cut from it below, so lower has to outlive them all.
      rest = std::string_view(lower).substr(name.size());
      break;
    }
  }
  if (!month) return std::nullopt;
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == ',')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::string_view day_text = rest, year_text;
  bool has_year = false;
  // After a comma everything is taken as the year, so "may 5," has an empty one and is declined at
  // the end. Without a comma, the text is split only when a day is followed by exactly four
  // digits, as in "may 5 2024"; otherwise all of it has to be the day.
  if (const auto comma = rest.find(','); comma != std::string_view::npos) {
    day_text = rest.substr(0, comma);
    year_text = trim_white_space(rest.substr(comma + 1));
    has_year = true;
  } else if (const auto space = rest.find(' '); space != std::string_view::npos) {
    const std::string_view p1 = rest.substr(0, space), p2 = strip_trailing_marks(rest.substr(space + 1));
    if (all_digits(strip_english_day_suffixes(p1)) && p2.size() == 4 && all_digits(p2)) {
      day_text = p1;
      year_text = p2;
      has_year = true;
    }
  }
  const auto day = fr_day(strip_english_day_suffixes(trim_white_space(day_text)));
  if (!day) return std::nullopt;
  std::string out = fr_day_words(*day) + " " + fr_month_name(*month);
  if (!has_year) return out;
  const std::string_view y = strip_trailing_marks(trim_white_space(year_text));
  if (!non_empty_digits(y)) return std::nullopt;
  const auto year = parse_u32(y);
  if (!year) return std::nullopt;
  return out + " " + fr_year_words(*year);
}

// The day comes first: "15/01/2024" is read, while "2024-01-15" and "12/25/2024" fail the range
// checks. Hyphens count only when there are exactly two.
std::optional<std::string> fr_numeric(std::string_view t) {
  char sep = '\0';
  if (contains(t, '/')) {
    sep = '/';
  } else if (count_of(t, '-') == 2) {
    sep = '-';
  } else {
    return std::nullopt;
  }
  const auto first = t.find(sep);
  const auto second = t.find(sep, first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  // The last piece runs to the end, so a further separator, as in "1/2/3/4", makes it fail the
  // digit test.
  const std::string_view pieces[3] = {t.substr(0, first), t.substr(first + 1, second - first - 1),
                                      t.substr(second + 1)};
  std::uint32_t v[3];
  for (std::size_t i = 0; i < 3; ++i) {
    if (!non_empty_digits(pieces[i])) return std::nullopt;
    const auto p = parse_u32(pieces[i]);
    if (!p) return std::nullopt;
    v[i] = *p;
  }
  if (v[0] < 1 || v[0] > 31 || v[1] < 1 || v[1] > 12) return std::nullopt;
  return fr_day_words(v[0]) + " " + fr_month_name(v[1]) + " " + fr_year_words(v[2]);
}

}  // namespace

std::optional<std::string> tn_fr_date(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (t.empty()) return std::nullopt;
  if (auto r = fr_decade(t)) return r;
  if (auto r = day_and_french_month(t)) return r;
  if (auto r = fr_english_month_first(t)) return r;
  return fr_numeric(t);
}

}  // namespace textnorm::tn::fr
