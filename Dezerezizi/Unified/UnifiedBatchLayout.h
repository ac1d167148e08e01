// How the offline unified recogniser lays its windows over a recording: a
// window of whole encoder frames no longer than 15 s, 2 s of overlap (at
// most half a window) and the stride between window starts; a window that
// would hold nothing but overlap is left out.
#pragma once

#include <cstdint>
#include <vector>

#include "Dezerezizi/Unified/UnifiedConfig.h"

namespace dezerezizi {

struct UnifiedBatchLayout {
  UnifiedConfig config;

  // (15 x sampleRate / frameSamples) x frameSamples: 239360 at 16 kHz.
  std::int64_t windowSamples() const noexcept;
  // (min(window / 2, 2 x sampleRate) / frameSamples) x frameSamples: 32000.
  std::int64_t overlapSamples() const noexcept;
  // window - overlap: 207360.
  std::int64_t strideSamples() const noexcept;
  // 0, then every stride below n whose window holds more than overlap.
  std::vector<std::int64_t> windowStarts(std::int64_t totalSamples) const;
  // 15 x sampleRate: the zero-padded buffer every window is encoded in.
  std::int64_t paddedWindowSamples() const noexcept { return 15 * config.sampleRate; }
};

}  // namespace dezerezizi
