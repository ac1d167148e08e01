#include <gtest/gtest.h>

#include <cmath>

#include "Dezerezizi/Paraformer/ParaformerManager.h"
#include "Dezerezizi/Paraformer/ParaformerTimestamps.h"
#include "Dezerezizi/tests/SenseVoice/OneUtteranceTestSupport.h"

namespace dezerezizi {
namespace {

using namespace dezerezizi::paraformer;

// One logits row per token id, the id's logit 10 over a vocabulary of 16.
platform::ml::MultiArray tokenLogits(const std::vector<int>& ids) {
  std::vector<std::vector<float>> rows;
  for (const int id : ids) {
    std::vector<float> row(16, 0.0f);
    row[static_cast<std::size_t>(id)] = 10;
    rows.push_back(row);
  }
  return testing::logitsArray(rows);
}

const TokenVocabulary vocabulary{{0, "<blank>"}, {1, "<s>"},    {2, "</s>"},     {3, "\u2581wor@@"},
                                 {4, "ld"},      {5, "un@@"},   {6, "believ@@"}, {7, "able"},
                                 {8, "\u2581"},  {9, "\u597d"}, {10, ""},        {11, "\u2581tail@@"}};

TEST(ParaformerSupport, FirePositionsSubtractOne) {
  const std::vector<float> weights{0.6f, 0.6f, 0.6f, 0.6f, 2.5f, 0.1f};
  EXPECT_EQ(cifFirePositions(weights, 0.9999f), (std::vector<std::int64_t>{1, 3, 4, 5}));
  EXPECT_TRUE(cifFirePositions(std::vector<float>{}, 1.0f).empty());
}

TEST(ParaformerSupport, EnvelopeQuantileAndSmoothing) {
  EXPECT_TRUE(frameRMS(std::vector<float>(160, 1.0f), 16000, 0.01).empty());
  std::vector<float> samples(400, 0.5f);
  std::fill(samples.begin() + 160, samples.begin() + 320, -2.0f);
  EXPECT_EQ(frameRMS(samples, 16000, 0.01), (std::vector<float>{0.5f, 2.0f}));  // the partial frame is dropped
  EXPECT_EQ(movingAverage(std::vector<float>{3, 6, 9, 0}, 3), (std::vector<float>{4.5f, 6, 5, 4.5f}));
  EXPECT_EQ(movingAverage(std::vector<float>{1, 5}, 3), (std::vector<float>{1, 5}));
  EXPECT_EQ(quantile(std::vector<float>{}, 0.5f), 0.0f);
  EXPECT_EQ(quantile(std::vector<float>{4, 1, 3, 2}, 0.5f), 2.0f);  // the lower middle
  EXPECT_EQ(quantile(std::vector<float>{4, 1, 3, 2}, 0.1f), 1.0f);
  EXPECT_EQ(quantile(std::vector<float>{4, 1, 3, 2}, 1.0f), 4.0f);
}

TEST(ParaformerSupport, EnvelopeFramesKeepTheirOwnSamplesInBlocksAndTail) {
  // Eleven frames of 20 samples (eight side by side, three alone; sixteen
  // lanes and a tail of four each): frame f holds f / 2 everywhere, so its
  // RMS is exactly that; a NaN spoils its own frame only.
  for (const std::size_t nanFrame : {std::size_t{3}, std::size_t{9}}) {
    SCOPED_TRACE(nanFrame);
    std::vector<float> samples(11 * 20 + 7);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i / 20) * 0.5f;
    samples[nanFrame * 20 + 18] = NAN;  // in the tail
    const auto rms = frameRMS(samples, 2000, 0.01);
    ASSERT_EQ(rms.size(), 11u);
    for (std::size_t f = 0; f < rms.size(); ++f) {
      if (f == nanFrame) {
        EXPECT_TRUE(std::isnan(rms[f]));
      } else {
        EXPECT_EQ(rms[f], static_cast<float>(f) * 0.5f) << f;
      }
    }
  }
}

TEST(ParaformerSupport, IntegrateAndFireSplitsFramesBetweenTokens) {
  const std::vector<std::vector<float>> frames{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  const auto four = ParaformerManager::cifIntegrateAndFire(frames, std::vector<float>{0.6f, 0.6f, 0.6f, 0.6f});
  ASSERT_EQ(four.embeddings.size(), 2u);
  EXPECT_EQ(four.fireFrames, (std::vector<std::int64_t>{1, 3}));
  const std::vector<std::vector<float>> expected{{0.6f, 0.4f, 0, 0}, {0, 0.2f, 0.6f, 0.2f}};
  for (std::size_t k = 0; k < 2; ++k) {
    for (std::size_t d = 0; d < 4; ++d) EXPECT_NEAR(four.embeddings[k][d], expected[k][d], 1e-6) << k << d;
  }
  const std::vector<std::vector<float>> three(frames.begin(), frames.begin() + 3);
  const auto tail = ParaformerManager::cifIntegrateAndFire(three, std::vector<float>{0.6f, 0.6f, 0.6f});
  ASSERT_EQ(tail.embeddings.size(), 2u);
  EXPECT_EQ(tail.fireFrames, (std::vector<std::int64_t>{1, 3}));
  for (std::size_t d = 0; d < 4; ++d) EXPECT_NEAR(tail.embeddings[1][d], expected[1][d] - (d == 3 ? 0.2f : 0), 1e-6);
  EXPECT_TRUE(ParaformerManager::cifIntegrateAndFire({}, {}).embeddings.empty());
  // A weight above 1 fires once on its frame; its excess fires with the tail.
  EXPECT_EQ(ParaformerManager::cifIntegrateAndFire({{1, 1}}, std::vector<float>{2.5f}).embeddings.size(), 2u);
}

TEST(ParaformerTimestamps, NoUsablePieceGivesNoSegments) {
  const std::vector<float> alphas(20, 0.5f);
  const std::vector<float> samples(16000, 0.1f);
  EXPECT_TRUE(buildTimestampedSegments(tokenLogits({0, 1, 2, 10, 12}), 5, alphas, samples, vocabulary).empty());
  EXPECT_TRUE(buildTimestampedSegments(tokenLogits({9}), 0, alphas, samples, vocabulary).empty());
}

TEST(ParaformerTimestamps, SilenceMakesEverySpanFallBackFromZero) {
  // Three tokens firing at 0.3, 0.5 and 0.8 s (frames 4, 8, 13 of 60 ms).
  std::vector<float> alphas(20, 0.0f);
  alphas[5] = alphas[8] = alphas[13] = 1.0f;
  for (const std::size_t count : {std::size_t{32000}, std::size_t{100}}) {
    SCOPED_TRACE(count);
    const std::vector<float> samples(count, 0.0f);
    const auto segments = buildTimestampedSegments(tokenLogits({9, 9, 9}), 3, alphas, samples, vocabulary);
    ASSERT_FALSE(segments.empty());
    EXPECT_EQ(segments.front().startTime, 0.0);
    const double duration = static_cast<double>(count) / 16000.0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (i > 0) {
        EXPECT_EQ(segments[i].startTime, segments[i - 1].endTime);
      }
      EXPECT_LE(segments[i].endTime, duration + 1e-12);
      if (segments[i].endTime < duration) {
        EXPECT_GE(segments[i].endTime - segments[i].startTime, 0.1 - 1e-9);
      }
    }
  }
}

TEST(ParaformerTimestamps, MarkedPiecesMergeWithTheirSuccessors) {
  // Eight tokens that fire once each on the 20 ms grid, and the tail.
  std::vector<float> alphas(40, 0.0f);
  for (int f = 2; f < 34; f += 4) alphas[static_cast<std::size_t>(f)] = 0.34f;
  alphas[36] = 0.15f;
  const std::vector<float> samples(40 * 960, 0.0f);
  const auto segments =
      buildTimestampedSegments(tokenLogits({3, 4, 5, 6, 7, 8, 9, 11}), 8, alphas, samples, vocabulary);
  ASSERT_EQ(segments.size(), 4u);
  EXPECT_EQ(segments[0].text, "world");
  EXPECT_EQ(segments[1].text, "unbelievable");
  EXPECT_EQ(segments[2].text, "\u597d");
  EXPECT_EQ(segments[3].text, "tail");  // a last marked piece only loses its mark; "▁" alone was dropped
  EXPECT_LT(segments[0].startTime, segments[0].endTime);
  EXPECT_EQ(segments[1].startTime, segments[0].endTime);
}

// Samples whose 10 ms envelope is loud over the given frame runs.
std::vector<float> loudRuns(std::size_t frames, const std::vector<std::pair<int, int>>& runs) {
  std::vector<float> samples(frames * 160, 0.001f);
  for (const auto& [first, last] : runs) {
    for (int k = first; k <= last; ++k) {
      for (int n = 0; n < 160; ++n) samples[static_cast<std::size_t>(k * 160 + n)] = (n % 2 ? 0.5f : -0.5f);
    }
  }
  return samples;
}

TEST(ParaformerTimestamps, VoicedRunsOfThreeFramesPlaceTheSpan) {
  // One token firing at grid step 17 (0.34 s) and once more with the tail:
  // F = 1, the typical span 0.6 s, so the span is min(0.6, 0.8 - 0.34).
  std::vector<float> alphas(12, 0.0f);
  alphas[5] = 0.34f;
  alphas[11] = 0.2f;
  const auto one = [&](const std::vector<float>& samples) {
    const auto segments = buildTimestampedSegments(tokenLogits({9}), 1, alphas, samples, vocabulary);
    EXPECT_EQ(segments.size(), 1u);
    return segments.empty() ? TimestampedSegment{} : segments[0];
  };
  // Smoothing spreads a loud frame to its neighbours; at the envelope's
  // start one loud frame is two frames above the threshold: ignored.
  auto segment = one(loudRuns(80, {{0, 0}}));
  EXPECT_EQ(segment.startTime, 0.0);
  EXPECT_NEAR(segment.endTime, 0.46, 1e-9);
  // Two loud frames there are three above it: taken.
  segment = one(loudRuns(80, {{0, 1}}));
  EXPECT_EQ(segment.startTime, 0.0);
  EXPECT_NEAR(segment.endTime, 0.02, 1e-9);
  // A long run: its first and last voiced frames.
  segment = one(loudRuns(80, {{30, 40}}));
  EXPECT_NEAR(segment.startTime, 0.29, 1e-9);
  EXPECT_NEAR(segment.endTime, 0.41, 1e-9);
  // Runs (19, 25) and (44, 48) lie equally far from frame 34: the earlier wins.
  segment = one(loudRuns(80, {{20, 24}, {45, 47}}));
  EXPECT_NEAR(segment.startTime, 0.19, 1e-9);
  EXPECT_NEAR(segment.endTime, 0.25, 1e-9);
}

}  // namespace
}  // namespace dezerezizi
