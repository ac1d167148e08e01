/*
 * Reads a whole number, grouped or not, into romanised Japanese words, with "mainasu" before a
 * negative one.
 */
#include "textnorm/src/tn/ja/common.h"
#include "textnorm/src/tn/ja/mod.h"

namespace textnorm::tn::ja {

using namespace detail;

std::optional<std::string> tn_ja_cardinal(std::string_view token) {
  std::string_view body = trim_white_space(token);
  if (!has_digit(body)) return std::nullopt;
  if (body.empty()) return std::nullopt;
  const bool negative = body.front() == '-';
  if (negative) body.remove_prefix(1);
  if (body.empty()) return std::nullopt;
  // A point is a decimal mark, never a group mark: not a whole number.
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (is_digit(c) || c == ' ' || c == ',') continue;
    // A no-break space is two bytes in UTF-8, so its second byte is stepped over here; near the
    // end of the text compare sees fewer bytes and simply does not match.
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
  const std::string words = ja_number_to_words(*value);
  return negative ? "mainasu " + words : words;
}

}  // namespace textnorm::tn::ja
