#include "Dezerezizi/Foundation/StringUtils.h"

#include <limits>
#include <string>

#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {
std::vector<std::string> comparableCharacters(std::string_view text) {
  auto clusters = platform::unicode::graphemeClusters(text);
  for (auto& cluster : clusters) cluster = platform::unicode::normalizeNfc(cluster);
  return clusters;
}
}  // namespace

std::optional<std::int64_t> StringUtils::parseSignedDecimal(std::string_view text) noexcept {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number, whose range holds the lowest value.
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value < (lowest + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == lowest) return std::nullopt;
    return -value;
  }
  return value;
}

std::size_t StringUtils::levenshteinDistance(std::string_view a, std::string_view b) {
  return levenshteinDistance(comparableCharacters(a), comparableCharacters(b));
}

}  // namespace dezerezizi
