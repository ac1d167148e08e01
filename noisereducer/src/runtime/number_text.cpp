#include "noisereducer/src/runtime/number_text.h"

#include <charconv>
#include <cmath>

namespace noisereducer {

namespace {

std::string special(float value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

}  // namespace

std::string float_text(float value) {
  if (!std::isfinite(value)) return special(value);
  char buffer[64];
  const auto [end, status] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (status != std::errc()) return "?";
  return std::string(buffer, end);
}

std::string fixed_text(float value, int decimals, int width) {
  std::string text;
  if (!std::isfinite(value)) {
    text = special(value);
  } else {
    char buffer[64];
    const auto [end, status] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    text = status == std::errc() ? std::string(buffer, end) : "?";
  }
  if (static_cast<int>(text.size()) < width) text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
  return text;
}

}  // namespace noisereducer
