// The rescorer's tunables, its boost taper and its records' raw values and
// JSON form.
#include <gtest/gtest.h>

#include <cmath>

#include "Dezerezizi/Vocabulary/VocabularyRescorer.h"
#include "Dezerezizi/tests/Vocabulary/RescorerTestSupport.h"
#include "platform/foundation/Json/JsonCoding.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
using R = VocabularyRescorer;

namespace {

// Pins down the tunables as plain values: each test builds a config or rescorer, calls one
// function and compares the answer, with no speech rescored. The boost test goes through rescorers
// whose configs differ in taper and adaptivity, so it shows which setting a factor comes from. The
// JSON and raw-value tests go out and back again, so encoder and decoder must change together. The
// last test builds a rescorer through its factory, where a missing tokenizer file must surface as
// an error.
TEST(RescorerConfig, VocabularySizeDefaults) {
  // Both sides of each step are probed: 10 terms still get 0.50 and 11 get 0.55, 100 still get
  // 0.55 and 101 get 0.60.
  const struct {
    std::int64_t terms;
    float minSimilarity;
  } cases[] = {{0, 0.50f}, {10, 0.50f}, {11, 0.55f}, {100, 0.55f}, {101, 0.60f}};
  for (const auto& c : cases) {
    const auto config = ContextBiasingConstants::vocabSizeConfig(c.terms);
    EXPECT_FLOAT_EQ(config.minSimilarity, c.minSimilarity) << c.terms;
    EXPECT_FLOAT_EQ(config.cbw, 4.5f) << c.terms;
  }
}

TEST(RescorerConfig, EffectiveBoostTapersShortTermsAndGrowsLongOnes) {
  R::Config tapered;
  tapered.shortTermCbwTaperPivot = 4;
  tapered.shortTermCbwTaperExponent = 2.0f;
  const R rescorer = plantedRescorer({}, tapered);
  const float w = 4.0f;
  // Below the pivot the factor is (tokens / 4)^2, so 2 tokens give 0.25 and 3 give 0.5625; 0
  // tokens count as 1. From the pivot on it is 1 + 0.3 * log2(tokens / 3), so 12 tokens give 1.6.
  const struct {
    std::int64_t tokens;
    float factor;
  } cases[] = {{0, 0.0625f}, {1, 0.0625f}, {2, 0.25f}, {3, 0.5625f},
               {4, 1.0f + 0.3f * std::log2(4.0f / 3.0f)}, {12, 1.6f}};
  for (const auto& c : cases) EXPECT_NEAR(rescorer.effectiveCbw(c.tokens, w), w * c.factor, 1e-5) << c.tokens;
  EXPECT_NEAR(rescorer.effectiveCbw(4, w) / w, 1.12f, 0.01f);

  // The defaults: no taper, 6 tokens 1.3 w, 12 tokens 1.6 w.
  const R plain = plantedRescorer({}, R::Config{});
  EXPECT_FLOAT_EQ(plain.effectiveCbw(1, w), w);
  EXPECT_FLOAT_EQ(plain.effectiveCbw(3, w), w);
  EXPECT_NEAR(plain.effectiveCbw(6, w), 1.3f * w, 1e-5);
  EXPECT_NEAR(plain.effectiveCbw(12, w), 1.6f * w, 1e-5);

  // With adaptive thresholds off the weight comes back as given; the pivot is set to show that it
  // is then ignored.
  R::Config fixed;
  fixed.useAdaptiveThresholds = false;
  fixed.shortTermCbwTaperPivot = 4;
  EXPECT_FLOAT_EQ(plantedRescorer({}, fixed).effectiveCbw(1, w), w);
}

TEST(RescorerConfig, RescoringResultJson) {
  const R::RescoringResult kept{"cor veeno", -3.5f, std::nullopt, std::nullopt, false, "kept"};
  const std::string text = platform::json::dump(platform::json::encode(kept));
  // An absent optional leaves its key out altogether, and decoding must take the missing key as
  // absent again.
  EXPECT_EQ(text.find("replacementWord"), std::string::npos);
  EXPECT_EQ(text.find("replacementScore"), std::string::npos);
  EXPECT_EQ(platform::json::decodeText<R::RescoringResult>(text), kept);

  const R::RescoringResult replaced{"cor veeno", -3.5f, std::string("Corvino"), 1.25f, true, "CTC-vs-CTC"};
  EXPECT_EQ(platform::json::decode<R::RescoringResult>(platform::json::encode(replaced)), replaced);

  // An explicit null reads the same as a missing key.
  const auto withNull = platform::json::decodeText<R::RescoringResult>(
      R"({"originalWord":"a","originalScore":1,"replacementWord":null,"shouldReplace":false,"reason":"r"})");
  EXPECT_FALSE(withNull.replacementWord);
  // The missing reason is what throws here: a text without replacementWord was decoded above.
  EXPECT_ANY_THROW(platform::json::decodeText<R::RescoringResult>(
      R"({"originalWord":"a","originalScore":1,"shouldReplace":false})"));
}

TEST(RescorerConfig, RawValues) {
  for (const auto origin : {R::CandidateOrigin::wordCentric, R::CandidateOrigin::termCentricSingleWord,
                            R::CandidateOrigin::termCentricMultiWord, R::CandidateOrigin::spotterRescue}) {
    EXPECT_EQ(R::candidateOrigin(R::rawValue(origin)), origin);
  }
  for (const auto outcome : {R::LegacyApplicationOutcome::applied, R::LegacyApplicationOutcome::rejectedByComparison,
                             R::LegacyApplicationOutcome::unavailableEvidence,
                             R::LegacyApplicationOutcome::supersededByOverlap}) {
    EXPECT_EQ(R::legacyApplicationOutcome(R::rawValue(outcome)), outcome);
  }
  EXPECT_EQ(R::rawValue(R::CandidateOrigin::spotterRescue), "spotterRescue");
  // Lookup is by exact case, and unknown text gives no value instead of a default.
  EXPECT_FALSE(R::candidateOrigin("SpotterRescue"));
  EXPECT_FALSE(R::legacyApplicationOutcome(""));
}

TEST(RescorerConfig, CreationLoadsTheTokenizerOrFails) {
  const R made = R::create(plantedSpotter(), {}, R::Config{}, tonePack("ctc110m"));
  ASSERT_TRUE(made.ctcTokenizer);
  EXPECT_FALSE(made.useBKTree);
  EXPECT_FALSE(made.bkTree);
  EXPECT_EQ(made.bkTreeMaxDistance, 3);
  EXPECT_FALSE(made.debugMode);
  // The error is caught by hand because its kind is checked too, not just its type.
  try {
    (void)R::create(plantedSpotter(), {}, R::Config{}, plantedPair("r2-f32-btv-raw-len"));
    FAIL() << "a folder without tokenizer.json";
  } catch (const CtcTokenizer::Error& error) {
    EXPECT_EQ(error.kind(), CtcTokenizer::Error::Kind::tokenizerNotFound);
  }
}

}  // namespace
