// Values the streaming recognisers start from.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/foundation/Crypto/Uuid.h"

namespace dezerezizi {

// The end-of-utterance recogniser's replay of the audio it heard last: the
// shifts consumed since an end of utterance was first seen, at most
// `maxSamples` (30 s), dropped whole from the oldest when there are more.
struct EouReplayTail {
  std::vector<float> samples;
  std::vector<std::int64_t> shiftLengths;  // oldest first; they sum to samples.size()
  std::int64_t maxSamples = 480000;

  void append(std::span<const float> shift) {
    samples.insert(samples.end(), shift.begin(), shift.end());
    shiftLengths.push_back(static_cast<std::int64_t>(shift.size()));
    std::size_t dropped = 0;
    std::size_t droppedShifts = 0;
    while (static_cast<std::int64_t>(samples.size() - dropped) > maxSamples && droppedShifts < shiftLengths.size()) {
      dropped += static_cast<std::size_t>(shiftLengths[droppedShifts++]);
    }
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(dropped));
    shiftLengths.erase(shiftLengths.begin(), shiftLengths.begin() + static_cast<std::ptrdiff_t>(droppedShifts));
  }
  void clear() {
    samples.clear();
    shiftLengths.clear();
  }

  bool operator==(const EouReplayTail&) const = default;
};

// A half-open range of integers.
struct IntRange {
  std::int64_t lowerBound = 0;
  std::int64_t upperBound = 0;
  bool operator==(const IntRange&) const = default;
};

// Where the sliding-window recogniser stands in its tokens.
struct SlidingWindowTokenCursor {
  std::string jobID = platform::randomUuidText();
  std::int64_t ordinal = 0;
  std::int64_t count = 0;
  std::int64_t stable = 0;
  bool isTerminal = false;
  IntRange window;
  IntRange center;
};

}  // namespace dezerezizi
