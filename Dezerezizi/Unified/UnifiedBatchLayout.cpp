#include "Dezerezizi/Unified/UnifiedBatchLayout.h"

#include <algorithm>

namespace dezerezizi {

std::int64_t UnifiedBatchLayout::windowSamples() const noexcept {
  const std::int64_t f = config.frameSamples;
  return f > 0 ? (15 * config.sampleRate / f) * f : 0;
}

std::int64_t UnifiedBatchLayout::overlapSamples() const noexcept {
  const std::int64_t f = config.frameSamples;
  return f > 0 ? (std::min(windowSamples() / 2, 2 * config.sampleRate) / f) * f : 0;
}

std::int64_t UnifiedBatchLayout::strideSamples() const noexcept { return windowSamples() - overlapSamples(); }

std::vector<std::int64_t> UnifiedBatchLayout::windowStarts(std::int64_t totalSamples) const {
  std::vector<std::int64_t> starts;
  if (totalSamples < 1) return starts;
  starts.push_back(0);
  const std::int64_t stride = strideSamples();
  if (stride < 1 || stride >= totalSamples) return starts;
  const std::int64_t overlap = overlapSamples();
  for (std::int64_t s = stride; s < totalSamples; s += stride) {
    if (s + overlap < totalSamples) starts.push_back(s);
  }
  return starts;
}

}  // namespace dezerezizi
