// A rescorer over planted CTC log-probabilities: the planted model pair for
// the spotter, the tone packs' character-level tokenizer, and a matrix that
// "speaks" texts at chosen frames (each piece two frames, a blank frame
// after it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Dezerezizi/ASR/ASRResult.h"
#include "Dezerezizi/Vocabulary/CtcKeywordSpotter.h"
#include "Dezerezizi/Vocabulary/CtcModels.h"
#include "Dezerezizi/Vocabulary/CtcTokenizer.h"
#include "Dezerezizi/Vocabulary/VocabularyRescorer.h"
#include "Dezerezizi/tests/Vocabulary/VocabularyTestSupport.h"

namespace dezerezizi::testing {

inline constexpr double plantedFrameDuration = 0.08;
inline constexpr float offClass = -50.0f;  // a class that is not spoken

inline const CtcTokenizer& toneTokenizer() {
  static const CtcTokenizer tokenizer = CtcTokenizer::load(tonePack("ctc110m"));
  return tokenizer;
}

inline std::int64_t plantedClasses() { return ctcTones().blank + 1; }

inline const CtcKeywordSpotter& plantedSpotter() {
  static const CtcKeywordSpotter spotter(CtcModels::loadDirect(plantedPair("r2-f32-btv-raw-len"),
                                                               CtcModelVariant::ctc110m),
                                         ctcTones().blank);
  return spotter;
}

inline CustomVocabularyTerm plantedTerm(const std::string& text, std::optional<std::vector<std::string>> aliases = {},
                                        std::optional<float> minSimilarity = {}) {
  return CustomVocabularyTerm(text, 10.0f, std::move(aliases), std::nullopt, toneTokenizer().encode(text),
                              minSimilarity);
}

inline VocabularyRescorer plantedRescorer(std::vector<CustomVocabularyTerm> terms,
                                          VocabularyRescorer::Config config = {}, bool withTokenizer = true) {
  CustomVocabularyContext vocabulary;
  vocabulary.terms = std::move(terms);
  return VocabularyRescorer(plantedSpotter(), std::move(vocabulary), config,
                            withTokenizer ? std::optional<CtcTokenizer>(toneTokenizer()) : std::nullopt);
}

struct PlantedSpeech {
  VocabularyRescorer::LogProbMatrix rows;

  explicit PlantedSpeech(std::int64_t frames) {
    std::vector<float> quiet(static_cast<std::size_t>(plantedClasses()), offClass);
    quiet[static_cast<std::size_t>(ctcTones().blank)] = 0.0f;
    rows.assign(static_cast<std::size_t>(frames), quiet);
  }

  // The text's pieces (with the word mark) from `frame` on; the frame after.
  std::int64_t say(std::int64_t frame, const std::string& text) {
    for (const std::int64_t piece : toneTokenizer().encode(text)) {
      for (int i = 0; i < 2; ++i) {
        auto& row = rows.at(static_cast<std::size_t>(frame++));
        std::fill(row.begin(), row.end(), offClass);
        row[static_cast<std::size_t>(piece)] = 0.0f;
      }
      ++frame;  // a blank between pieces
    }
    return frame;
  }
};

// One token per word, "▁" + text, at the given frames.
struct PlantedWord {
  std::string text;
  std::int64_t startFrame = 0;
  std::int64_t endFrame = 0;
  float confidence = 0.9f;
};

inline std::vector<TokenTiming> plantedTokens(const std::vector<PlantedWord>& words) {
  std::vector<TokenTiming> tokens;
  for (const auto& w : words) {
    tokens.push_back({"\u2581" + w.text, 0, static_cast<double>(w.startFrame) * plantedFrameDuration,
                      static_cast<double>(w.endFrame) * plantedFrameDuration, w.confidence});
  }
  return tokens;
}

inline std::string plantedText(const std::vector<PlantedWord>& words) {
  std::string text;
  for (const auto& w : words) text += (text.empty() ? "" : " ") + w.text;
  return text;
}

// Speaks each word's own text over its frames, unless `spoken` says
// otherwise for it (by index).
inline PlantedSpeech speakWords(std::int64_t frames, const std::vector<PlantedWord>& words,
                                const std::map<std::size_t, std::string>& spoken = {}) {
  PlantedSpeech speech(frames);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto found = spoken.find(i);
    if (found != spoken.end() && found->second.empty()) continue;
    speech.say(words[i].startFrame, found != spoken.end() ? found->second : words[i].text);
  }
  return speech;
}

}  // namespace dezerezizi::testing
