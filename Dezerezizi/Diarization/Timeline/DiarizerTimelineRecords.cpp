/*
 * Turns durations into whole frames, builds timeline settings and segments from them, and reads
 * single predictions out of a chunk's flat arrays. Settings in seconds, their setters and segments
 * made from times share one conversion, so they round alike and reject the same values. Failure
 * differs by path: a duration that does not convert throws, while a lookup outside a chunk's
 * arrays answers 0.
 */
#include "Dezerezizi/Diarization/Timeline/DiarizerTimelineRecords.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/foundation/Crypto/Uuid.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi {

std::int64_t diarizerSecondsToFrames(float seconds, float frameDurationSeconds) {
  // Halves move away from zero: 1 s at 0.08 s per frame is 12.5 and gives 13 frames, −1 s gives
  // −13.
  const float rounded = std::round(seconds / frameDurationSeconds);
  // 2^63 is exact in float; every finite float below it converts.
  constexpr float limit = 9223372036854775808.0f;
  // Checked before the cast, because converting an out-of-range float to an integer is undefined.
  // −2^63 itself fits the type and 2^63 does not, hence the uneven comparisons. A zero frame
  // duration gives infinity or NaN and is refused here too.
  if (!std::isfinite(rounded) || rounded >= limit || rounded < -limit) {
    // Shortest round-trip text: a tiny frame duration must not read "0.000000".
    throw std::invalid_argument("The duration " + platform::json::shortestText(seconds) + " s at " +
                                platform::json::shortestText(frameDurationSeconds) +
                                " s per frame is not a 64-bit frame count");
  }
  return static_cast<std::int64_t>(rounded);
}

float logit(float x) {
  if (std::isnan(x)) return x;
  // Keeps quotient and logarithm finite: 0 gives about −13.8, 0.5 gives 0 and 1 about 13.8.
  const float clamped = std::max(std::min(x, 0.999999f), 0.000001f);
  return std::log(clamped / (1.0f - clamped));
}

const DiarizerTimelineConfig DiarizerTimelineConfig::standard{};

DiarizerTimelineConfig::DiarizerTimelineConfig(std::int64_t speakers, float frameDuration)
    : numSpeakers(speakers), frameDurationSeconds(frameDuration) {}

// Frame counts are taken as given. An absent speaker count becomes 1 here, while a
// default-constructed config has 4.
DiarizerTimelineConfig::DiarizerTimelineConfig(const Frames& f)
    : numSpeakers(f.numSpeakers.value_or(1)),
      frameDurationSeconds(f.frameDurationSeconds.value_or(0.08f)),
      onsetThreshold(f.onsetThreshold),
      offsetThreshold(f.offsetThreshold),
      onsetPadFrames(f.onsetPadFrames),
      offsetPadFrames(f.offsetPadFrames),
      minFramesOn(f.minFramesOn),
      minFramesOff(f.minFramesOff),
      maxStoredFrames(f.maxStoredFrames),
      activityType(f.activityType),
      storeSegments(f.storeSegments) {}

// The conversions read the member frameDurationSeconds, not the optional in s. That works because
// the member is declared, and so initialized, before the four frame counts; keep that order. A
// 0.16 s onset pad with no frame duration given becomes 2 frames.
DiarizerTimelineConfig::DiarizerTimelineConfig(const Seconds& s)
    : numSpeakers(s.numSpeakers.value_or(1)),
      frameDurationSeconds(s.frameDurationSeconds.value_or(0.08f)),
      onsetThreshold(s.onsetThreshold),
      offsetThreshold(s.offsetThreshold),
      onsetPadFrames(diarizerSecondsToFrames(s.onsetPadSeconds, frameDurationSeconds)),
      offsetPadFrames(diarizerSecondsToFrames(s.offsetPadSeconds, frameDurationSeconds)),
      minFramesOn(diarizerSecondsToFrames(s.minDurationOnSeconds, frameDurationSeconds)),
      minFramesOff(diarizerSecondsToFrames(s.minDurationOffSeconds, frameDurationSeconds)),
      maxStoredFrames(s.maxStoredFrames),
      activityType(s.activityType),
      storeSegments(s.storeSegments) {}

// Only whole frames are kept: 0.1 s at 0.08 s per frame stores 1 and reads back as 0.08 s.
// Changing frameDurationSeconds later leaves the stored count alone and so changes the seconds
// read back.
void DiarizerTimelineConfig::setOnsetPadSeconds(float seconds) {
  onsetPadFrames = diarizerSecondsToFrames(seconds, frameDurationSeconds);
}
void DiarizerTimelineConfig::setOffsetPadSeconds(float seconds) {
  offsetPadFrames = diarizerSecondsToFrames(seconds, frameDurationSeconds);
}
void DiarizerTimelineConfig::setMinDurationOnSeconds(float seconds) {
  minFramesOn = diarizerSecondsToFrames(seconds, frameDurationSeconds);
}
void DiarizerTimelineConfig::setMinDurationOffSeconds(float seconds) {
  minFramesOff = diarizerSecondsToFrames(seconds, frameDurationSeconds);
}

// A copy keeps the id of its source, since only this constructor draws a new one.
DiarizerSegment::DiarizerSegment(std::int64_t speaker, std::int64_t start, std::int64_t end, bool finalized,
                                 float frameDuration, float activityValue)
    : speakerIndex(speaker),
      startFrame(start),
      endFrame(end),
      isFinalized(finalized),
      activity(activityValue),
      id_(platform::randomUuidText()),
      frameDurationSeconds_(frameDuration) {}

// Each end is rounded by itself, so the length may differ from the rounded duration: 0.03 s to
// 0.13 s at 0.08 s per frame gives frames 0 to 2, though 0.1 s alone rounds to 1.
DiarizerSegment DiarizerSegment::fromTimes(std::int64_t speaker, float startTime, float endTime, bool finalized,
                                           float frameDuration, float activityValue) {
  return DiarizerSegment(speaker, diarizerSecondsToFrames(startTime, frameDuration),
                         diarizerSecondsToFrames(endTime, frameDuration), finalized, frameDuration, activityValue);
}

std::string DiarizerSegment::speakerLabel() const { return "Speaker " + std::to_string(speakerIndex); }

void DiarizerSegment::merge(const DiarizerSegment& other) {
  // Both lengths are taken before the range is widened below, as the weights need the old ones.
  const std::int64_t lenSelf = endFrame - startFrame;
  const std::int64_t lenOther = other.endFrame - other.startFrame;
  const float total = static_cast<float>(lenSelf) + static_cast<float>(lenOther);
  // 10 frames at 0.8 and 30 at 0.4 give (8 + 12) / 40 = 0.5. Two empty segments give 0 instead of
  // dividing by zero.
  activity = total > 0 ? (activity * static_cast<float>(lenSelf) + other.activity * static_cast<float>(lenOther)) / total
                       : 0.0f;
  // A gap between the two joins the range without weighing on the activity: 0–10 and 20–30 become
  // 0–30.
  startFrame = std::min(startFrame, other.startFrame);
  endFrame = std::max(endFrame, other.endFrame);
}

DiarizerChunkResult::DiarizerChunkResult(std::int64_t start, std::vector<float> finalized, std::int64_t finalizedCount,
                                         std::vector<float> tentative, std::int64_t tentativeCount)
    : finalizedPredictions(std::move(finalized)),
      finalizedFrameCount(finalizedCount),
      startFrame(start),
      tentativePredictions(std::move(tentative)),
      tentativeFrameCount(tentativeCount) {}

namespace {
// Holds the product of two 64-bit numbers without wrapping, so a huge frame number can't land on a
// valid index.
__extension__ using Index = unsigned __int128;

float lookup(const std::vector<float>& values, std::int64_t frames, std::int64_t speaker, std::int64_t frame,
             std::int64_t numSpeakers) {
  // Also answers 0 for a speaker count of zero or less, and leaves no negative value for the
  // unsigned casts.
  if (frame < 0 || frame >= frames || speaker < 0 || speaker >= numSpeakers) return 0;
  const Index i = static_cast<Index>(frame) * static_cast<Index>(numSpeakers) + static_cast<Index>(speaker);
  // The frame count may promise more than the array holds, so the index is checked against the
  // real size as well. Speaker 1 of frame 2 among 4 speakers reads element 9.
  return i < values.size() ? values[static_cast<std::size_t>(i)] : 0.0f;
}
}  // namespace

float DiarizerChunkResult::finalizedPrediction(std::int64_t speaker, std::int64_t frame,
                                               std::int64_t numSpeakers) const {
  return lookup(finalizedPredictions, finalizedFrameCount, speaker, frame, numSpeakers);
}

// Frame 0 is the first tentative frame here, as the tentative array is indexed on its own.
float DiarizerChunkResult::tentativePrediction(std::int64_t speaker, std::int64_t frame,
                                               std::int64_t numSpeakers) const {
  return lookup(tentativePredictions, tentativeFrameCount, speaker, frame, numSpeakers);
}

namespace {
// A free function, because the base class needs the text before the error's own members exist.
std::string misalignedText(DiarizerTimelineError::Kind kind, std::int64_t count, std::int64_t numSpeakers) {
  const char* which = kind == DiarizerTimelineError::Kind::misalignedFinalizedPredictions ? "finalized" : "tentative";
  return std::string("The number of ") + which + " predictions (" + std::to_string(count) + ") isn't a " +
         "multiple of the speaker count (" + std::to_string(numSpeakers) + ").";
}
}  // namespace

DiarizerTimelineError::DiarizerTimelineError(Kind kind, std::int64_t count, std::int64_t numSpeakers)
    : std::runtime_error(misalignedText(kind, count, numSpeakers)),
      kind_(kind),
      count_(count),
      numSpeakers_(numSpeakers) {}

}  // namespace dezerezizi
