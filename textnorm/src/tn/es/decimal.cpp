/*
 * Reads a Spanish decimal number: a magnitude word is taken off the end, the rest is split at its
 * separator, the whole part is spoken as a number and the fraction digit by digit.
 */
#include "textnorm/src/tn/es/common.h"
#include "textnorm/src/tn/es/mod.h"

namespace textnorm::tn::es {

using namespace detail;

std::optional<std::string> tn_es_decimal(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (t.empty()) return std::nullopt;
  std::string_view number = t, magnitude;
  for (const std::string_view word : tables::magnitude_words) {
    if (t.size() < word.size() || !ends_with(t, word)) continue;
    const std::string_view before = trim_end(t.substr(0, t.size() - word.size()));
    if (before.empty()) continue;
    number = before;
    magnitude = word;
    break;
  }
  // A dot wins over a comma, so "1.5,2" splits at the dot and is then refused for the comma in its
  // fraction.
  const char sep = contains(number, '.') ? '.' : contains(number, ',') ? ',' : '\0';
  if (sep == '\0') return std::nullopt;
  const auto at = number.find(sep);
  std::string_view whole = number.substr(0, at);
  const std::string_view fraction = number.substr(at + 1);
  const bool negative = !whole.empty() && whole.front() == '-';
  if (negative) whole.remove_prefix(1);
  if (!all_digits(whole) || !non_empty_digits(fraction)) return std::nullopt;
  // An empty whole part counts as zero. The sign is kept apart because zero cannot carry it:
  // "-0,5" gives "menos cero coma cinco".
  std::int64_t value = 0;
  if (!whole.empty()) {
    const auto v = parse_i64(whole);
    if (!v) return std::nullopt;
    value = *v;
  }
  std::string out = (negative ? "menos " : "") + es_number_to_words(value) + " coma " + es_digits_to_words(fraction);
  if (!magnitude.empty()) out += " " + std::string(magnitude);
  return out;
}

}  // namespace textnorm::tn::es
