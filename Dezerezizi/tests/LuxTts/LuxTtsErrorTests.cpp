/*
 * Fixes what callers see of LuxTtsError and LuxTtsSynthesisResult: message texts, kinds, payloads,
 * equality and default values. The errors are built through their static factories and the
 * messages compared whole, so any rewording fails here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Dezerezizi/LuxTts/LuxTtsError.h"
#include "Dezerezizi/LuxTts/LuxTtsSynthesisResult.h"

namespace dezerezizi {
namespace {

TEST(LuxTtsError, EveryCaseHasItsDescription) {
  // One row per factory. Nothing here walks the Kind enum, so a new kind needs its row added by
  // hand.
  struct ErrorCase {
    LuxTtsError error;
    LuxTtsError::Kind kind;
    std::string description;
  };
  // The degenerate row has 40 frames for 57 tokens, about 0.7 frames each and so below the one
  // frame per token that its message names.
  const std::vector<ErrorCase> cases = {
      {LuxTtsError::downloadFailed("no network"), LuxTtsError::Kind::downloadFailed,
       "LuxTTS model download failed: no network"},
      {LuxTtsError::modelFileNotFound("gpu/TextEncoder.mlmodelc"), LuxTtsError::Kind::modelFileNotFound,
       "LuxTTS model file not found: gpu/TextEncoder.mlmodelc"},
      {LuxTtsError::corruptedModel("vocoder/Vocoder282.mlmodelc", "bad graph"), LuxTtsError::Kind::corruptedModel,
       "LuxTTS model vocoder/Vocoder282.mlmodelc failed to load: bad graph"},
      {LuxTtsError::tokenizerFailed("lexicon is not UTF-8"), LuxTtsError::Kind::tokenizerFailed,
       "LuxTTS tokenizer failure: lexicon is not UTF-8"},
      {LuxTtsError::invalidPromptAudio("empty"), LuxTtsError::Kind::invalidPromptAudio,
       "LuxTTS prompt audio invalid: empty"},
      {LuxTtsError::inputTooLong("600 > 512"), LuxTtsError::Kind::inputTooLong,
       "LuxTTS input exceeds the fixed CoreML shape bucket: 600 > 512"},
      {LuxTtsError::degenerateDuration(40, 57), LuxTtsError::Kind::degenerateDuration,
       "LuxTTS duration estimate is degenerate: features length 40 < token count 57 yields < 1 frame per token, "
       "which would collapse every frame onto the pad slot (prompt too short or too many tokens)"},
      {LuxTtsError::inferenceFailed("FmDecoder step 2", "NaN"), LuxTtsError::Kind::inferenceFailed,
       "LuxTTS inference failed at FmDecoder step 2: NaN"},
      {LuxTtsError::notInitialized(), LuxTtsError::Kind::notInitialized,
       "LuxTTS is not initialized. Call initialize() first."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.description;
    EXPECT_EQ(c.error.localizedDescription(), c.description);
    // Both accessors must give the same text, so it does not matter which one a caller logs.
    EXPECT_EQ(std::string(c.error.what()), c.description);
  }
}

TEST(LuxTtsError, KeepsItsPayload) {
  const auto corrupted = LuxTtsError::corruptedModel("a.mlmodelc", "why");
  // text() holds the factory's first string, here the file, and underlying() the second, the
  // cause.
  EXPECT_EQ(corrupted.text(), "a.mlmodelc");
  EXPECT_EQ(corrupted.underlying(), "why");
  const auto degenerate = LuxTtsError::degenerateDuration(3, 9);
  EXPECT_EQ(degenerate.featuresLength(), 3);
  EXPECT_EQ(degenerate.tokensCount(), 9);
  // Equality covers the payload as well as the kind: another stage name or a token count that is
  // off by one makes two errors differ.
  EXPECT_EQ(LuxTtsError::inferenceFailed("Vocoder555", "x"), LuxTtsError::inferenceFailed("Vocoder555", "x"));
  EXPECT_FALSE(LuxTtsError::inferenceFailed("Vocoder555", "x") == LuxTtsError::inferenceFailed("Vocoder282", "x"));
  EXPECT_FALSE(LuxTtsError::degenerateDuration(3, 9) == LuxTtsError::degenerateDuration(3, 8));
}

TEST(LuxTtsSynthesisResult, StartsEmptyAt48kHz) {
  const LuxTtsSynthesisResult result;
  EXPECT_TRUE(result.samples.empty());
  EXPECT_EQ(result.sampleRate, 48000);
  EXPECT_EQ(result.promptFrames, 0);
  EXPECT_EQ(result.generatedFrames, 0);
  EXPECT_EQ(result.featuresLength, 0);
  EXPECT_EQ(result.redraws, 0);
  EXPECT_EQ(result.residualPauses, 0);
  // The copy differs in one counter alone, which shows that this field takes part in the
  // comparison.
  LuxTtsSynthesisResult other = result;
  other.residualPauses = 1;
  EXPECT_FALSE(other == result);
}

}  // namespace
}  // namespace dezerezizi
