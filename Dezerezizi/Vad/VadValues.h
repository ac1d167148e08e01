// The values the voice-activity detector hands out and takes back: the
// recurrent state carried from chunk to chunk, one result per chunk,
// speech segments, and the caller-held state and events of a stream.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace dezerezizi {

// The network's LSTM state and the audio context fed before the next chunk.
struct VadState {
  static constexpr std::size_t stateSize = 128;
  static constexpr std::size_t contextSize = 64;

  std::array<float, stateSize> hiddenState{};
  std::array<float, stateSize> cellState{};
  std::array<float, contextSize> context{};

  // All zeros: the state before the first chunk.
  static VadState initial() { return {}; }
  bool operator==(const VadState&) const = default;
};

struct VadResult {
  float probability = 0;
  bool isVoiceActive = false;
  // Seconds spent on the chunk.
  double processingTime = 0;
  // What the next chunk of the same audio is to be processed with.
  VadState outputState;

  bool operator==(const VadResult&) const = default;
};

// A stretch of speech, in seconds.
struct VadSegment {
  double startTime = 0;
  double endTime = 0;

  // Positions at the sample rate, truncated toward zero.
  std::int64_t startSample(double sampleRate = 16000) const;
  std::int64_t endSample(double sampleRate = 16000) const;
  std::int64_t sampleCount(double sampleRate = 16000) const { return endSample(sampleRate) - startSample(sampleRate); }
  double duration() const { return endTime - startTime; }

  bool operator==(const VadSegment&) const = default;
};

// One stream's state between chunks; the caller keeps it.
struct VadStreamState {
  VadState modelState;
  // Inside speech.
  bool triggered = false;
  // Where the current pause began, while speaking.
  std::optional<std::int64_t> tempEndSample;
  // Samples consumed so far.
  std::int64_t processedSamples = 0;

  bool operator==(const VadStreamState&) const = default;
};

struct VadStreamEvent {
  enum class Kind { speechStart, speechEnd };

  Kind kind = Kind::speechStart;
  std::int64_t sampleIndex = 0;
  // Seconds, when the caller asked for them.
  std::optional<double> time;

  bool isStart() const { return kind == Kind::speechStart; }
  bool isEnd() const { return kind == Kind::speechEnd; }
  bool operator==(const VadStreamEvent&) const = default;
};

struct VadStreamResult {
  VadStreamState state;
  std::optional<VadStreamEvent> event;
  float probability = 0;

  bool operator==(const VadStreamResult&) const = default;
};

}  // namespace dezerezizi
