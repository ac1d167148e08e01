#include "Dezerezizi/Foundation/StringUtils.h"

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

std::size_t StringUtils::levenshteinDistance(std::string_view a, std::string_view b) {
  return levenshteinDistance(comparableCharacters(a), comparableCharacters(b));
}

}  // namespace dezerezizi
