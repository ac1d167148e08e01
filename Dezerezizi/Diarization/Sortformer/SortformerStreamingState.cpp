/*
 * Reserves the streaming buffers from the configuration's sizes and resets every field together,
 * so lengths and contents stay in step.
 */
#include "Dezerezizi/Diarization/Sortformer/SortformerStreamingState.h"

#include <algorithm>

namespace dezerezizi {

SortformerStreamingState::SortformerStreamingState(const SortformerConfig& config) {
  // Negative sizes become zero first, as casting them to size_t would request an enormous buffer.
  const auto dims = static_cast<std::size_t>(std::max(config.preEncoderDims, 0));
  spkcache.reserve(static_cast<std::size_t>(std::max(config.spkcacheLen + config.spkcacheUpdatePeriod, 0)) * dims);
  fifo.reserve(static_cast<std::size_t>(std::max(config.fifoLen + config.chunkLen, 0)) * dims);
  meanSilenceEmbedding.assign(dims, 0.0f);
}

void SortformerStreamingState::clear() {
  spkcache.clear();
  spkcacheLength = 0;
  spkcachePreds.reset();
  fifo.clear();
  fifoLength = 0;
  fifoPreds.reset();
  meanSilenceEmbedding.clear();
  silenceFrameCount = 0;
}

}  // namespace dezerezizi
