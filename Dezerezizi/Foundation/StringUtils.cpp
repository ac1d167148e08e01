#include "Dezerezizi/Foundation/StringUtils.h"

#include <charconv>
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
  // from_chars takes a "-" but no "+"; after either sign only digits follow.
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  const std::string_view digits = !plus && !text.empty() && text.front() == '-' ? text.substr(1) : text;
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::size_t StringUtils::levenshteinDistance(std::string_view a, std::string_view b) {
  return levenshteinDistance(comparableCharacters(a), comparableCharacters(b));
}

}  // namespace dezerezizi
