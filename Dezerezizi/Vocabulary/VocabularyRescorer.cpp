#include "Dezerezizi/Vocabulary/VocabularyRescorer.h"

namespace dezerezizi {

platform::json::Value VocabularyRescorer::RescoringResult::toJson(const platform::json::Encoder& encoder) const {
  return platform::json::ObjectWriter(encoder)
      .field("originalWord", originalWord)
      .field("originalScore", originalScore)
      .optionalField("replacementWord", replacementWord)
      .optionalField("replacementScore", replacementScore)
      .field("shouldReplace", shouldReplace)
      .field("reason", reason)
      .done();
}

VocabularyRescorer::RescoringResult VocabularyRescorer::RescoringResult::fromJson(
    const platform::json::Decoder& decoder) {
  RescoringResult result;
  result.originalWord = decoder.required<std::string>("originalWord");
  result.originalScore = decoder.required<float>("originalScore");
  result.replacementWord = decoder.optional<std::string>("replacementWord");
  result.replacementScore = decoder.optional<float>("replacementScore");
  result.shouldReplace = decoder.required<bool>("shouldReplace");
  result.reason = decoder.required<std::string>("reason");
  return result;
}

}  // namespace dezerezizi
