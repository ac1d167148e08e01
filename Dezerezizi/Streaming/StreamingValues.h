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

struct SlidingWindowTokenRevision;
struct SlidingWindowTokenUpdate;
struct TokenTiming;

// Where the sliding-window recogniser stands in its tokens: what its token
// subscriber holds after the last update of the job. The rules below are in
// SlidingWindowRecords.cpp (include SlidingWindowRecords.h to call them).
struct SlidingWindowTokenCursor {
  std::string jobID = platform::randomUuidText();
  std::int64_t ordinal = 0;
  std::int64_t count = 0;
  std::int64_t stable = 0;
  bool isTerminal = false;
  IntRange window;
  IntRange center;

  // The revision of a window that kept `retained` of the `previous` tokens
  // and added one token per timing, with `stable` leading tokens final, and
  // the cursor moved on to it. Throws SlidingWindowTokenStreamError
  // (invalidLineage), the cursor unchanged, when the update would not
  // continue the job consistently: a terminal cursor, a count that
  // overflows, a previous count other than the cursor's, tokens dropped out
  // of the stable prefix, a stable count that shrinks or passes the tokens,
  // a window or centre that does not hold together or moves back, or
  // timings that are not finite, negative, reversed, out of order, or whose
  // confidence lies outside 0...1.
  SlidingWindowTokenRevision advance(std::int64_t previous, std::int64_t retained, std::int64_t stableCount,
                                     IntRange sampleWindow, IntRange sampleCenter,
                                     const std::vector<TokenTiming>& timings);
  // The job's last update: no tokens, every count the cursor's count; the
  // cursor becomes terminal. Throws SlidingWindowTokenStreamError
  // (invalidLineage), the cursor unchanged, for a cursor that is terminal
  // already or does not hold together.
  SlidingWindowTokenUpdate makeTerminalUpdate();

  bool operator==(const SlidingWindowTokenCursor&) const = default;
};

}  // namespace dezerezizi
