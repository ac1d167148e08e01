/*
 * Writes and reads the vocabulary document field by field; both directions spell the same keys, so
 * renaming one means changing both.
 */
#include "Dezerezizi/Vocabulary/CustomVocabularyConfig.h"

namespace dezerezizi {

platform::json::Value CustomVocabularyConfig::toJson(const platform::json::Encoder& encoder) const {
  return platform::json::ObjectWriter(encoder)
      .optionalField("alpha", alpha)
      .field("terms", terms)
      .optionalField("minCtcScore", minCtcScore)
      .optionalField("minSimilarity", minSimilarity)
      .optionalField("minCombinedConfidence", minCombinedConfidence)
      .optionalField("minTermLength", minTermLength)
      .done();
}

CustomVocabularyConfig CustomVocabularyConfig::fromJson(const platform::json::Decoder& decoder) {
  decoder.expectObject();
  CustomVocabularyConfig config;
  config.alpha = decoder.optional<float>("alpha");
  // The one field that must be present. Absent thresholds stay empty rather than zero, which lets
  // CustomVocabularyContext::loadJSON tell "not given" from an explicit 0 and fill in its default.
  config.terms = decoder.required<std::vector<CustomVocabularyTerm>>("terms");
  config.minCtcScore = decoder.optional<float>("minCtcScore");
  config.minSimilarity = decoder.optional<float>("minSimilarity");
  config.minCombinedConfidence = decoder.optional<float>("minCombinedConfidence");
  config.minTermLength = decoder.optional<int>("minTermLength");
  return config;
}

}  // namespace dezerezizi
