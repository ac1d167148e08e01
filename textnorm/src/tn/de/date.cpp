/*
 * Turns one date token into German words by trying four written shapes in a fixed order: a decade,
 * a day with a German month word, an English month name first, and three numbers with a separator.
 * A reader that does not recognise its shape returns nothing, which passes the token on to the
 * next. The three full-date readers give the same form, an ordinal day in "er", the month and then
 * the year as a plain number, so "3. maerz 2024" and "3.3.2024" both become "dritter maerz
 * zweitausendvierundzwanzig".
 */
#include "textnorm/src/tn/de/common.h"
#include "textnorm/src/tn/de/mod.h"

namespace textnorm::tn::de {

using namespace detail;

namespace {

// Takes exactly four digits and a lower-case "s". "1990s" gives "die eintausend
// neunhundertneunziger jahre": the "er" is glued to the last number word. Years below 1000 or not
// ending in 0 are declined.
std::optional<std::string> decade(std::string_view t) {
  if (t.size() != 5 || t[4] != 's' || !all_digits(t.substr(0, 4))) return std::nullopt;
  const auto v = parse_u32(t.substr(0, 4));
  if (!v || *v < 1000 || *v % 10 != 0) return std::nullopt;
  return "die " + de_number_to_words(*v) + "er jahre";
}

// Compares with the folded month names exactly, so the word must already be lower-case and in
// ASCII spelling: "maerz" gives 3, "märz" gives nothing.
std::optional<std::uint32_t> german_month(std::string_view word) {
  const auto& months = words().months;
  for (std::size_t m = 0; m < months.size(); ++m) {
    if (months[m] == word) return static_cast<std::uint32_t>(m + 1);
  }
  return std::nullopt;
}

// The month counts from 1 and the index is not checked, so callers must pass 1 to 12.
const std::string& month_name(std::uint32_t m) { return words().months[m - 1]; }

std::optional<std::string> day_and_month_word(std::string_view t) {
  const std::string lower = itn::to_lower(t);
  const auto w = itn::split_white_space(lower);
  if (w.size() < 2 || w.size() > 3) return std::nullopt;
  // Two characters at least, so that a lone "." never counts as a day.
  if (w[0].size() < 2 || w[0].back() != '.') return std::nullopt;
  const std::string_view day_digits = w[0].substr(0, w[0].size() - 1);
  if (!all_digits(day_digits)) return std::nullopt;
  const auto day = parse_u32(day_digits);
  if (!day || *day < 1 || *day > 31) return std::nullopt;
  const auto month = german_month(w[1]);
  if (!month) return std::nullopt;
  std::string out = de_date_ordinal_to_words(*day) + " " + month_name(*month);
  if (w.size() == 2) return out;
  const std::string_view year = strip_trailing_marks(w[2]);
  // A third word that is not a four-digit year declines the whole token; it is not dropped to save
  // the day and month.
  if (year.size() != 4 || !all_digits(year)) return std::nullopt;
  // The parse result is used unchecked because four digits always fit in 32 bits.
  return out + " " + de_number_to_words(*parse_u32(year));
}

std::optional<std::string> english_month_first(std::string_view t) {
  const std::string lower = itn::to_lower(t);
  std::optional<std::uint32_t> month;
  std::string_view rest;
  for (std::size_t m = 0; m < tables::english_months.size(); ++m) {
    const std::string_view name = tables::english_months[m];
    // The name must be followed by a space or comma. This keeps "may" from matching inside "mayor"
    // and declines a month standing alone.
    if (lower.size() > name.size() && starts_with(lower, name) &&
        (lower[name.size()] == ' ' || lower[name.size()] == ',')) {
      month = static_cast<std::uint32_t>(m + 1);
      rest = std::string_view(lower).substr(name.size());
      break;
    }
  }
  if (!month) return std::nullopt;
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == ',')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::string_view day_text = rest, year_text;
  bool has_year = false;
  // With a comma, what follows it is the year and has to be digits: "may 5, 99" is read with the
  // year 99, while "may 5," is declined.
  if (const auto comma = rest.find(','); comma != std::string_view::npos) {
    day_text = trim_white_space(rest.substr(0, comma));
    year_text = trim_white_space(rest.substr(comma + 1));
    has_year = true;
  } else {
    const auto pieces = split_at(rest, ' ');
    // Without a comma, the second piece is a year only if it has four digits. In "march 5 24" the
    // day text stays "5 24", which fails the digit check further down, so the token is declined.
    if (pieces.size() == 2 && all_digits(strip_english_day_suffixes(pieces[0]))) {
      const std::string_view y = strip_trailing_marks(pieces[1]);
      if (y.size() == 4 && all_digits(y)) {
        day_text = pieces[0];
        year_text = pieces[1];
        has_year = true;
      }
    }
  }
  const std::string_view day_digits = strip_english_day_suffixes(trim_white_space(day_text));
  if (!non_empty_digits(day_digits)) return std::nullopt;
  const auto day = parse_u32(day_digits);
  if (!day || *day < 1 || *day > 31) return std::nullopt;
  std::string out = de_date_ordinal_to_words(*day) + " " + month_name(*month);
  if (!has_year) return out;
  const std::string_view year_digits = strip_trailing_marks(trim_white_space(year_text));
  if (!non_empty_digits(year_digits)) return std::nullopt;
  const auto year = parse_u32(year_digits);
  if (!year) return std::nullopt;
  return out + " " + de_number_to_words(*year);
}

// The day comes first whatever the separator: "05/03/2024" is the fifth of March, and "2024-03-05"
// is declined because 2024 is no day.
std::optional<std::string> numeric(std::string_view t) {
  char sep = '\0';
  if (count_of(t, '.') == 2) {
    sep = '.';
  } else if (contains(t, '/')) {
    // One slash is enough to choose this separator; the count of three pieces below still refuses
    // "5/3".
    sep = '/';
  } else if (count_of(t, '-') == 2) {
    sep = '-';
  } else {
    return std::nullopt;
  }
  const auto pieces = split_at(t, sep);
  if (pieces.size() != 3) return std::nullopt;
  std::uint32_t v[3];
  for (std::size_t i = 0; i < 3; ++i) {
    if (!non_empty_digits(pieces[i])) return std::nullopt;
    const auto p = parse_u32(pieces[i]);
    if (!p) return std::nullopt;
    v[i] = *p;
  }
  if (v[0] < 1 || v[0] > 31 || v[1] < 1 || v[1] > 12) return std::nullopt;
  return de_date_ordinal_to_words(v[0]) + " " + month_name(v[1]) + " " + de_number_to_words(v[2]);
}

}  // namespace

std::optional<std::string> tn_de_date(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (t.empty()) return std::nullopt;
  if (auto r = decade(t)) return r;
  if (auto r = day_and_month_word(t)) return r;
  if (auto r = english_month_first(t)) return r;
  return numeric(t);
}

}  // namespace textnorm::tn::de
