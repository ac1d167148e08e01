// The Nemotron 3 model's two memories of earlier frames: a FIFO of the
// latest frame embeddings and a speaker cache of selected older ones, with
// their probabilities. Every list keeps its full length; rows past the
// valid length are zero.
#pragma once

#include <cstdint>
#include <vector>

#include "Dezerezizi/Diarization/Nemotron3/Nemotron3Config.h"

namespace dezerezizi {

struct Nemotron3StreamingState {
  std::vector<float> spkcache;
  std::int64_t spkcacheLength = 0;
  std::vector<float> spkcachePreds;
  bool spkcacheCompressed = false;
  std::vector<float> fifo;
  std::int64_t fifoLength = 0;
  std::vector<float> fifoPreds;

  Nemotron3StreamingState() = default;
  explicit Nemotron3StreamingState(const Nemotron3Config& config);

  friend bool operator==(const Nemotron3StreamingState&, const Nemotron3StreamingState&) = default;
};

}  // namespace dezerezizi
