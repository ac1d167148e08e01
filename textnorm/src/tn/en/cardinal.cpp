/*
 * Reads whole numbers, with an optional minus and optional commas between groups of three. A
 * character scan admits digits and commas, then the shape decides between a reading digit by digit
 * and a number in words. Values that do not fit 128 unsigned bits give no result.
 */
#include "textnorm/src/tn/en/common.h"
#include "textnorm/src/tn/en/mod.h"

namespace textnorm::tn::en {

using namespace detail;

std::optional<std::string> tn_en_cardinal(std::string_view token) {
  std::string_view t = trim_white_space(token);
  if (t.empty()) return std::nullopt;
  const bool negative = t.front() == '-';
  if (negative) t.remove_prefix(1);
  bool has_digit = false, has_comma = false;
  for (const char c : t) {
    if (is_digit(c)) {
      has_digit = true;
    } else if (c == ',') {
      has_comma = true;
    } else {
      return std::nullopt;
    }
  }
  if (!has_digit) return std::nullopt;
  std::string digits;
  if (has_comma) {
    const auto groups = split_at(t, ',');
    // The first group has one to three digits and the others exactly three: "12,345" passes,
    // "1234,567" and "12,34" do not.
    if (groups.front().empty() || groups.front().size() > 3) return std::nullopt;
    for (std::size_t i = 1; i < groups.size(); ++i) {
      if (groups[i].size() != 3) return std::nullopt;
    }
    digits = remove_char(t, ',');
  } else {
    // Unsigned text without commas is spelled out when it has a leading zero or five or more
    // digits: "007" and "12345" go digit by digit, while "1234", "12,345" and "-12345" are read as
    // numbers. A lone "0" is a number.
    if (!negative && t.size() >= 2 && (t.front() == '0' || t.size() >= 5)) return en_digits_to_words(t);
    digits = std::string(t);
  }
  const auto value = parse_u128(digits);
  if (!value) return std::nullopt;
  const std::string words = en_unsigned_to_words(*value);
  return negative ? "minus " + words : words;
}

}  // namespace textnorm::tn::en
