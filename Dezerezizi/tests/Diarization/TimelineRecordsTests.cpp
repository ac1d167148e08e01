// The timeline's value records: configuration forms and seconds views,
// activity transforms, segments, chunk lookups and the error texts.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "Dezerezizi/Diarization/Timeline/DiarizerTimelineRecords.h"

namespace dezerezizi {
namespace {

void expectStandard(const DiarizerTimelineConfig& c) {
  EXPECT_EQ(c.numSpeakers, 4);
  EXPECT_FLOAT_EQ(c.frameDurationSeconds, 0.08f);
  EXPECT_FLOAT_EQ(c.onsetThreshold, 0.5f);
  EXPECT_FLOAT_EQ(c.offsetThreshold, 0.5f);
  EXPECT_EQ(c.onsetPadFrames, 0);
  EXPECT_EQ(c.offsetPadFrames, 0);
  EXPECT_EQ(c.minFramesOn, 0);
  EXPECT_EQ(c.minFramesOff, 0);
  EXPECT_FALSE(c.maxStoredFrames.has_value());
  EXPECT_EQ(c.activityType, DiarizerActivityType::sigmoids);
  EXPECT_TRUE(c.storeSegments);
}

TEST(DiarizerTimelineConfig, ConstructorsFillTheirDefaults) {
  expectStandard(DiarizerTimelineConfig());
  expectStandard(DiarizerTimelineConfig::standard);
  EXPECT_EQ(DiarizerTimelineConfig(), DiarizerTimelineConfig::standard);

  const DiarizerTimelineConfig two(7, 0.1f);
  EXPECT_EQ(two.numSpeakers, 7);
  EXPECT_FLOAT_EQ(two.frameDurationSeconds, 0.1f);
  DiarizerTimelineConfig expected = DiarizerTimelineConfig::standard;
  expected.numSpeakers = 7;
  expected.frameDurationSeconds = 0.1f;
  EXPECT_EQ(two, expected);

  const DiarizerTimelineConfig absent(DiarizerTimelineConfig::Frames{});
  EXPECT_EQ(absent.numSpeakers, 1);
  EXPECT_FLOAT_EQ(absent.frameDurationSeconds, 0.08f);

  const DiarizerTimelineConfig frames(DiarizerTimelineConfig::Frames{
      .numSpeakers = 3, .frameDurationSeconds = 0.1f, .onsetThreshold = 0.7f, .offsetThreshold = 0.3f,
      .onsetPadFrames = 1, .offsetPadFrames = 2, .minFramesOn = 3, .minFramesOff = 4,
      .activityType = DiarizerActivityType::logits, .maxStoredFrames = 9, .storeSegments = false});
  EXPECT_EQ(frames.numSpeakers, 3);
  EXPECT_FLOAT_EQ(frames.onsetThreshold, 0.7f);
  EXPECT_FLOAT_EQ(frames.offsetThreshold, 0.3f);
  EXPECT_EQ(frames.onsetPadFrames, 1);
  EXPECT_EQ(frames.offsetPadFrames, 2);
  EXPECT_EQ(frames.minFramesOn, 3);
  EXPECT_EQ(frames.minFramesOff, 4);
  EXPECT_EQ(frames.activityType, DiarizerActivityType::logits);
  EXPECT_EQ(frames.maxStoredFrames, 9);
  EXPECT_FALSE(frames.storeSegments);
}

TEST(DiarizerTimelineConfig, SecondsBecomeFramesHalvesAwayFromZero) {
  // 0.2 / 0.08 is exactly 2.5 in float.
  const DiarizerTimelineConfig c(DiarizerTimelineConfig::Seconds{
      .frameDurationSeconds = 0.08f, .onsetPadSeconds = 0.2f, .offsetPadSeconds = 0.16f,
      .minDurationOnSeconds = -0.2f, .minDurationOffSeconds = 0.03f});
  EXPECT_EQ(c.onsetPadFrames, 3);
  EXPECT_NEAR(c.onsetPadSeconds(), 0.24f, 1e-6f);
  EXPECT_EQ(c.offsetPadFrames, 2);
  EXPECT_EQ(c.minFramesOn, -3);
  EXPECT_EQ(c.minFramesOff, 0);
  // An absent frame duration converts at 0.08 s.
  EXPECT_EQ(DiarizerTimelineConfig(DiarizerTimelineConfig::Seconds{.minDurationOnSeconds = 0.4f}).minFramesOn, 5);

  DiarizerTimelineConfig views(2, 0.1f);
  views.setOnsetPadSeconds(0.3f);
  views.setOffsetPadSeconds(0.05f);
  views.setMinDurationOnSeconds(1.0f);
  views.setMinDurationOffSeconds(0.24f);
  EXPECT_EQ(views.onsetPadFrames, 3);
  EXPECT_EQ(views.offsetPadFrames, 1);
  EXPECT_EQ(views.minFramesOn, 10);
  EXPECT_EQ(views.minFramesOff, 2);
  EXPECT_NEAR(views.minDurationOnSeconds(), 1.0f, 1e-6f);
  EXPECT_NEAR(views.offsetPadSeconds(), 0.1f, 1e-6f);
  EXPECT_NEAR(views.minDurationOffSeconds(), 0.2f, 1e-6f);
}

TEST(DiarizerTimelineConfig, UnconvertibleSecondsAreRefusedNamingTheValue) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float seconds;
    float frameDuration;
  };
  for (const Case& c : {Case{1.0f, 0.0f}, Case{NAN, 0.08f}, Case{inf, 0.08f}, Case{1e30f, 1e-10f},
                        Case{-1e30f, 1e-10f}, Case{0.0f, 0.0f}}) {
    SCOPED_TRACE(c.seconds);
    try {
      (void)diarizerSecondsToFrames(c.seconds, c.frameDuration);
      ADD_FAILURE() << "converted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("duration"), std::string::npos) << e.what();
    }
  }
  DiarizerTimelineConfig c(2, 0.08f);
  c.onsetPadFrames = 5;
  EXPECT_THROW(c.setOnsetPadSeconds(inf), std::invalid_argument);
  EXPECT_EQ(c.onsetPadFrames, 5);
  EXPECT_THROW(DiarizerTimelineConfig(DiarizerTimelineConfig::Seconds{.frameDurationSeconds = 0.0f,
                                                                      .offsetPadSeconds = 1.0f}),
               std::invalid_argument);
  // The values are shown as they are, the tiny ones too.
  const std::pair<Case, std::string> shown[] = {
      {{1e30f, 1e-10f}, "The duration 1e+30 s at 1e-10 s per frame is not a 64-bit frame count"},
      {{1e-7f, 1e-30f}, "The duration 1e-07 s at 1e-30 s per frame is not a 64-bit frame count"},
      {{0.5f, 0.0f}, "The duration 0.5 s at 0 s per frame is not a 64-bit frame count"},
  };
  for (const auto& [values, message] : shown) {
    try {
      (void)diarizerSecondsToFrames(values.seconds, values.frameDuration);
      ADD_FAILURE() << message;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  // The largest float below 2^63 still converts.
  EXPECT_EQ(diarizerSecondsToFrames(9223371487098961920.0f, 1.0f), 9223371487098961920LL);
}

TEST(DiarizerActivityType, LogitsClampAndSigmoidsPassThrough) {
  struct Case {
    float x;
    float logit;
  };
  // In float, 1 − 0.999999 is about 1.0133e-6, so the top is 13.8023.
  for (const Case& c : {Case{1.0f, 13.8023f}, Case{0.0f, -13.8155f}, Case{0.5f, 0.0f}, Case{2.0f, 13.8023f},
                        Case{-3.0f, -13.8155f}, Case{0.9f, std::log(9.0f)}}) {
    SCOPED_TRACE(c.x);
    EXPECT_NEAR(logit(c.x), c.logit, 1e-3f);
    EXPECT_NEAR(activityTransform(DiarizerActivityType::logits, c.x), c.logit, 1e-3f);
    EXPECT_EQ(activityTransform(DiarizerActivityType::sigmoids, c.x), c.x);
  }
  EXPECT_TRUE(std::isnan(logit(NAN)));
  EXPECT_TRUE(std::isnan(activityTransform(DiarizerActivityType::sigmoids, NAN)));
}

TEST(DiarizerSegment, ComputedValuesIdsAndTimes) {
  const DiarizerSegment s(2, 10, 25, true, 0.08f, 0.7f);
  EXPECT_FLOAT_EQ(s.startTime(), 0.8f);
  EXPECT_FLOAT_EQ(s.endTime(), 2.0f);
  EXPECT_FLOAT_EQ(s.duration(), 1.2f);
  EXPECT_EQ(s.frameCount(), 15);
  EXPECT_EQ(s.speakerLabel(), "Speaker 2");
  EXPECT_EQ(s.id().size(), 36u);
  EXPECT_EQ(s.id()[14], '4');
  for (char ch : s.id()) EXPECT_TRUE(ch == '-' || (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F')) << s.id();
  const DiarizerSegment other(2, 10, 25, true, 0.08f, 0.7f);
  EXPECT_NE(s.id(), other.id());

  const DiarizerSegment timed = DiarizerSegment::fromTimes(1, 0.2f, 1.0f, false, 0.08f, 0.5f);
  EXPECT_EQ(timed.startFrame, 3);
  EXPECT_EQ(timed.endFrame, 13);
  EXPECT_FALSE(timed.isFinalized);
  EXPECT_THROW(DiarizerSegment::fromTimes(1, NAN, 1.0f, false, 0.08f, 0.5f), std::invalid_argument);
}

TEST(DiarizerSegment, EqualityOrderOverlapAndExtension) {
  // Equal by frames and speaker alone.
  EXPECT_EQ(DiarizerSegment(1, 0, 5, true, 0.08f, 0.9f), DiarizerSegment(1, 0, 5, false, 0.1f, 0.2f));
  EXPECT_NE(DiarizerSegment(1, 0, 5, true, 0.08f, 0.9f), DiarizerSegment(2, 0, 5, true, 0.08f, 0.9f));
  struct Order {
    DiarizerSegment a, b;
  };
  for (const Order& o : {Order{{3, 0, 9, true, 0.08f, 0}, {0, 1, 2, true, 0.08f, 0}},
                         Order{{3, 1, 2, true, 0.08f, 0}, {0, 1, 3, true, 0.08f, 0}},
                         Order{{0, 1, 3, true, 0.08f, 0}, {1, 1, 3, true, 0.08f, 0}}}) {
    EXPECT_LT(o.a, o.b);
    EXPECT_GT(o.b, o.a);
  }
  struct Overlap {
    std::int64_t aStart, aEnd, bStart, bEnd;
    bool overlaps;
  };
  for (const Overlap& c : {Overlap{0, 5, 5, 9, true}, Overlap{0, 5, 6, 9, false}, Overlap{2, 3, 0, 9, true},
                           Overlap{6, 9, 0, 5, false}, Overlap{5, 9, 0, 5, true}}) {
    const DiarizerSegment a(0, c.aStart, c.aEnd, true, 0.08f, 0), b(0, c.bStart, c.bEnd, true, 0.08f, 0);
    EXPECT_EQ(a.overlaps(b), c.overlaps) << c.aStart << "," << c.aEnd << " vs " << c.bStart << "," << c.bEnd;
  }
  DiarizerSegment s(0, 5, 10, true, 0.08f, 0);
  s.extendEnd(8);
  s.extendStart(7);
  EXPECT_EQ(s.startFrame, 5);
  EXPECT_EQ(s.endFrame, 10);
  s.extendEnd(12);
  s.extendStart(-1);
  EXPECT_EQ(s.startFrame, -1);
  EXPECT_EQ(s.endFrame, 12);
}

TEST(DiarizerSegment, MergeWeighsActivityByLength) {
  DiarizerSegment a(1, 0, 10, true, 0.08f, 0.5f);
  const std::string id = a.id();
  a.merge(DiarizerSegment(3, 20, 30, false, 0.1f, 1.0f));
  EXPECT_FLOAT_EQ(a.activity, 0.75f);
  EXPECT_EQ(a.startFrame, 0);
  EXPECT_EQ(a.endFrame, 30);
  EXPECT_EQ(a.id(), id);
  EXPECT_EQ(a.speakerIndex, 1);
  EXPECT_TRUE(a.isFinalized);
  EXPECT_FLOAT_EQ(a.frameDurationSeconds(), 0.08f);

  DiarizerSegment weighted(0, 0, 1, true, 0.08f, 0.0f);
  weighted.merge(DiarizerSegment(0, 5, 8, true, 0.08f, 0.8f));
  EXPECT_FLOAT_EQ(weighted.activity, 0.6f);

  DiarizerSegment empty(0, 4, 4, true, 0.08f, 0.9f);
  empty.merge(DiarizerSegment(0, 2, 2, true, 0.08f, 0.7f));
  EXPECT_EQ(empty.activity, 0.0f);
  EXPECT_EQ(empty.startFrame, 2);
  EXPECT_EQ(empty.endFrame, 4);
}

TEST(DiarizerChunkResult, LookupsInsideAndOutsideTheChunk) {
  // 2 speakers, 2 finalized and 1 tentative frame, starting at frame 7.
  const DiarizerChunkResult chunk(7, {0.1f, 0.2f, 0.3f, 0.4f}, 2, {0.5f, 0.6f}, 1);
  EXPECT_EQ(chunk.finalizedEndFrame(), 9);
  struct Case {
    std::int64_t speaker, frame;
    float finalized, tentative;
  };
  for (const Case& c : {Case{0, 0, 0.1f, 0.5f}, Case{1, 0, 0.2f, 0.6f}, Case{1, 1, 0.4f, 0}, Case{0, 2, 0, 0},
                        Case{-1, 0, 0, 0}, Case{2, 0, 0, 0}, Case{0, -1, 0, 0}}) {
    EXPECT_EQ(chunk.finalizedPrediction(c.speaker, c.frame, 2), c.finalized) << c.speaker << "@" << c.frame;
    EXPECT_EQ(chunk.tentativePrediction(c.speaker, c.frame, 2), c.tentative) << c.speaker << "@" << c.frame;
  }
  // Counts beyond the arrays read 0, never past the end.
  const DiarizerChunkResult overclaimed(0, {0.1f}, 5, {}, 3);
  EXPECT_EQ(overclaimed.finalizedPrediction(0, 4, 1), 0.0f);
  EXPECT_EQ(overclaimed.tentativePrediction(0, 2, 1), 0.0f);
}

TEST(DiarizerTimelineError, Texts) {
  const DiarizerTimelineError finalized(DiarizerTimelineError::Kind::misalignedFinalizedPredictions, 10, 4);
  EXPECT_EQ(finalized.errorDescription(),
            "The number of finalized predictions (10) isn't a multiple of the speaker count (4).");
  EXPECT_EQ(finalized.count(), 10);
  EXPECT_EQ(finalized.numSpeakers(), 4);
  const DiarizerTimelineError tentative(DiarizerTimelineError::Kind::misalignedTentativePredictions, 7, 3);
  EXPECT_STREQ(tentative.what(), "The number of tentative predictions (7) isn't a multiple of the speaker count (3).");
  EXPECT_EQ(tentative.kind(), DiarizerTimelineError::Kind::misalignedTentativePredictions);
}

}  // namespace
}  // namespace dezerezizi
