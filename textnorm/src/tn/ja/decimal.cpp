/*
 * Reads a decimal number as its whole part, "ten" and the fraction digit by digit. A final "oku"
 * or "man" is cut off first, then grouping commas go, and the split must leave exactly two pieces;
 * the sign and the magnitude are put back around the finished words.
 */
#include "textnorm/src/tn/ja/common.h"
#include "textnorm/src/tn/ja/mod.h"

namespace textnorm::tn::ja {

using namespace detail;

std::optional<std::string> tn_ja_decimal(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (!has_digit(t)) return std::nullopt;
  if (t.empty()) return std::nullopt;
  std::string_view number = t;
  std::string_view magnitude;
  for (const std::string_view m : {"oku", "man"}) {
    if (t.size() > 2 && ends_with(t, m)) {
      const std::string_view before = trim_end(t.substr(0, t.size() - m.size()));
      if (!before.empty()) {
        number = before;
        magnitude = m;
        break;
      }
    }
  }
  const std::string ungrouped = drop_group_commas(number);
  // "1,000.5" has lost its comma and splits at the point; "1,000" has no separator left and
  // declines.
  const char separator = contains(ungrouped, '.') ? '.' : ',';
  const auto pieces = split_at(ungrouped, separator);
  if (pieces.size() != 2) return std::nullopt;
  std::string_view whole = pieces[0];
  const bool negative = !whole.empty() && whole.front() == '-';
  if (negative) whole.remove_prefix(1);
  if (!all_digits(whole) || !non_empty_digits(pieces[1])) return std::nullopt;
  // A bare ".5" has a whole part of zero.
  const auto value = whole.empty() ? std::optional<std::int64_t>(0) : parse_i64(whole);
  if (!value) return std::nullopt;
  std::string out = point_words(*value, pieces[1]);
  if (negative) out = "mainasu " + out;
  if (!magnitude.empty()) out += " " + std::string(magnitude);
  return out;
}

}  // namespace textnorm::tn::ja
