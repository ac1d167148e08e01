/*
 * Allocates a state's four lists zeroed and at full size from the config's lengths and widths;
 * both valid lengths start at 0.
 */
#include "Dezerezizi/Diarization/Nemotron3/Nemotron3StreamingState.h"

#include <algorithm>

namespace dezerezizi {

namespace {
// Clamps each factor on its own, so -2 rows of width -3 give 0, not 6.
std::size_t n3Size(std::int64_t rows, std::int64_t width) {
  return static_cast<std::size_t>(std::max<std::int64_t>(rows, 0) * std::max<std::int64_t>(width, 0));
}
}  // namespace

Nemotron3StreamingState::Nemotron3StreamingState(const Nemotron3Config& config)
    : spkcache(n3Size(config.spkcacheLen, config.preEncoderDims), 0.0f),
      spkcachePreds(n3Size(config.spkcacheLen, config.numSpeakers), 0.0f),
      fifo(n3Size(config.fifoLen, config.preEncoderDims), 0.0f),
      fifoPreds(n3Size(config.fifoLen, config.numSpeakers), 0.0f) {}

}  // namespace dezerezizi
