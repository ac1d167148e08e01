/*
 * Pins the behaviour of the diarization value types without running a model. Each test builds its
 * values by hand, then compares derived figures, such as durations, stage shares and speaker
 * counts, or sends them through JSON and back. The tests share no state, so each can be read and
 * run alone.
 */
#include <gtest/gtest.h>

#include "Dezerezizi/Diarization/DiarizationTypes.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi {
namespace {

TEST(TimedSpeakerSegment, EveryConstructionHasItsOwnIdAndDurationIsNotClamped) {
  const TimedSpeakerSegment a("S1", {1, 2}, 3.0f, 5.0f, 0.5f);
  const TimedSpeakerSegment b("S1", {1, 2}, 3.0f, 5.0f, 0.5f);
  EXPECT_NE(a.id(), b.id());
  EXPECT_EQ(a.durationSeconds(), 2.0f);
  EXPECT_EQ(TimedSpeakerSegment("S2", {}, 5.0f, 4.0f, 0).durationSeconds(), -1.0f);
}

TEST(PipelineTimings, SharesAndBottleneck) {
  PipelineTimings zero;
  EXPECT_TRUE(zero.stagePercentages().empty());
  // With every stage at zero the tie goes to the first stage. The 2.5 s tie further down is
  // settled the same way, for Segmentation over clustering.
  EXPECT_EQ(zero.bottleneckStage(), "Model Compilation");
  PipelineTimings t;
  t.segmentationSeconds = 2.5;
  t.speakerClusteringSeconds = 2.5;
  // Shares are taken of this stored total, not of the stages' sum: 2.5 / 10 is 25 %, though the
  // stages add up to only 5.
  t.totalProcessingSeconds = 10;
  const auto shares = t.stagePercentages();
  EXPECT_EQ(shares.size(), 6u);
  EXPECT_DOUBLE_EQ(shares.at("Segmentation"), 25.0);
  EXPECT_EQ(t.bottleneckStage(), "Segmentation");
  // A NaN compares false with everything, so a guard that only asked for total <= 0 would let it
  // through and fill the map with NaN.
  t.totalProcessingSeconds = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(t.stagePercentages().empty());
}

TEST(PipelineTimings, TheSixStagesGiveTheTwoTotals) {
  // Each value is exact in binary, so the sums can be compared with ==: inference is 2 + 4 + 8 =
  // 14, and the whole is 0.5 + 1.25 + 14 + 16 = 31.75.
  const PipelineTimings t(0.5, 1.25, 2, 4, 8, 16);
  EXPECT_EQ(t.modelCompilationSeconds, 0.5);
  EXPECT_EQ(t.audioLoadingSeconds, 1.25);
  EXPECT_EQ(t.segmentationSeconds, 2);
  EXPECT_EQ(t.embeddingExtractionSeconds, 4);
  EXPECT_EQ(t.speakerClusteringSeconds, 8);
  EXPECT_EQ(t.postProcessingSeconds, 16);
  EXPECT_EQ(t.totalInferenceSeconds, 14);
  EXPECT_EQ(t.totalProcessingSeconds, 31.75);
  EXPECT_EQ(t.bottleneckStage(), "Post Processing");
  EXPECT_DOUBLE_EQ(t.stagePercentages().at("Speaker Clustering"), 8 / 31.75 * 100);
}

TEST(ChunkEmbedding, CodingRoundTripsAndNeedsEveryKey) {
  const ChunkEmbedding original{"S2", 3, 1, 6.0, 8.5, {0.1f, -0.2f}, {1.0 / 3, 2.5}};
  const auto text = platform::json::dump(platform::json::encode(original));
  // Position 1 is just after the opening brace, so speakerId must be the first key written.
  EXPECT_EQ(text.find("\"speakerId\""), 1u);
  EXPECT_EQ(platform::json::decodeText<ChunkEmbedding>(text), original);
  auto value = platform::json::encode(original);
  value.erase("rho128");
  EXPECT_THROW(platform::json::decode<ChunkEmbedding>(value), platform::json::DecodingError);
  value = platform::json::encode(original);
  value["chunkIndex"] = "three";
  EXPECT_THROW(platform::json::decode<ChunkEmbedding>(value), platform::json::DecodingError);
  value = platform::json::encode(original);
  // An unknown key is ignored, while a missing key or a wrong type throws.
  value["extra"] = 1;
  EXPECT_EQ(platform::json::decode<ChunkEmbedding>(value), original);

  // Decoding keeps the totals as stored, even ones the stages do not add up to.
  PipelineTimings timings(1, 2, 3, 4, 5, 6);
  timings.totalInferenceSeconds = 7;
  timings.totalProcessingSeconds = 8;
  const auto coded = platform::json::encode(timings);
  // Sorted keys would put audioLoadingSeconds first, so this holds the encoder to the order of the
  // stages.
  EXPECT_EQ(coded.begin().key(), "modelCompilationSeconds");
  EXPECT_EQ(platform::json::decode<PipelineTimings>(coded), timings);
}

TEST(VBxOutput, SpeakerCounts) {
  VBxOutput out;
  out.numClusters = 4;
  // With neither priors nor gamma the count falls back to numClusters.
  EXPECT_EQ(out.dominantClusterCount(), 4);
  // The prior of 1e-9 is too small to count as an active speaker.
  out.pi = {0.5, 0.5, 1e-9};
  EXPECT_EQ(out.activePriorCount(), 2);
  EXPECT_EQ(out.dominantClusterCount(), 2);
  // The largest entries of the rows are at 1, 0 and 1: two distinct clusters.
  out.gamma = {{0.2, 0.8}, {0.9, 0.1}, {0.3, 0.7}};
  EXPECT_EQ(out.dominantClusterCount(), 2);
  // A tied row still gives one cluster, and the empty row adds none.
  out.gamma = {{0.5, 0.5}, {}};
  EXPECT_EQ(out.dominantClusterCount(), 1);
  // No row names a cluster here, so the count falls back to the two active priors, not to zero or
  // to numClusters.
  out.gamma = {{}};
  EXPECT_EQ(out.dominantClusterCount(), 2);
}

TEST(DiarizerConfig, Defaults) {
  const auto config = DiarizerConfig::defaultConfig();
  EXPECT_EQ(config.clusteringThreshold, 0.7f);
  EXPECT_EQ(config.numClusters, -1);
  EXPECT_EQ(config.chunkDuration, 10.0f);
  EXPECT_FALSE(config.exposeChunkEmbeddings);
}

}  // namespace
}  // namespace dezerezizi
