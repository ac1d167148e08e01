/*
 * Builds vocabulary terms and converts them to and from JSON; decoding ends in the same
 * constructor as direct creation, so a threshold read from a document is clamped too and the
 * lower-cased text is derived afresh.
 */
#include "Dezerezizi/Vocabulary/CustomVocabularyTerm.h"

#include <cmath>

#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {
std::optional<float> vocabClampedSimilarity(std::optional<float> value) {
  // Absent stays distinct from a threshold of 0.
  if (!value) return std::nullopt;
  // NaN compares false with both bounds, so without its own test it would pass through and make a
  // term unequal even to itself. -0.2 gives 0, 0.6 stays.
  if (std::isnan(*value) || *value < 0) return 0.0f;
  if (*value > 1) return 1.0f;
  return value;
}
}  // namespace

// The lower-casing reads text_ because the parameter is already moved from; text_ must stay
// declared before textLowercased_, as members initialise in declaration order.
CustomVocabularyTerm::CustomVocabularyTerm(std::string text, std::optional<float> weight,
                                           std::optional<std::vector<std::string>> aliases,
                                           std::optional<std::vector<std::int64_t>> tokenIds,
                                           std::optional<std::vector<std::int64_t>> ctcTokenIds,
                                           std::optional<float> minSimilarity)
    : text_(std::move(text)),
      weight_(weight),
      aliases_(std::move(aliases)),
      tokenIds_(std::move(tokenIds)),
      ctcTokenIds_(std::move(ctcTokenIds)),
      minSimilarity_(vocabClampedSimilarity(minSimilarity)),
      textLowercased_(platform::unicode::toLower(text_)) {}

platform::json::Value CustomVocabularyTerm::toJson(const platform::json::Encoder& encoder) const {
  // These keys must match the ones fromJson reads, or a written term loses values on reading back.
  return platform::json::ObjectWriter(encoder)
      .field("text", text_)
      .optionalField("weight", weight_)
      .optionalField("aliases", aliases_)
      .optionalField("tokenIds", tokenIds_)
      .optionalField("ctcTokenIds", ctcTokenIds_)
      .optionalField("minSimilarity", minSimilarity_)
      .done();
}

CustomVocabularyTerm CustomVocabularyTerm::fromJson(const platform::json::Decoder& decoder) {
  decoder.expectObject();
  return CustomVocabularyTerm(decoder.required<std::string>("text"), decoder.optional<float>("weight"),
                              decoder.optional<std::vector<std::string>>("aliases"),
                              decoder.optional<std::vector<std::int64_t>>("tokenIds"),
                              decoder.optional<std::vector<std::int64_t>>("ctcTokenIds"),
                              decoder.optional<float>("minSimilarity"));
}

}  // namespace dezerezizi
