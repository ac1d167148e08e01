/*
 * Pins down the offline diarizer's configuration: default values, sample counts derived from them,
 * the rules of validate and the exact text of its errors. Most tests start from a default
 * configuration, change a field or two and look at what validate, a derived value or a copy makes
 * of it. Because the messages are compared word for word, a changed rule, limit, default or number
 * format shows up here. The flat constructor and setters are checked against the nested fields
 * they write.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "Dezerezizi/Diarization/Offline/OfflineDiarizationError.h"
#include "Dezerezizi/Diarization/Offline/OfflineDiarizerConfig.h"

namespace dezerezizi {
namespace {

using Kind = OfflineDiarizationError::Kind;

TEST(OfflineDiarizerConfig, DefaultsAndDerivedSampleCounts) {
  const OfflineDiarizerConfig config;
  EXPECT_NO_THROW(config.validate());
  EXPECT_EQ(config, OfflineDiarizerConfig::defaults());
  // The default window is 10 s at 16000 Hz, and the step is a fifth of it.
  EXPECT_EQ(config.segmentation.windowSamples(), 160000);
  EXPECT_EQ(config.segmentation.stepSamples(), 32000);
  EXPECT_EQ(config.embedding.skipStrategy.kind, OfflineDiarizerConfig::EmbeddingSkipStrategy::Kind::none);
  OfflineDiarizerConfig tiny;
  tiny.segmentation.windowDurationSeconds = 1.0;
  tiny.segmentation.stepRatio = 0.00001;
  // 16000 samples times 0.00001 is 0.16 of a sample. The step is raised to 1, as a step of 0 would
  // never move the window on.
  EXPECT_EQ(tiny.segmentation.stepSamples(), 1);
}

TEST(OfflineDiarizerConfig, ValidationReportsTheFirstViolatedRule) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    // Applied to a fresh default configuration, so the fields it leaves alone are valid and the
    // message can be traced to the change.
    std::function<void(OfflineDiarizerConfig&)> change;
    Kind kind;
    std::string description;
  };
  // The second case breaks two rules and expects the threshold's message, which fixes the order of
  // the checks. A NaN must be refused although it compares false with both ends of a range. A
  // clear level of 16 equals the default full level, and equality is refused too. An onset of 0.4
  // is within its own range but falls below the default offset of 0.5, so the message names the
  // offset. A window of 1e300 s is positive and finite, yet its sample count is beyond any integer
  // type.
  const std::vector<Case> cases = {
      {[](auto& c) { c.clustering.threshold = 0; }, Kind::invalidConfiguration,
       "Invalid configuration: clustering.threshold must be within (0, 2], got 0.0"},
      {[&](auto& c) { c.clustering.threshold = nan; c.segmentation.batchSize = 0; }, Kind::invalidConfiguration,
       "Invalid configuration: clustering.threshold must be within (0, 2], got nan"},
      {[](auto& c) { c.clustering.warmStartFb = -1; }, Kind::invalidConfiguration,
       "Invalid configuration: clustering warm-start Fa/Fb must be positive (Fa=0.07, Fb=-1.0)"},
      {[](auto& c) { c.clustering.noiseStretch = 0.5; }, Kind::invalidConfiguration,
       "Invalid configuration: clustering.noiseStretch must be within [1, 4], got 0.5"},
      {[&](auto& c) { c.clustering.noiseStretch = nan; }, Kind::invalidConfiguration,
       "Invalid configuration: clustering.noiseStretch must be within [1, 4], got nan"},
      {[](auto& c) { c.clustering.noiseClearDb = 16; }, Kind::invalidConfiguration,
       "Invalid configuration: clustering.noiseClearDb must lie above clustering.noiseFullDb (clear=16.0, full=16.0)"},
      {[](auto& c) { c.clustering.pitchMetric = {1, 0, 0}; }, Kind::invalidConfiguration,
       "Invalid configuration: clustering.pitchMetric must be a square matrix, got 3 values"},
      {[&](auto& c) { c.clustering.pitchMetric = {1, 0, nan, 1}; }, Kind::invalidConfiguration,
       "Invalid configuration: clustering.pitchMetric holds a value that is no number"},
      {[](auto& c) { c.clustering.pitchMergeDistance = -1; }, Kind::invalidConfiguration,
       "Invalid configuration: clustering.pitchMergeDistance must be finite and >= 0, got -1.0"},
      {[](auto& c) { c.clustering.shiftMergeCents = -1; }, Kind::invalidConfiguration,
       "Invalid configuration: clustering.shiftMergeCents must be within [0, 1200], got -1.0"},
      {[&](auto& c) { c.clustering.shiftMergeCents = nan; }, Kind::invalidConfiguration,
       "Invalid configuration: clustering.shiftMergeCents must be within [0, 1200], got nan"},
      {[](auto& c) { c.clustering.shiftAgreementCents = 0; }, Kind::invalidConfiguration,
       "Invalid configuration: clustering.shiftAgreementCents must be within (0, 1200], got 0.0"},
      {[](auto& c) { c.clustering.shiftMatchShare = 0; }, Kind::invalidConfiguration,
       "Invalid configuration: clustering.shiftMatchShare must be within (0, 1], got 0.0"},
      {[](auto& c) { c.postProcessing.shortTurnSeconds = -0.5; }, Kind::invalidConfiguration,
       "Invalid configuration: postProcessing.shortTurnSeconds must be >= 0, got -0.5"},
      {[&](auto& c) { c.postProcessing.shortTurnClearanceSeconds = nan; }, Kind::invalidConfiguration,
       "Invalid configuration: postProcessing.shortTurnClearanceSeconds must be >= 0, got nan"},
      {[](auto& c) { c.segmentation.windowDurationSeconds = 0; }, Kind::invalidConfiguration,
       "Invalid configuration: segmentation.windowDurationSeconds must be positive, got 0.0"},
      {[](auto& c) { c.segmentation.sampleRate = 0; }, Kind::invalidConfiguration,
       "Invalid configuration: sampleRate must be positive"},
      {[](auto& c) { c.segmentation.stepRatio = 1.5; }, Kind::invalidConfiguration,
       "Invalid configuration: segmentation.stepRatio must be within (0, 1], got 1.5"},
      {[](auto& c) { c.segmentation.batchSize = 33; }, Kind::invalidBatchSize,
       "Invalid batch size: segmentation.batchSize must be within 1...32 (the segmentation model's batch range), got 33"},
      {[](auto& c) { c.embedding.batchSize = 0; }, Kind::invalidBatchSize,
       "Invalid batch size: embeddingBatchSize must be > 0"},
      {[](auto& c) { c.embedding.batchSize = 64; }, Kind::invalidBatchSize,
       "Invalid batch size: embeddingBatchSize must be <= 32 to fit PLDA batch limits"},
      {[](auto& c) { c.vbx.maxIterations = 0; }, Kind::invalidConfiguration,
       "Invalid configuration: maxVBxIterations must be > 0, got 0"},
      {[](auto& c) { c.vbx.convergenceTolerance = 0; }, Kind::invalidConfiguration,
       "Invalid configuration: convergenceTolerance must be positive"},
      {[](auto& c) { c.embedding.minSegmentDurationSeconds = -1; }, Kind::invalidConfiguration,
       "Invalid configuration: embedding.minSegmentDuration must be >= 0"},
      {[](auto& c) { c.postProcessing.minGapDurationSeconds = -0.1; }, Kind::invalidConfiguration,
       "Invalid configuration: minGapDuration must be >= 0"},
      {[](auto& c) { c.zeroVoteReembed.minDurationSeconds = -2.5; }, Kind::invalidConfiguration,
       "Invalid configuration: zeroVoteReembed.minDurationSeconds must be >= 0, got -2.5"},
      {[](auto& c) { c.segmentation.minDurationOn = -1; }, Kind::invalidConfiguration,
       "Invalid configuration: segmentation.minDurationOn must be >= 0"},
      {[](auto& c) { c.segmentation.minDurationOff = -1; }, Kind::invalidConfiguration,
       "Invalid configuration: segmentation.minDurationOff must be >= 0"},
      {[](auto& c) { c.segmentation.speechOnsetThreshold = 1.5f; }, Kind::invalidConfiguration,
       "Invalid configuration: speechOnsetThreshold must be within [0, 1], got 1.5"},
      {[](auto& c) { c.segmentation.speechOnsetThreshold = 0.4f; }, Kind::invalidConfiguration,
       "Invalid configuration: speechOffsetThreshold must be within [0, speechOnsetThreshold], got 0.5"},
      {[](auto& c) { c.segmentation.windowDurationSeconds = 1e300; }, Kind::invalidConfiguration,
       "Invalid configuration: segmentation window of 1.6e+304 samples is out of range"},
  };
  for (const auto& c : cases) {
    OfflineDiarizerConfig config;
    c.change(config);
    try {
      config.validate();
      // Reached when validate did not throw. The failure is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << "accepted: " << c.description;
    } catch (const OfflineDiarizationError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      // The description carries the prefix of its kind, so kind and text are checked separately
      // and must agree.
      EXPECT_EQ(error.localizedDescription(), c.description);
    }
  }
  // Limits that belong to their ranges: 2 for the threshold, 0 for the onset, 1 and 32 for the
  // batch sizes. The offset has to go to 0 together with the onset, because it may not exceed it.
  const std::vector<std::function<void(OfflineDiarizerConfig&)>> accepted = {
      [](auto& c) { c.clustering.threshold = 2; },
      [](auto& c) { c.segmentation.speechOnsetThreshold = 0; c.segmentation.speechOffsetThreshold = 0; },
      [](auto& c) { c.segmentation.batchSize = 1; c.embedding.batchSize = 32; },
  };
  for (const auto& change : accepted) {
    OfflineDiarizerConfig config;
    change(config);
    EXPECT_NO_THROW(config.validate());
  }
}

TEST(OfflineDiarizerConfig, NoiseStretchRisesFromTheClearLevelToTheFullOne) {
  OfflineDiarizerConfig::Clustering c;
  // Off by default, at any noise.
  EXPECT_EQ(c.stretchFor(0), 1.0);
  // Between the two levels the stretch rises in a straight line as the ratio falls. At 20 dB,
  // halfway from 25 to 15, it is 1 + 0.2 * 0.5 = 1.1; at 17.5 dB it is 1 + 0.2 * 0.75 = 1.15.
  // Beyond either level it stays at 1.0 or 1.2, and a ratio that is NaN means no stretch.
  c.noiseStretch = 1.2;
  c.noiseClearDb = 25;
  c.noiseFullDb = 15;
  const struct {
    double snrDb, stretch;
  } cases[] = {{60, 1.0}, {25, 1.0}, {20, 1.1}, {17.5, 1.15}, {15, 1.2}, {0, 1.2}, {std::nan(""), 1.0}};
  for (const auto& k : cases) EXPECT_NEAR(c.stretchFor(k.snrDb), k.stretch, 1e-12) << k.snrDb;
}

TEST(OfflineDiarizerConfig, SpeakerCountAndBoundsReplaceEachOther) {
  const auto bounded = OfflineDiarizerConfig().withSpeakerBounds(2, 5);
  // The with methods return a changed copy and leave their object as it was. Setting a count
  // clears both bounds, since a count and bounds together could contradict each other.
  const auto counted = bounded.withSpeakerCount(3);
  EXPECT_EQ(counted.clustering.numSpeakers, 3);
  EXPECT_FALSE(counted.clustering.minSpeakers);
  EXPECT_FALSE(counted.clustering.maxSpeakers);
  // An empty minimum is allowed beside a maximum. The count from the step before must be gone, or
  // it would override the new bound.
  const auto rebounded = counted.withSpeakerBounds(std::nullopt, 4);
  EXPECT_FALSE(rebounded.clustering.numSpeakers);
  EXPECT_EQ(rebounded.clustering.maxSpeakers, 4);
  // Fields outside the speaker limits pass through the chain of copies unchanged.
  EXPECT_EQ(rebounded.segmentation, OfflineDiarizerConfig().segmentation);
}

TEST(OfflineDiarizerConfig, FlatViewWritesTheNestedFields) {
  // The arguments are positional and many share a type, so swapping two of them would still
  // compile; the checks below catch that for the fields they read.
  auto config = OfflineDiarizerConfig::flat(8.0, 8000, 0.1, 0.2, 0.5, 0.6f, 0.3f, 16, false, 0.5,
                                            OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.9f), 0.7,
                                            0.1, 0.9, 5, 0.01, 0.2, true, std::string("/tmp/x.json"));
  // 8 s at 8000 Hz, so both the window and the rate have arrived.
  EXPECT_EQ(config.segmentation.windowSamples(), 64000);
  // None of the arguments is 32: the segmentation batch size is not set by the caller of flat.
  EXPECT_EQ(config.segmentation.batchSize, 32);
  EXPECT_EQ(config.embedding.skipStrategy.threshold, 0.9f);
  EXPECT_TRUE(config.clustering.constrainedAssignment);
  EXPECT_FALSE(config.zeroVoteReembed.enabled);
  // The member's trailing underscore is needed because export is a C++ keyword.
  EXPECT_EQ(config.export_.embeddingsPath, "/tmp/x.json");
  // The setters change the nested fields in place. The threshold is read back from the nested
  // field and the iterations through the flat getter, so both ways in must see the same value.
  config.setClusteringThreshold(1.25);
  config.setMaxVBxIterations(9);
  EXPECT_EQ(config.clustering.threshold, 1.25);
  EXPECT_EQ(config.maxVBxIterations(), 9);
  // Checked last, so that it covers the values from flat and those set afterwards.
  EXPECT_NO_THROW(config.validate());
}

TEST(OfflineDiarizationError, Descriptions) {
  // what() returns a C string, so the text is compared with STREQ; EQ would compare the pointers.
  // The other kinds put their own prefix before the detail they are given.
  EXPECT_STREQ(OfflineDiarizationError::noSpeechDetected().what(), "No speech detected in audio");
  EXPECT_EQ(OfflineDiarizationError::modelNotLoaded("FBank").localizedDescription(), "Model not loaded: FBank");
  EXPECT_EQ(OfflineDiarizationError::exportFailed("x").localizedDescription(), "Failed to export data: x");
  EXPECT_EQ(OfflineDiarizationError::invalidSpan("y").localizedDescription(), "Invalid span: y");
  EXPECT_EQ(OfflineDiarizationError::processingFailed("z").localizedDescription(), "Processing failed: z");
}

}  // namespace
}  // namespace dezerezizi
