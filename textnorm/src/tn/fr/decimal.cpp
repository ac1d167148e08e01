/*
 * Reads a decimal number as French words, with "virgule" for the mark and, if the token ends in
 * one, a magnitude word repeated after the fraction. The magnitude is cut off first, so the checks
 * that follow see only the number.
 */
#include "textnorm/src/tn/fr/common.h"
#include "textnorm/src/tn/fr/mod.h"

namespace textnorm::tn::fr {

using namespace detail;

std::optional<std::string> tn_fr_decimal(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (t.empty()) return std::nullopt;
  std::string_view number = t, magnitude;
  for (const std::string_view word : tables::decimal_magnitudes) {
    if (word == "milliards" && t.size() <= 8) continue;
    if (!ends_with(t, word)) continue;
    const std::string_view before = trim_end(t.substr(0, t.size() - word.size()));
    // A magnitude word alone has no number to go with and isn't split off.
    if (before.empty()) continue;
    number = before;
    magnitude = word;
    break;
  }
  char sep = '\0';
  // With both marks present the dot is chosen and the comma then fails a digit test, so "1,234.5"
  // and "1.234,5" are both declined.
  if (contains(number, ',') && !contains(number, '.')) {
    sep = ',';
  } else if (contains(number, '.')) {
    sep = '.';
  } else {
    return std::nullopt;
  }
  const auto at = number.find(sep);
  std::string_view whole = number.substr(0, at);
  const std::string_view fraction = number.substr(at + 1);
  // The sign is kept apart from the value, since zero can't carry it: "-0,5" has to start with
  // "moins".
  const bool negative = !whole.empty() && whole.front() == '-';
  if (negative) whole.remove_prefix(1);
  if (!all_digits(whole) || !non_empty_digits(fraction)) return std::nullopt;
  std::int64_t value = 0;
  if (!whole.empty()) {
    const auto v = parse_i64(whole);
    if (!v) return std::nullopt;
    value = *v;
  }
  std::string out =
      (negative ? "moins " : "") + fr_number_to_words(value) + " virgule " + fr_digits_to_words(fraction);
  if (!magnitude.empty()) out += " " + std::string(magnitude);
  return out;
}

}  // namespace textnorm::tn::fr
