/*
 * Checks how chunk embeddings become one clean vector per speaker, and the interval helpers beside
 * it. The tests give made-up segments and chunks to cleanEmbeddingsBySpeaker and look at who comes
 * back, where the vectors point and what was logged. Its five numbers act, in order, as the least
 * chunk count, the least own seconds of a chunk, the least kept weight, the largest distance and
 * the least kept share of the weight.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Dezerezizi/Diarization/Speakers/SpeakerUtilities.h"
#include "Dezerezizi/tests/Diarization/SpeakerTestSupport.h"
#include "Dezerezizi/tests/TestSupport.h"

namespace dezerezizi {
namespace {

using speakertest::axis;
using speakertest::norm;
using U = SpeakerUtilities;
using Intervals = std::vector<U::Interval>;

class CleanEmbeddingsTest : public testing::LogCapture {
 protected:
  static ChunkEmbedding chunk(const std::string& speaker, double start, double end, std::vector<float> embedding) {
    ChunkEmbedding c;
    c.speakerId = speaker;
    c.startTimeSeconds = start;
    c.endTimeSeconds = end;
    c.embedding256 = std::move(embedding);
    return c;
  }
  // Unit vector in the plane of the first two axes, so the cosine distance of two such vectors is
  // 1 - cos of the angle between them.
  static std::vector<float> turned(double degrees) {
    std::vector<float> v(256, 0.0f);
    v[0] = static_cast<float>(std::cos(degrees * M_PI / 180));
    v[1] = static_cast<float>(std::sin(degrees * M_PI / 180));
    return v;
  }
};

TEST(CleanEmbeddingIntervals, MergeSubtractAndShare) {
  // Intervals that touch are joined, {0, 2} and {2, 3} into {0, 3}, and the input need not be
  // sorted. The empty {5, 5} leaves no trace.
  EXPECT_EQ(U::mergeIntervals({{2, 3}, {0, 2}, {5, 5}, {4, 6}, {4.5, 5}}), (Intervals{{0, 3}, {4, 6}}));
  EXPECT_EQ(U::subtractIntervals({{0, 10}}, {{2, 4}, {6, 7}}), (Intervals{{0, 2}, {4, 6}, {7, 10}}));
  EXPECT_EQ(U::subtractIntervals({{2, 4}}, {{1, 5}}), Intervals{});
  // Time covered by two chunks counts half for each: 1 s alone plus half of the second from 1 to 2
  // gives 1.5. A chunk without intervals keeps its place with weight 0.
  EXPECT_EQ(U::sharedTimeWeights({{{0, 2}}, {{1, 3}}, {}}), (std::vector<float>{1.5f, 1.5f, 0}));
  EXPECT_EQ(U::sharedTimeWeights({{{0, 1}}, {{1, 2}}}), (std::vector<float>{1, 1}));
  EXPECT_EQ(U::sharedTimeWeights({}), std::vector<float>{});
}

TEST_F(CleanEmbeddingsTest, MissingChunkEmbeddingsAreReportedOnce) {
  DiarizationResult result;
  EXPECT_TRUE(U::cleanEmbeddingsBySpeaker(result, 1, 0, 0, 1, 0).empty());
  EXPECT_EQ(loggedMessages(),
            (std::vector<std::string>{"cleanEmbeddingsBySpeaker needs chunk embeddings; set exposeChunkEmbeddings = true"}));
  // Without this the first call's message would still be there when the second call is judged. A
  // list that is present but empty is reported by nothing.
  sink_->clear();
  result.chunkEmbeddings = std::vector<ChunkEmbedding>{};
  EXPECT_TRUE(U::cleanEmbeddingsBySpeaker(result, 1, 0, 0, 1, 0).empty());
  EXPECT_TRUE(loggedMessages().empty());
}

TEST_F(CleanEmbeddingsTest, OverlapIsExclusiveToNeither) {
  DiarizationResult result;
  result.segments = {TimedSpeakerSegment("A", {}, 0, 4, 1), TimedSpeakerSegment("B", {}, 2, 6, 1)};
  // Both speak from 2 to 4, so A's chunk has no time of its own and A drops out, while B's chunk
  // lies wholly in B's exclusive 4 to 6.
  result.chunkEmbeddings = std::vector<ChunkEmbedding>{chunk("A", 2, 4, axis(0)), chunk("B", 4, 6, axis(1))};
  const auto clean = U::cleanEmbeddingsBySpeaker(result, 1, 0.5, 0.1, 1, 0);
  EXPECT_FALSE(clean.contains("A"));
  ASSERT_TRUE(clean.contains("B"));
  EXPECT_EQ(clean.at("B"), axis(1));
}

TEST_F(CleanEmbeddingsTest, SharedTimeIsSplitAndAFailedChunkStillTakesItsShare) {
  DiarizationResult result;
  result.segments = {TimedSpeakerSegment("A", {}, 0, 2, 1), TimedSpeakerSegment("A", {}, 2, 3, 1)};
  // Chunks 0 and 1 share the second (1, 2); chunk 2 covers only 0.2 s of
  // time that chunk 0 also covers, so it fails the 0.5 s test but takes 0.1 s.
  result.chunkEmbeddings = std::vector<ChunkEmbedding>{chunk("A", 0, 2, axis(0)), chunk("A", 1, 3, turned(10)),
                                                       chunk("A", 0, 0.2, axis(0))};
  // Kept weight: 1.4 + 1.5 = 2.9 of 3.0.
  EXPECT_TRUE(U::cleanEmbeddingsBySpeaker(result, 1, 0.5, 0, 1, 0.97).empty());
  // The kept share, 2.9 / 3.0 or about 0.967, fails the limit of 0.97 above and passes 0.96 here.
  const auto clean = U::cleanEmbeddingsBySpeaker(result, 1, 0.5, 2.9, 1, 0.96);
  ASSERT_TRUE(clean.contains("A"));
  std::vector<float> expected(256, 0.0f);
  const auto second = turned(10);
  for (std::size_t i = 0; i < 256; ++i) expected[i] = 1.4f * axis(0)[i] + 1.5f * second[i];
  const float n = norm(expected);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_NEAR(clean.at("A")[i], expected[i] / n, 1e-6);
  // With the first two values matched and the length 1, the remaining 254 must be close to zero.
  EXPECT_NEAR(norm(clean.at("A")), 1, 1e-6);
}

TEST_F(CleanEmbeddingsTest, OutliersAroundTheMedoid) {
  struct Case {
    std::vector<double> angles;
    float maxDistance;
    bool kept;
    std::vector<float> direction;  // the expected output's first two values, before normalising
  };
  // 0.4 apart is 1 - cos(53.13 degrees); 0.2 apart is 36.87 degrees.
  const double d04 = std::acos(0.6) * 180 / M_PI;
  const double d02 = std::acos(0.8) * 180 / M_PI;
  // Two chunks 0.4 apart, over the limit of 0.3, leave the speaker out rather than picking one of
  // them. Of three, the one at 90 degrees is dropped and the result points to 2.5 degrees.
  const std::vector<Case> cases = {
      {{0, d04}, 0.3f, false, {}},
      {{0, d02}, 0.3f, true, {}},
      {{0, 5, 90}, 0.3f, true, {}},
  };
  for (const auto& c : cases) {
    DiarizationResult result;
    result.segments = {TimedSpeakerSegment("A", {}, 0, 30, 1)};
    std::vector<ChunkEmbedding> chunks;
    for (std::size_t i = 0; i < c.angles.size(); ++i) chunks.push_back(chunk("A", 10.0 * i, 10.0 * i + 10, turned(c.angles[i])));
    result.chunkEmbeddings = chunks;
    const auto clean = U::cleanEmbeddingsBySpeaker(result, 1, 0.5, 1, c.maxDistance, 0);
    ASSERT_EQ(clean.contains("A"), c.kept) << c.angles.size();
    if (!c.kept) continue;
    // Equal weights: the output bisects the kept directions.
    const double bisector = (c.angles.size() == 3 ? (0 + 5) : (0 + c.angles[1])) / 2 * M_PI / 180;
    EXPECT_NEAR(clean.at("A")[0], std::cos(bisector), 1e-5);
    EXPECT_NEAR(clean.at("A")[1], std::sin(bisector), 1e-5);
  }
  DiarizationResult result;
  result.segments = {TimedSpeakerSegment("A", {}, 0, 30, 1)};
  result.chunkEmbeddings = std::vector<ChunkEmbedding>{chunk("A", 0, 10, turned(0)), chunk("A", 10, 20, turned(5)),
                                                       chunk("A", 20, 30, turned(90))};
  // Chunks are counted after outliers are dropped: two of the three remain, fewer than the 3 asked
  // for.
  EXPECT_TRUE(U::cleanEmbeddingsBySpeaker(result, 3, 0.5, 1, 0.3f, 0).empty());
}

TEST_F(CleanEmbeddingsTest, InvalidChunksAndMixedSizes) {
  std::vector<float> withNan = axis(0);
  withNan[3] = std::numeric_limits<float>::quiet_NaN();
  DiarizationResult result;
  result.segments = {TimedSpeakerSegment("A", {}, 0, 10, 1), TimedSpeakerSegment("B", {}, 10, 20, 1)};
  result.chunkEmbeddings = std::vector<ChunkEmbedding>{chunk("", 0, 5, axis(0)), chunk("A", 0, 5, withNan),
                                                       chunk("A", 5, 10, std::vector<float>(256, 0.0f)),
                                                       chunk("B", 10, 15, axis(0)), chunk("B", 15, 20, axis(0, 128))};
  EXPECT_TRUE(U::cleanEmbeddingsBySpeaker(result, 1, 0.5, 0, 1, 0).empty());
  // The list is compared whole, so the chunk without a speaker and the one with a NaN must go
  // silently. B's vectors of 256 and 128 values cannot be averaged, so B is skipped altogether.
  EXPECT_EQ(loggedMessages(), (std::vector<std::string>{"Low magnitude embedding: 0.0",
                                                        "Mixed embedding sizes for speaker B; skipping"}));
}

}  // namespace
}  // namespace dezerezizi
