/*
 * Reads a number with a decimal comma, an optional leading minus and an optional scale word such
 * as "millionen". The scale word is cut off first, then the rest must split at exactly one comma,
 * so whole numbers are declined here. Group periods are not removed: "1.234,5" fails the digit
 * check.
 */
#include "textnorm/src/tn/de/common.h"
#include "textnorm/src/tn/de/mod.h"

namespace textnorm::tn::de {

using namespace detail;

std::optional<std::string> tn_de_decimal(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (t.empty()) return std::nullopt;
  std::string_view number = t, scale;
  for (const std::string_view word : tables::scale_words) {
    if (!ends_with(t, word)) continue;
    const std::string_view before = trim_end(t.substr(0, t.size() - word.size()));
    // A scale word with no number before it is not cut off; the token then fails for want of a
    // comma.
    if (before.empty()) continue;
    number = before;
    scale = word;
    break;
  }
  const auto pieces = split_at(number, ',');
  if (pieces.size() != 2) return std::nullopt;
  std::string_view whole = pieces[0];
  // The sign is kept apart from the value because "-0,5" has the whole part 0, which could not
  // carry a minus.
  const bool negative = !whole.empty() && whole.front() == '-';
  if (negative) whole.remove_prefix(1);
  // The whole part may be empty, and ",5" is read with "null" before "komma"; the part after the
  // comma may not.
  if (!all_digits(whole) || !non_empty_digits(pieces[1])) return std::nullopt;
  std::int64_t value = 0;
  if (!whole.empty()) {
    const auto v = parse_i64(whole);
    if (!v) return std::nullopt;
    value = *v;
  }
  std::string out = (negative ? "minus " : "") + de_number_to_words(value) + " komma " + de_digits_to_words(pieces[1]);
  if (!scale.empty()) out += " " + std::string(scale);
  return out;
}

}  // namespace textnorm::tn::de
