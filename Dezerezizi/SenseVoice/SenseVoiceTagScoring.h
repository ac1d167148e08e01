// Probabilities of the language, emotion and event tags the SenseVoice
// encoder writes in its first output frames: a softmax over the candidate
// tags of each kind that the vocabulary holds, best first.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Dezerezizi/Paraformer/ParaformerModels.h"
#include "platform/ml/Arrays/MultiArray.h"

namespace dezerezizi {

struct SenseVoiceTagScore {
  std::string tag;  // bare name, as "en", "HAPPY", "Speech"
  float probability = 0;
  bool operator==(const SenseVoiceTagScore&) const = default;
};

struct SenseVoiceTagScores {
  std::vector<SenseVoiceTagScore> language;  // output frame 0
  std::vector<SenseVoiceTagScore> emotion;   // output frame 1
  std::vector<SenseVoiceTagScore> event;     // output frame 2
  bool operator==(const SenseVoiceTagScores&) const = default;
  static const SenseVoiceTagScores& empty();
};

struct SenseVoiceTagScoring {
  SenseVoiceTagScoring() = delete;

  struct Candidate {
    std::int64_t id = 0;
    std::string tag;
    bool operator==(const Candidate&) const = default;
  };
  struct Candidates {
    std::vector<Candidate> language;
    std::vector<Candidate> emotion;
    std::vector<Candidate> event;
    bool operator==(const Candidates&) const = default;
  };

  static const std::vector<std::string>& emotionTags();
  static const std::vector<std::string>& eventTags();

  // Every lower-case tag without "itn" is a language (by ascending id);
  // emotions and events in their lists' order.
  static Candidates makeCandidates(const TokenVocabulary& vocabulary);
  // Candidates outside the row or with a non-finite logit take no part.
  static std::vector<SenseVoiceTagScore> score(std::span<const float> row, const std::vector<Candidate>& candidates);
  // Frames 0, 1 and 2 of the logits; empty scores below three frames.
  static SenseVoiceTagScores scorePrompt(const platform::ml::MultiArray& logits, const Candidates& candidates);
};

}  // namespace dezerezizi
