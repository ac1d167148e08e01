// The Sortformer model's two memories of earlier frames, both in its own
// chunk embeddings: a FIFO of the latest frames and a speaker cache of frames
// chosen to show every speaker heard so far, with the mean embedding of the
// frames judged silent.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Dezerezizi/ModelRegistry/SortformerConfig.h"

namespace dezerezizi {

struct SortformerStreamingState {
  std::vector<float> spkcache;
  std::int64_t spkcacheLength = 0;
  std::optional<std::vector<float>> spkcachePreds;
  std::vector<float> fifo;
  std::int64_t fifoLength = 0;
  std::optional<std::vector<float>> fifoPreds;
  std::vector<float> meanSilenceEmbedding;
  std::int64_t silenceFrameCount = 0;

  SortformerStreamingState() = default;
  // Empty buffers with room for the largest sizes between compressions, and
  // a zero mean of preEncoderDims values.
  explicit SortformerStreamingState(const SortformerConfig& config);

  // Empties everything, the mean included: rebuild from a configuration
  // before the next update.
  void clear();

  friend bool operator==(const SortformerStreamingState&, const SortformerStreamingState&) = default;
};

// Probabilities of one chunk's core (final) and right context (replaced by
// the next chunk), numSpeakers per frame.
struct StreamingUpdateResult {
  std::vector<float> confirmed;
  std::vector<float> tentative;
  std::int64_t numSpeakers = 0;

  std::int64_t confirmedFrameCount() const {
    return numSpeakers > 0 ? static_cast<std::int64_t>(confirmed.size()) / numSpeakers : 0;
  }
  std::int64_t tentativeFrameCount() const {
    return numSpeakers > 0 ? static_cast<std::int64_t>(tentative.size()) / numSpeakers : 0;
  }
};

}  // namespace dezerezizi
