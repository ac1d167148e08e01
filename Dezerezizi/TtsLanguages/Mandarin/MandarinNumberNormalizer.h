// Digits in Mandarin synthesis text become Chinese number words: dates,
// clock times, money in four currencies, percentages, fractions, decimals
// and integers, by fourteen rewrite rules in a fixed order. Years read digit
// by digit; 2 is always 二; the fourth group's unit is 兆.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dezerezizi {

struct MandarinNumberNormalizer {
  // Never fails; text without digits comes back unchanged.
  static std::string normalize(std::string_view text);

  // Character by character: digits 0 to 9 (any script) as digit words, "-"
  // as 负, "." as 点; everything else dropped.
  static std::string readDigits(std::string_view text);
  // The Chinese reading; 10^16 and above digit by digit.
  static std::string readInteger(std::int64_t value);
  // One four-digit group, 1 to 9999; a leading 10 to 19 reads 十 alone.
  static std::string readGroup(int value, bool leading);
  // A signed 64-bit decimal in ASCII digits read as an integer; any other
  // text unchanged.
  static std::string readIntegerText(std::string_view text);
  // Digits with an optional decimal point; trailing zeros of the fraction
  // are not read.
  static std::string readDecimal(std::string_view text);
};

}  // namespace dezerezizi
