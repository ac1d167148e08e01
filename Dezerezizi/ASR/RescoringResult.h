// One word the vocabulary rescorer looked at and its decision; results carry
// it, so it lies below the rescorer (coded in Vocabulary/VocabularyRescorer.cpp).
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi {

struct RescoringResult {
  std::string originalWord;
  float originalScore = 0;
  std::optional<std::string> replacementWord;
  std::optional<float> replacementScore;
  bool shouldReplace = false;
  std::string reason;

  bool operator==(const RescoringResult&) const = default;
  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  static RescoringResult fromJson(const platform::json::Decoder& decoder);
};

}  // namespace dezerezizi
