// A custom vocabulary as its JSON document holds it: the terms and the
// optional thresholds, before the loader sanitises the terms and fills in
// the defaults.
#pragma once

#include <optional>
#include <vector>

#include "Dezerezizi/Vocabulary/CustomVocabularyTerm.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi {

struct CustomVocabularyConfig {
  std::optional<float> alpha;
  std::vector<CustomVocabularyTerm> terms;
  std::optional<float> minCtcScore;
  std::optional<float> minSimilarity;
  std::optional<float> minCombinedConfidence;
  std::optional<int> minTermLength;

  bool operator==(const CustomVocabularyConfig&) const = default;

  // "terms" is required; absent thresholds are left out when written.
  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  static CustomVocabularyConfig fromJson(const platform::json::Decoder& decoder);
};

}  // namespace dezerezizi
