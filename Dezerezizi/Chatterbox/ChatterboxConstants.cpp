/*
 * Builds the two language-code sets on their first call and returns references to them, so callers
 * share one sorted, immutable set of each without copying it.
 */
#include "Dezerezizi/Chatterbox/ChatterboxConstants.h"

namespace dezerezizi {

const std::set<std::string>& ChatterboxConstants::supportedLanguages() {
  static const std::set<std::string> codes = {"ar", "da", "de", "el", "en", "es", "fi", "fr", "hi",
                                              "it", "ms", "nl", "no", "pl", "pt", "sv", "sw", "tr"};
  return codes;
}

const std::set<std::string>& ChatterboxConstants::pendingLanguages() {
  static const std::set<std::string> codes = {"zh", "ja", "he", "ko", "ru"};
  return codes;
}

}  // namespace dezerezizi
