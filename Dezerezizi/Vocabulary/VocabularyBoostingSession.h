// Binds a custom vocabulary to a CTC keyword spotter and a rescorer, and
// applies them to one decoded chunk at a time: the chunk's audio is scored
// once by the CTC model, the term-centric pass replaces words where the
// audio favours a term, and the terms the spotter heard are listed. An
// immutable value; `apply` never throws.
//
//   auto session = VocabularyBoostingSession::create(vocabulary, ctcModels, std::nullopt,
//                                                    VocabularyBoostingSession::Thresholds{});
//   if (auto output = session.apply(result.text, *result.tokenTimings, samples)) result.text = output->text;
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Vocabulary/ContextBiasingConstants.h"
#include "Dezerezizi/Vocabulary/CtcKeywordSpotter.h"
#include "Dezerezizi/Vocabulary/CtcModels.h"
#include "Dezerezizi/Vocabulary/CustomVocabularyContext.h"
#include "Dezerezizi/Vocabulary/VocabularyRescorer.h"

namespace dezerezizi {

struct TokenTiming;

struct VocabularyBoostingSession {
  struct Thresholds {
    std::optional<float> cbw;            // none: the vocabulary size's default
    std::optional<float> minSimilarity;  // none: the vocabulary size's default
    double marginSeconds = 0.5;
    float detectionMinScore = -6.5f;
    bool operator==(const Thresholds&) const = default;
  };

  // The preset of the unified recognisers: fixed rescue similarities, the
  // confident-word gate off; read from the environment once per process.
  static const VocabularyRescorer::Config& engineDefaultRescorerConfig();

  // Tokenises the terms without CTC token ids (dropping those that give
  // none) and makes the spotter and the rescorer. Tokenizer errors
  // propagate.
  static VocabularyBoostingSession create(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                          std::optional<VocabularyRescorer::Config> config, Thresholds thresholds);

  // Nothing when there was nothing to do or report, or the CTC scoring
  // failed (logged).
  std::optional<VocabularyRescorer::RescoreOutput> apply(const std::string& text,
                                                         const std::vector<TokenTiming>& tokenTimings,
                                                         std::span<const float> audioSamples) const;
  bool hasLexicalCandidates(const std::string& text, const std::vector<TokenTiming>& tokenTimings) const;

  // The texts of the terms detected at `minScore` or above, by start time,
  // each term (by its lower-cased text) once, as first detected.
  static std::vector<std::string> detectedTermTexts(std::vector<CtcKeywordSpotter::KeywordDetection> detections,
                                                    float minScore);

  // The minimum similarity `apply` uses.
  float effectiveMinSimilarity() const;

  AppLogger logger;
  CustomVocabularyContext vocabulary;
  Thresholds thresholds;
  CtcKeywordSpotter spotter;
  VocabularyRescorer rescorer;
  ContextBiasingConstants::VocabSizeConfig vocabSizeConfig;
};

}  // namespace dezerezizi
