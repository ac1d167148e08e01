/*
 * Floors and clamps the seconds, then appends each field as digits.
 */
#include "Tirlow/ProjectWindow/TimeText.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace tirlow {
namespace {

constexpr double kLargest = 1'000'000'000;

void append(std::string& text, std::int64_t value, bool twoDigits) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  if (twoDigits && end - digits < 2) text += '0';
  text.append(digits, end);
}

}  // namespace

// With 3725.9 the whole part is 3725: 1:02:05 with hours, 62:05 without, since minutes then run
// past 59. Infinity reads 0 and is not capped.
std::string timeText(double seconds, bool hours) {
  // Clamped while still a double: no conversion of an out-of-range value.
  double whole = std::isfinite(seconds) ? std::floor(std::min(seconds, kLargest)) : 0;
  // Floor takes -0.5 to -1, so small negatives end here too.
  if (whole < 0) whole = 0;
  const auto s = static_cast<std::int64_t>(whole);
  std::string text;
  if (hours) {
    append(text, s / 3600, false);
    text += ':';
    append(text, (s % 3600) / 60, true);
  } else {
    append(text, s / 60, false);
  }
  text += ':';
  append(text, s % 60, true);
  return text;
}

}  // namespace tirlow
