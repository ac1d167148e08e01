// When the streaming unified recogniser has audio for its next encoder
// window, and which samples the window covers: windows end one chunk apart
// (the first also waits for its look-ahead), hold at most left + chunk +
// right frames, start on a frame boundary, and the last one, once the
// stream has ended, reaches the last sample received with no look-ahead.
// A value changed only by its recogniser.
#pragma once

#include <cstdint>
#include <optional>

#include "Dezerezizi/Unified/UnifiedConfig.h"

namespace dezerezizi {

struct UnifiedStreamingWindower {
  struct Window {
    std::int64_t startSample = 0;  // absolute, on a frame boundary
    std::int64_t endSample = 0;    // absolute, exclusive
    std::int64_t startFrame = 0;   // startSample / frameSamples
    std::int64_t rightContextFrames = 0;  // trailing look-ahead frames, 0 for the last window
    bool operator==(const Window&) const = default;
  };

  UnifiedConfig config;
  std::int64_t consumedSamples = 0;  // where the last window ended
  std::int64_t decodedFrames = 0;    // first frame not yet decoded; moved by the recogniser
  bool finalFlushEmitted = false;

  explicit UnifiedStreamingWindower(UnifiedConfig configuration) : config(std::move(configuration)) {}

  // At most one window per call, from the absolute count of samples
  // received; none when more audio is needed and after the last window.
  std::optional<Window> nextWindow(std::int64_t availableSamples, bool isFinal);
  void reset() noexcept {
    consumedSamples = 0;
    decodedFrames = 0;
    finalFlushEmitted = false;
  }

  bool operator==(const UnifiedStreamingWindower&) const = default;
};

}  // namespace dezerezizi
