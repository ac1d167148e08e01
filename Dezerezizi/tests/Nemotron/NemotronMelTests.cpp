/*
 * Checks the mel feature extractor by itself, without any model: how many frames a sample count
 * gives, how close the values come to a double-precision reference, and how the array is laid out.
 * It also shows that one call leaves nothing behind for the next, which callers that extract each
 * chunk alone rely on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Dezerezizi/Nemotron/NemotronMelExtractor.h"
#include "Dezerezizi/tests/MelReference.h"

namespace dezerezizi {
namespace {

// The seed makes a signal repeatable within a run. The distribution's exact values may differ
// between standard libraries, so tests compare computed results and store no expected samples.
std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
  std::vector<float> x(n);
  for (auto& v : x) v = uniform(random);
  return x;
}

TEST(NemotronMel, ChunkSizesGiveOneFrameMoreThanTheirMelFrames) {
  NemotronMelExtractor extractor(128);
  EXPECT_EQ(extractor.hopLength(), 160);
  EXPECT_EQ(extractor.nMels(), 128);
  // The counts fit 1 + (samples + 112) / 160 in whole division: 47 samples give 159 / 160 = 0 and
  // so one frame, 48 give 160 / 160 = 1 and so two, and 17920 give 113.
  for (const auto& [samples, frames] : {std::pair<std::size_t, std::int64_t>{8960, 57},
                                        {17920, 113},
                                        {35840, 225},
                                        {1, 1},
                                        {160, 2},
                                        {47, 1},
                                        {48, 2}}) {
    const auto mel = extractor.extract(std::vector<float>(samples, 0.1f));
    EXPECT_EQ(mel.shape(), (platform::ml::Shape{1, 128, frames})) << samples;
    EXPECT_EQ(mel.dataType(), platform::ml::MultiArrayDataType::float32);
  }
  // No samples still give one frame, filled with zeros, so a caller does not meet an array without
  // frames.
  const auto empty = extractor.extract({});
  ASSERT_EQ(empty.shape(), (platform::ml::Shape{1, 128, 1}));
  for (std::int64_t i = 0; i < empty.count(); ++i) EXPECT_EQ(empty.value(i), 0.0);
  EXPECT_EQ(NemotronMelExtractor(80).extract(std::vector<float>(17920, 0.0f)).shape(),
            (platform::ml::Shape{1, 80, 113}));
}

TEST(NemotronMel, FeaturesMatchTheDoublePrecisionReferenceBandMajor) {
  NemotronMelExtractor extractor(128);
  const auto x = noise(4000, 7);
  const auto mel = extractor.extract(x);
  const std::int64_t frames = mel.shape()[2];
  testing::ReferenceSetup setup{NemotronMelExtractor::configuration(128), {}};
  const auto want = testing::referenceFeatures(x, setup, frames, 256, 0.97, 0, false);
  double worst = 0;
  for (std::int64_t f = 0; f < frames; ++f) {
    for (std::int64_t m = 0; m < 128; ++m) {
      // The two sides are indexed the other way round: the extractor puts the band before the
      // frame, the reference the frame before the band.
      worst = std::max(worst, std::abs(mel.value(std::vector<std::int64_t>{0, m, f}) - want[f][m]));
    }
  }
  EXPECT_LT(worst, 1e-4);
  // Band-major: the frames of one band lie next to each other.
  EXPECT_EQ(mel.strides(), (platform::ml::Shape{128 * frames, frames, 1}));
}

// A call of another length runs between the two extractions of the same signal, so a leftover
// sample or filter value would change the second result.
TEST(NemotronMel, NoStateSurvivesACallAndCopiesShareTheSpectrogram) {
  NemotronMelExtractor extractor(128);
  const auto x = noise(17920, 3);
  const auto a = extractor.extract(x);
  const auto b = extractor.extract(noise(5000, 4));
  const NemotronMelExtractor copy = extractor;
  // Equal addresses show that a copied extractor points at the same spectrogram object instead of
  // building its own.
  EXPECT_EQ(&copy.mel(), &extractor.mel());
  const auto c = copy.extract(x);
  ASSERT_EQ(a.count(), c.count());
  for (std::int64_t i = 0; i < a.count(); ++i) ASSERT_EQ(a.value(i), c.value(i)) << i;
  EXPECT_NE(a.count(), b.count());
}

}  // namespace
}  // namespace dezerezizi
