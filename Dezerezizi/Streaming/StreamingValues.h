// Values the streaming recognisers start from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/Crypto/Uuid.h"

namespace dezerezizi {

// The end-of-utterance recogniser's replay of the audio it heard last.
struct EouReplayTail {
  std::vector<float> samples;
  std::vector<std::int64_t> shiftLengths;
  std::int64_t maxSamples = 480000;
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
