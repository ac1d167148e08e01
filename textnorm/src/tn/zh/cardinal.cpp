#include "textnorm/src/tn/zh/common.h"
#include "textnorm/src/tn/zh/mod.h"

namespace textnorm::tn::zh {

using namespace detail;

std::optional<std::string> tn_zh_cardinal(std::string_view token) {
  std::string_view body = trim_white_space(token);
  if (!has_digit(body)) return std::nullopt;
  if (body.empty()) return std::nullopt;
  const bool negative = body.front() == '-';
  if (negative) body.remove_prefix(1);
  if (body.empty()) return std::nullopt;
  // A point is a decimal mark here, never a group mark: the decimal class
  // reads it, and what it declines is not a whole number.
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (is_digit(c) || c == ' ' || c == ',') continue;
    if (body.compare(i, 2, "\xC2\xA0") == 0) {
      ++i;
      continue;
    }
    return std::nullopt;
  }
  const std::string digits = digits_of(body);
  if (digits.empty() || !split_leading_number(body)) return std::nullopt;
  const auto value = parse_i64(digits);
  if (!value) return std::nullopt;
  const std::string words = zh_number_to_words(*value);
  return negative ? "fu " + words : words;
}

}  // namespace textnorm::tn::zh
