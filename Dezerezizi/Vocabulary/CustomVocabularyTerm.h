// One entry of a custom vocabulary: the spelling the transcript should show,
// its boost weight, other spellings, token ids and a similarity threshold.
// The lower-cased text is made at construction and a given threshold is
// kept within 0 ... 1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi {

class CustomVocabularyTerm {
 public:
  // minSimilarity below 0 (or NaN) becomes 0, above 1 becomes 1.
  explicit CustomVocabularyTerm(std::string text, std::optional<float> weight = std::nullopt,
                                std::optional<std::vector<std::string>> aliases = std::nullopt,
                                std::optional<std::vector<std::int64_t>> tokenIds = std::nullopt,
                                std::optional<std::vector<std::int64_t>> ctcTokenIds = std::nullopt,
                                std::optional<float> minSimilarity = std::nullopt);

  const std::string& text() const noexcept { return text_; }
  const std::optional<float>& weight() const noexcept { return weight_; }
  const std::optional<std::vector<std::string>>& aliases() const noexcept { return aliases_; }
  const std::optional<std::vector<std::int64_t>>& tokenIds() const noexcept { return tokenIds_; }
  // Ids in the CTC model's vocabulary.
  const std::optional<std::vector<std::int64_t>>& ctcTokenIds() const noexcept { return ctcTokenIds_; }
  const std::optional<float>& minSimilarity() const noexcept { return minSimilarity_; }
  // Unicode default lower-casing, the same under every locale.
  const std::string& textLowercased() const noexcept { return textLowercased_; }

  bool operator==(const CustomVocabularyTerm&) const = default;

  // Keys "text", "weight", "aliases", "tokenIds", "ctcTokenIds",
  // "minSimilarity"; absent values are left out, the lower-cased text is
  // never written.
  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  static CustomVocabularyTerm fromJson(const platform::json::Decoder& decoder);

 private:
  std::string text_;
  std::optional<float> weight_;
  std::optional<std::vector<std::string>> aliases_;
  std::optional<std::vector<std::int64_t>> tokenIds_;
  std::optional<std::vector<std::int64_t>> ctcTokenIds_;
  std::optional<float> minSimilarity_;
  std::string textLowercased_;
};

}  // namespace dezerezizi
