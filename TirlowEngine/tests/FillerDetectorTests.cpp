#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "TirlowEngine/Analysis/FillerDetector.h"

using namespace tirlow;
using Region = FillerDetector::Region;

namespace {

// Probabilities that are 1 on frames [from, to) and 0 elsewhere.
std::vector<float> ones(std::size_t count, std::size_t from, std::size_t to) {
  std::vector<float> probabilities(count, 0.0f);
  for (std::size_t i = from; i < to; ++i) probabilities[i] = 1.0f;
  return probabilities;
}

Word spoken(double start, double end) { return Word("so", start, end, 1.0f, false, 0); }
Word filler(double start, double end) { return Word("um", start, end, 1.0f, true, 0); }

void expectRegion(const Region& region, double start, double end, double anchor) {
  EXPECT_NEAR(region.range.start, start, 1e-12);
  EXPECT_NEAR(region.range.end, end, 1e-12);
  EXPECT_NEAR(region.anchor, anchor, 1e-12);
}

}  // namespace

TEST(FillerRegions, RunsShorterThanFifteenFramesAreDropped) {
  EXPECT_TRUE(FillerDetector::regions(ones(40, 0, 14), {}, true, 0.5f).empty());
  const auto regions = FillerDetector::regions(ones(40, 0, 15), {}, true, 0.5f);
  ASSERT_EQ(regions.size(), 1u);
  // The mean first reaches 1 at frame 4: the edge frames are divided by 9 too.
  EXPECT_EQ(regions[0], (Region{TimeRange(0, 0.15), 0.04}));
}

TEST(FillerRegions, ThresholdIsStrict) {
  // Five ones in a window of nine give 5/9; at exactly that threshold nothing counts.
  const auto probabilities = ones(100, 20, 60);
  EXPECT_EQ(FillerDetector::regions(probabilities, {}, false, 0.5f).size(), 1u);
  EXPECT_TRUE(FillerDetector::regions(probabilities, {}, false, 1.0f).empty());
}

TEST(FillerRegions, ShortRunInsideOneWordNeedsTheWordCheckOff) {
  const auto shortRun = ones(300, 100, 130);  // 1.00 - 1.30 s
  const std::vector<Word> words = {spoken(0.9, 1.5)};
  EXPECT_TRUE(FillerDetector::regions(shortRun, words, true, 0.5f).empty());
  ASSERT_EQ(FillerDetector::regions(shortRun, words, false, 0.5f).size(), 1u);
  const auto longRun = ones(300, 100, 135);  // 0.35 s
  const std::vector<Word> wide = {spoken(0.9, 1.6)};
  EXPECT_EQ(FillerDetector::regions(longRun, wide, true, 0.5f).size(), 1u);
  // Filler words are not counted by the check.
  const std::vector<Word> fillerWord = {filler(0.9, 1.5)};
  EXPECT_EQ(FillerDetector::regions(shortRun, fillerWord, true, 0.5f).size(), 1u);
}

TEST(FillerRegions, AnchorIsTheEarliestPeak) {
  auto probabilities = ones(200, 50, 90);
  probabilities[70] = 0.0f;  // dents the middle; frames 54-65 stay at the peak
  const auto regions = FillerDetector::regions(probabilities, {}, false, 0.5f);
  ASSERT_EQ(regions.size(), 1u);
  expectRegion(regions[0], 0.5, 0.9, 0.54);
}

TEST(FillerRegions, NaNBreaksEveryWindowItTouches) {
  auto probabilities = ones(200, 10, 100);
  probabilities[50] = std::numeric_limits<float>::quiet_NaN();
  const auto regions = FillerDetector::regions(probabilities, {}, false, 0.5f);
  ASSERT_EQ(regions.size(), 2u);
  expectRegion(regions[0], 0.1, 0.46, 0.14);
  expectRegion(regions[1], 0.55, 1.0, 0.55);
}

TEST(FillerRegions, FillerWordsWithoutARegionAddTheirOwn) {
  const std::vector<Word> words = {filler(2.000, 2.004), filler(0.001, 0.003), filler(3.0, 3.2),
                                   filler(3.1, 3.15)};
  const auto regions = FillerDetector::regions({}, words, true, 0.5f);
  ASSERT_EQ(regions.size(), 3u);
  expectRegion(regions[0], 0, 0.01, 0.001);
  expectRegion(regions[1], 1.997, 2.007, 2.0);
  expectRegion(regions[2], 3.0, 3.2, 3.0);  // the word inside it adds nothing
}

TEST(FillerRegions, FillerWordsMoveTheAnchorToTheEarliestStart) {
  const auto probabilities = ones(300, 100, 150);
  const std::vector<Word> words = {filler(1.3, 1.6), filler(0.95, 1.05), spoken(1.2, 1.25)};
  const auto regions = FillerDetector::regions(probabilities, words, true, 0.5f);
  ASSERT_EQ(regions.size(), 1u);
  expectRegion(regions[0], 1.0, 1.5, 0.95);
}

TEST(FillerRegions, ZeroLengthFillerWordTouchingARegionCountsAsOverlapping) {
  const auto probabilities = ones(300, 100, 150);
  const auto regions = FillerDetector::regions(probabilities, std::vector{filler(1.5, 1.5)}, true, 0.5f);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].anchor, 1.5);
}

TEST(FillerRegions, WidenedShortWordMayOverlapARegionAndIsNotMerged) {
  const auto probabilities = ones(300, 100, 150);  // 1.0 - 1.5
  const auto regions = FillerDetector::regions(probabilities, std::vector{filler(1.501, 1.503)}, true, 0.5f);
  ASSERT_EQ(regions.size(), 2u);
  expectRegion(regions[0], 1.0, 1.5, 1.04);
  expectRegion(regions[1], 1.497, 1.507, 1.501);
}

TEST(FillerRegions, ResultIsSortedByStartEndAnchor) {
  const auto probabilities = ones(600, 300, 350);
  const std::vector<Word> words = {filler(5.0, 5.2), filler(0.5, 0.7), filler(4.0, 4.1)};
  const auto regions = FillerDetector::regions(probabilities, words, true, 0.5f);
  ASSERT_EQ(regions.size(), 4u);
  for (std::size_t i = 1; i < regions.size(); ++i) {
    EXPECT_LT(regions[i - 1].range.start, regions[i].range.start);
  }
}
