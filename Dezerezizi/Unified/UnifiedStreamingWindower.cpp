/*
 * Decides on each call whether enough samples have arrived for a window, and moves consumedSamples
 * to its end so that the next call asks for one chunk more.
 */
#include "Dezerezizi/Unified/UnifiedStreamingWindower.h"

#include <algorithm>

namespace dezerezizi {

std::optional<UnifiedStreamingWindower::Window> UnifiedStreamingWindower::nextWindow(std::int64_t availableSamples,
                                                                                     bool isFinal) {
  if (finalFlushEmitted) return std::nullopt;
  const std::int64_t f = config.frameSamples;
  if (f < 1) return std::nullopt;
  std::int64_t needed = consumedSamples + config.chunkFrames * f;
  if (consumedSamples == 0) needed += config.rightFrames * f;
  std::int64_t end = needed;
  if (availableSamples < needed) {
    if (!isFinal) return std::nullopt;
    // Once the stream has ended, a last window over audio already consumed
    // commits the look-ahead its predecessor held back.
    if (consumedSamples < availableSamples || (consumedSamples == availableSamples && availableSamples >= 1)) {
      end = availableSamples;
    } else {
      return std::nullopt;
    }
  }
  const bool flush = isFinal && end >= availableSamples;
  if (flush) finalFlushEmitted = true;
  std::int64_t start = std::max<std::int64_t>(0, end - config.streamingWindowSamples());
  // Rounds up, not down, so that the window cannot grow past its limit: with f = 1280 a raw start
  // of 2000 becomes 3279 / 1280 * 1280 = 2560.
  start = (start + f - 1) / f * f;
  consumedSamples = end;
  return Window{start, end, start / f, flush ? 0 : config.rightFrames};
}

}  // namespace dezerezizi
