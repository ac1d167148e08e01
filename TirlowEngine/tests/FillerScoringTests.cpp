/*
 * Runs the filler detector with tiny hand-made models whose outputs can be worked out on paper, so
 * that a wrong probability points at the scoring path and not at training. Samples go in either
 * directly or through a feature extractor, which hands blocks of 61-value rows to an observer
 * while the model turns them into one probability per 10 ms frame. Exceptions from the observer
 * reach the caller, whereas a failing network is stored in the result beside zero probabilities.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "TirlowEngine/Analysis/AnalysisError.h"
#include "TirlowEngine/Analysis/FillerDetector.h"
#include "TirlowEngine/tests/FrameNetworkFixture.h"

using namespace tirlow;

namespace {

// One tree: voicing (feature 16) above 0.5 gives a margin of +4, else -4.
TreeEnsemble voicingTree(int features = 61) {
  // Node 0 splits on f at threshold t and names its children by index in l and r; f = -1 marks a
  // leaf, whose v is the margin. The declared feature count is a parameter so that a test can make
  // a model that does not fit the rows.
  return TreeEnsemble::decodeText(R"({"features":)" + std::to_string(features) +
                                  R"(,"base":0,"trees":[{"nodes":[{"f":16,"t":0.5,"l":1,"r":2,"v":0},)"
                                  R"({"f":-1,"t":0,"l":0,"r":0,"v":-4},{"f":-1,"t":0,"l":0,"r":0,"v":4}]}]})");
}

// Silence, then a 200 Hz tone from 1 s to 2 s, then silence to 3 s.
std::vector<float> toneInSilence() {
  std::vector<float> samples(48000, 0.0f);
  for (std::size_t i = 16000; i < 32000; ++i) {
    samples[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 200 * static_cast<double>(i) / 16000));
  }
  return samples;
}

}  // namespace

TEST(FillerScoring, TreesScoreEveryFrameAcrossBlocks) {
  const FillerDetector detector(voicingTree());
  EXPECT_TRUE(detector.trees() != nullptr);
  EXPECT_FALSE(detector.networkIdentifier());
  FrameFeatures::Extractor extractor(65536);
  const auto mix = toneInSilence();
  extractor.append(mix);
  std::vector<std::int64_t> firsts;
  // The observer's count is in floats, not rows, hence the check against 61.
  const auto scores = detector.frameProbabilities(extractor, {}, [&](std::int64_t first, const float*, std::size_t count) {
    firsts.push_back(first);
    EXPECT_EQ(count % 61, 0u);
  });
  EXPECT_EQ(firsts, std::vector<std::int64_t>{0});
  ASSERT_EQ(scores.probabilities.size(), 300u);
  // The logistic of a margin of 4 is about 0.982, and of -4 about 0.018.
  const float high = static_cast<float>(1 / (1 + std::exp(-4.0)));
  const float low = static_cast<float>(1 / (1 + std::exp(4.0)));
  // Frame 150 lies at 1.5 s, inside the tone; 50 and 250 lie in the middle of the silences, away
  // from windows that mix both.
  EXPECT_EQ(scores.probabilities[150], high);
  EXPECT_EQ(scores.probabilities[50], low);
  EXPECT_EQ(scores.probabilities[250], low);

  // A long recording crosses several blocks and work items.
  std::vector<float> longMix(160 * 9000 + 5);
  for (std::size_t i = 0; i < longMix.size(); ++i)
    longMix[i] = (i / 16000) % 2 ? static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 200 * i / 16000.0)) : 0.0f;
  const auto all = detector.frameProbabilities(std::span<const float>(longMix), {});
  // The five samples past the last whole 160 make no frame.
  ASSERT_EQ(all.probabilities.size(), 9000u);
  for (std::size_t f = 0; f < 9000; f += 100) {
    // Sampling mid-second keeps clear of the edges. For f = 300, frame 350 lies in second 3, which
    // is odd and so holds the tone.
    const bool tone = ((f + 50) / 100) % 2 == 1;
    EXPECT_EQ(all.probabilities[f + 50], tone ? high : low) << f;
  }
}

TEST(FillerScoring, ShortInputAndFailures) {
  const FillerDetector detector(voicingTree());
  FrameFeatures::Extractor extractor(65536);
  // One sample short of a frame, so there is nothing to score and no block to observe.
  extractor.append(std::vector<float>(159, 0.1f));
  bool called = false;
  const auto none = detector.frameProbabilities(extractor, {}, [&](std::int64_t, const float*, std::size_t) { called = true; });
  EXPECT_TRUE(none.probabilities.empty());
  EXPECT_FALSE(called);

  FrameFeatures::Extractor cancelled(65536);
  cancelled.append(toneInSilence());
  EXPECT_THROW(detector.frameProbabilities(cancelled, {},
                                           [](std::int64_t, const float*, std::size_t) { throw std::runtime_error("stop"); }),
               std::runtime_error);

  try {
    // Rows have 61 values, so a model declaring 62 must be refused at construction, before any
    // scoring.
    FillerDetector wide(voicingTree(62));
    FAIL();
  } catch (const AnalysisError& error) {
    EXPECT_EQ(error.kind(), AnalysisError::Kind::fileReadCorruptFile);
  }
}

TEST(FillerScoring, NetworkSeesFeaturesAndWordContext) {
  test::NetworkFolder folder;
  // Sums the "in word" value (input 61) over +-2 frames, through the logistic
  // with bias -2.5: inside a word well away from its edges p = logistic(2.5).
  const auto network = std::make_shared<FrameNetwork>(folder.network("ctx", 2, "2", "ruuk-context", 65, 61, 1, -2.5f, true));
  const FillerDetector detector(network);
  EXPECT_EQ(detector.networkIdentifier(), "ruuk-context");
  std::vector<float> mix(160 * 9000, 0.0f);
  // At 100 frames a second the word starts at frame 1000 and ends at 5000.
  const std::vector<Word> words{Word("word", 10.0, 50.0, 1, false, 0)};
  const auto scores = detector.frameProbabilities(std::span<const float>(mix), words);
  ASSERT_FALSE(scores.networkFailure);
  ASSERT_EQ(scores.probabilities.size(), 9000u);
  const auto logistic = [](double x) { return static_cast<float>(1 / (1 + std::exp(-x))); };
  EXPECT_NEAR(scores.probabilities[500], logistic(-2.5), 1e-6);
  // All five frames of the context are inside the word: 5 - 2.5 = 2.5.
  EXPECT_NEAR(scores.probabilities[3000], logistic(2.5), 1e-6);
  // This context needs frames 4094 and 4095 from the block before, so treating blocks as separate
  // recordings would give 3 - 2.5 = 0.5.
  EXPECT_NEAR(scores.probabilities[4096], logistic(2.5), 1e-6);  // across a block seam
  // Frames 998 and 999 add nothing, leaving 3 - 2.5 = 0.5.
  EXPECT_NEAR(scores.probabilities[1000], logistic(0.5), 1e-6);  // first frame: 3 of 5 inside
  EXPECT_NEAR(scores.probabilities[8999], logistic(-2.5), 1e-6);
}

TEST(FillerScoring, NetworkFailureGivesZerosAndTheError) {
  test::NetworkFolder folder;
  const FillerDetector detector(std::make_shared<FrameNetwork>(folder.wrongOutput()));
  std::vector<float> mix(160 * 5000, 0.01f);
  int blocks = 0;
  FrameFeatures::Extractor extractor(65536);
  extractor.append(mix);
  const auto scores = detector.frameProbabilities(extractor, {}, [&](std::int64_t, const float*, std::size_t) { ++blocks; });
  // 5000 frames split into blocks of 4096 and 904.
  EXPECT_EQ(blocks, 2);  // later blocks still reach the observer
  ASSERT_TRUE(scores.networkFailure);
  // The result keeps its full length, so callers can still index it by frame.
  EXPECT_EQ(scores.probabilities, std::vector<float>(5000, 0.0f));
  try {
    std::rethrow_exception(scores.networkFailure);
  } catch (const AnalysisError& error) {
    EXPECT_EQ(std::string(error.what()), "filler network: no output");
  }
}
