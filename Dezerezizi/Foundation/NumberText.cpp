#include "Dezerezizi/Foundation/NumberText.h"

#include <charconv>
#include <cmath>

namespace dezerezizi::diarization {

namespace {
template <class T>
std::string shortest(T value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, end);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}
}  // namespace

std::string decimalText(double value) { return shortest(value); }
std::string decimalText(float value) { return shortest(value); }

std::string fixedText(double value, int digits) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[512];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
  if (ec != std::errc()) return "inf";
  return std::string(buffer, end);
}

}  // namespace dezerezizi::diarization
