// Puts the terms of a custom vocabulary into Canary's text afterwards: the
// CTC keyword spotter hears them in the same audio, and each term heard
// with enough confidence that the text lacks replaces the most similar run
// of words, or is inserted where its time falls among the words. A value:
// boosts may run at once on copies.
//
//   auto booster = CanaryKeywordBooster::load(-4.0f, 0.5f, true, -2.0f);
//   auto result = booster.boost(canary.transcribe(samples), samples, vocabulary);
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Dezerezizi/Vocabulary/CtcKeywordSpotter.h"
#include "Dezerezizi/Vocabulary/CtcTokenizer.h"
#include "Dezerezizi/Vocabulary/CustomVocabularyContext.h"

namespace dezerezizi {

namespace canary {

// The edit distance of texts (as character keys) to one fixed text, as
// StringUtils::levenshteinDistance counts it: bit-parallel, one machine word
// per character of the other text, for a fixed text of up to 64 characters
// (longer ones take the table).
class EditDistanceTo {
 public:
  explicit EditDistanceTo(std::span<const std::uint64_t> fixed);
  std::size_t operator()(std::span<const std::uint64_t> text) const;

 private:
  std::vector<std::uint64_t> fixed_;
  // The distinct characters of the fixed text and where each stands in it.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> positions_;
};

}  // namespace canary

struct CanaryKeywordBooster {
  struct Result {
    std::string text;
    // The best detection's term text of every term heard at minScore or
    // more, in ascending order.
    std::vector<std::string> detected;
    // The terms that changed the text, in the order they did.
    std::vector<std::string> applied;
    bool operator==(const Result&) const = default;
  };

  // The best detection of one lower-cased term text.
  struct Candidate {
    CustomVocabularyTerm term;
    float score = 0;
    double startTime = 0;
  };

  CtcKeywordSpotter spotter;
  CtcTokenizer tokenizer;
  float minScore;
  float minSimilarity;
  float maxSimilarity;
  bool insertOnMiss;
  float insertScoreFloor;

  // The 110M CTC models and tokenizer from their default folder, as they
  // are there (nothing is downloaded), the spotter with blank id 1024 and
  // its defaults, maxSimilarity 0.97. Load errors come through unchanged.
  static CanaryKeywordBooster load(float minScore, float minSimilarity, bool insertOnMiss, float insertScoreFloor);

  // Spotter errors come through unchanged.
  Result boost(std::string_view text, std::span<const float> audio, const CustomVocabularyContext& vocabulary) const;
  // What boost does with the spotter's detections over `sampleCount`
  // samples.
  Result apply(std::string_view text, const std::vector<CtcKeywordSpotter::KeywordDetection>& detections,
               std::size_t sampleCount) const;

  // Every term without CTC token ids given the tokenizer's, with the
  // leading word mark.
  CustomVocabularyContext prepareVocabulary(const CustomVocabularyContext& vocabulary) const;
  // Lower-cased, every Unicode punctuation character removed.
  static std::string normalizeForMatch(std::string_view text);
  // More words first, then the higher score.
  static bool candidateOrder(const Candidate& a, const Candidate& b);
};

}  // namespace dezerezizi
