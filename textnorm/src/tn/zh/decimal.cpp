/*
 * Reads a number with exactly one point as an integer, "dian" and the digits of the fraction. A
 * trailing "yi" or "wan" is cut off first and said again at the end, so "3.5 wan" keeps its
 * magnitude as a word and is not multiplied out. A minus sign becomes a leading "fu".
 */
#include "textnorm/src/tn/zh/common.h"
#include "textnorm/src/tn/zh/mod.h"

namespace textnorm::tn::zh {

using namespace detail;

std::optional<std::string> tn_zh_decimal(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (!has_digit(t)) return std::nullopt;
  if (t.empty()) return std::nullopt;
  std::string_view number = t;
  std::string_view magnitude;
  for (const std::string_view m : {"yi", "wan"}) {
    if (t.size() >= m.size() && ends_with(t, m)) {
      const std::string_view before = trim_end(t.substr(0, t.size() - m.size()));
      if (!before.empty()) {
        number = before;
        magnitude = m;
      }
      break;
    }
  }
  const auto pieces = split_at(number, '.');
  if (pieces.size() != 2) return std::nullopt;
  std::string_view whole = pieces[0];
  const std::string_view fraction = pieces[1];
  const bool negative = !whole.empty() && whole.front() == '-';
  if (negative) whole.remove_prefix(1);
  if (!non_empty_digits(fraction)) return std::nullopt;
  // The integer part may be grouped with commas ("1,234.5" is 1234.5).
  const auto digits = grouped_integer(whole);
  if (!digits || !all_digits(*digits)) return std::nullopt;
  // An empty integer part counts as zero, so ".5" reads like "0.5"; a value that parse_i64 refuses
  // declines the token.
  const auto value = digits->empty() ? std::optional<std::int64_t>(0) : parse_i64(*digits);
  if (!value) return std::nullopt;
  std::string out = point_words(*value, fraction);
  if (negative) out = "fu " + out;
  if (!magnitude.empty()) out += " " + std::string(magnitude);
  return out;
}

}  // namespace textnorm::tn::zh
