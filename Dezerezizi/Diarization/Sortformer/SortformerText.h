// Fixed-point numbers in log lines, whatever the process locale.
#pragma once

#include <charconv>
#include <string>

namespace dezerezizi::sortformer {

inline std::string fixed(double value, int digits) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
  return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string("nan");
}

}  // namespace dezerezizi::sortformer
