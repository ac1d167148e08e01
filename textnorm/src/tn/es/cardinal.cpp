/*
 * Reads a Spanish whole number by checking its characters, gathering the digits without their
 * separators and speaking the value, with "menos" in front for a minus sign.
 */
#include "textnorm/src/tn/es/common.h"
#include "textnorm/src/tn/es/mod.h"

namespace textnorm::tn::es {

using namespace detail;

std::optional<std::string> tn_es_cardinal(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (t.empty()) return std::nullopt;
  const bool negative = t.front() == '-';
  const std::string_view body = negative ? t.substr(1) : t;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (is_digit(c) || c == ' ' || c == ',' || c == '.') continue;
    // A no-break space takes two bytes in UTF-8; the extra step skips the second, which would
    // otherwise refuse the token.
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
  const std::string w = es_number_to_words(*value);
  return negative ? "menos " + w : w;
}

}  // namespace textnorm::tn::es
