// The values that carry per-frame speaker predictions into a diarizer
// timeline and speaker segments back out: the timeline's settings, one
// chunk of predictions, one segment, the outcome of one chunk and the
// timeline's error. Frames are absolute 64-bit numbers from the start of
// the stream; segments cover half-open frame ranges; predictions are
// frame-major (frame × numSpeakers + speaker).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dezerezizi {

// Seconds to frames: the float quotient rounded half away from zero. Throws
// std::invalid_argument naming the value when the quotient is NaN,
// infinite or outside the 64-bit range.
std::int64_t diarizerSecondsToFrames(float seconds, float frameDurationSeconds);

enum class DiarizerActivityType { sigmoids, logits };

// ln(x / (1 − x)) with x clamped to [0.000001, 0.999999]; NaN stays NaN.
float logit(float x);

// What a raw prediction becomes before it is averaged into a segment's
// activity; thresholds always see the raw prediction.
inline float activityTransform(DiarizerActivityType type, float prediction) {
  return type == DiarizerActivityType::logits ? logit(prediction) : prediction;
}

struct DiarizerTimelineConfig {
  // Every value of the frames form; absent speakers become 1 and an absent
  // frame duration 0.08 s.
  struct Frames {
    std::optional<std::int64_t> numSpeakers;
    std::optional<float> frameDurationSeconds;
    float onsetThreshold = 0.5f;
    float offsetThreshold = 0.5f;
    std::int64_t onsetPadFrames = 0;
    std::int64_t offsetPadFrames = 0;
    std::int64_t minFramesOn = 0;
    std::int64_t minFramesOff = 0;
    DiarizerActivityType activityType = DiarizerActivityType::sigmoids;
    std::optional<std::int64_t> maxStoredFrames;
    bool storeSegments = true;
  };
  // The seconds form: the four durations become frames at the effective
  // frame duration.
  struct Seconds {
    std::optional<std::int64_t> numSpeakers;
    std::optional<float> frameDurationSeconds;
    float onsetThreshold = 0.5f;
    float offsetThreshold = 0.5f;
    float onsetPadSeconds = 0;
    float offsetPadSeconds = 0;
    float minDurationOnSeconds = 0;
    float minDurationOffSeconds = 0;
    DiarizerActivityType activityType = DiarizerActivityType::sigmoids;
    std::optional<std::int64_t> maxStoredFrames;
    bool storeSegments = true;
  };

  std::int64_t numSpeakers = 4;
  float frameDurationSeconds = 0.08f;
  float onsetThreshold = 0.5f;
  float offsetThreshold = 0.5f;
  std::int64_t onsetPadFrames = 0;
  std::int64_t offsetPadFrames = 0;
  std::int64_t minFramesOn = 0;
  std::int64_t minFramesOff = 0;
  std::optional<std::int64_t> maxStoredFrames;  // absent = keep all, 0 = none
  DiarizerActivityType activityType = DiarizerActivityType::sigmoids;
  bool storeSegments = true;

  DiarizerTimelineConfig() = default;
  DiarizerTimelineConfig(std::int64_t numSpeakers, float frameDurationSeconds);
  explicit DiarizerTimelineConfig(const Frames& frames);
  // Throws std::invalid_argument when a duration does not convert to frames.
  explicit DiarizerTimelineConfig(const Seconds& seconds);

  // 4 speakers, 0.08 s, 0.5/0.5, no pads or minimums, all frames kept.
  static const DiarizerTimelineConfig standard;

  float onsetPadSeconds() const { return static_cast<float>(onsetPadFrames) * frameDurationSeconds; }
  float offsetPadSeconds() const { return static_cast<float>(offsetPadFrames) * frameDurationSeconds; }
  float minDurationOnSeconds() const { return static_cast<float>(minFramesOn) * frameDurationSeconds; }
  float minDurationOffSeconds() const { return static_cast<float>(minFramesOff) * frameDurationSeconds; }
  // The setters throw std::invalid_argument, changing nothing, when the
  // value does not convert to frames.
  void setOnsetPadSeconds(float seconds);
  void setOffsetPadSeconds(float seconds);
  void setMinDurationOnSeconds(float seconds);
  void setMinDurationOffSeconds(float seconds);

  friend bool operator==(const DiarizerTimelineConfig&, const DiarizerTimelineConfig&) = default;
};

class DiarizerSegment {
 public:
  DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame, std::int64_t endFrame, bool isFinalized,
                  float frameDurationSeconds, float activity);
  // Both times become frames by the seconds-to-frames rule; throws
  // std::invalid_argument when one does not convert.
  static DiarizerSegment fromTimes(std::int64_t speakerIndex, float startTime, float endTime, bool isFinalized,
                                   float frameDurationSeconds, float activity);

  // A fresh upper-case UUID made by every constructor.
  const std::string& id() const { return id_; }
  float frameDurationSeconds() const { return frameDurationSeconds_; }

  std::int64_t speakerIndex;
  std::int64_t startFrame;
  std::int64_t endFrame;
  bool isFinalized;
  float activity;

  float startTime() const { return static_cast<float>(startFrame) * frameDurationSeconds_; }
  float endTime() const { return static_cast<float>(endFrame) * frameDurationSeconds_; }
  float duration() const { return static_cast<float>(endFrame - startFrame) * frameDurationSeconds_; }
  std::int64_t frameCount() const { return endFrame - startFrame; }
  std::string speakerLabel() const;

  // Segments that only touch count as overlapping.
  bool overlaps(const DiarizerSegment& other) const {
    return endFrame >= other.startFrame && other.endFrame >= startFrame;
  }
  // Length-weighted activity and the union of both ranges; this segment's
  // id, speaker, flag and frame duration stay.
  void merge(const DiarizerSegment& other);
  void extendEnd(std::int64_t frame) { endFrame = frame > endFrame ? frame : endFrame; }
  void extendStart(std::int64_t frame) { startFrame = frame < startFrame ? frame : startFrame; }

  // Equal and ordered by frames and speaker alone.
  friend bool operator==(const DiarizerSegment& a, const DiarizerSegment& b) {
    return a.startFrame == b.startFrame && a.endFrame == b.endFrame && a.speakerIndex == b.speakerIndex;
  }
  friend std::strong_ordering operator<=>(const DiarizerSegment& a, const DiarizerSegment& b) {
    if (auto c = a.startFrame <=> b.startFrame; c != 0) return c;
    if (auto c = a.endFrame <=> b.endFrame; c != 0) return c;
    return a.speakerIndex <=> b.speakerIndex;
  }

 private:
  std::string id_;
  float frameDurationSeconds_;
};

struct DiarizerChunkResult {
  std::vector<float> finalizedPredictions;
  std::int64_t finalizedFrameCount = 0;
  std::int64_t startFrame = 0;  // informational: the timeline numbers frames from its cursor
  std::vector<float> tentativePredictions;
  std::int64_t tentativeFrameCount = 0;

  DiarizerChunkResult() = default;
  DiarizerChunkResult(std::int64_t startFrame, std::vector<float> finalizedPredictions,
                      std::int64_t finalizedFrameCount, std::vector<float> tentativePredictions,
                      std::int64_t tentativeFrameCount);

  std::int64_t finalizedEndFrame() const { return startFrame + finalizedFrameCount; }
  // The value of a frame counted from the chunk's first frame, 0 outside.
  float finalizedPrediction(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const;
  float tentativePrediction(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const;
};

struct DiarizerTimelineUpdate {
  std::vector<DiarizerSegment> finalizedSegments;  // became final during the call
  std::vector<DiarizerSegment> tentativeSegments;  // the whole current tentative set
  DiarizerChunkResult chunkResult;
};

class DiarizerTimelineError : public std::runtime_error {
 public:
  enum class Kind { misalignedFinalizedPredictions, misalignedTentativePredictions };
  DiarizerTimelineError(Kind kind, std::int64_t count, std::int64_t numSpeakers);

  Kind kind() const { return kind_; }
  std::int64_t count() const { return count_; }
  std::int64_t numSpeakers() const { return numSpeakers_; }
  std::string errorDescription() const { return what(); }

 private:
  Kind kind_;
  std::int64_t count_;
  std::int64_t numSpeakers_;
};

}  // namespace dezerezizi
