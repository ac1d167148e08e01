// The result of one greedy decode.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Dezerezizi/ASR/TdtDecoderState.h"

namespace dezerezizi {

struct TdtHypothesis {
  float score = 0;  // sum of the recorded tokens' confidences
  std::vector<std::int64_t> ySequence;
  std::optional<TdtDecoderState> decState;
  std::vector<std::int64_t> timestamps;  // frame in the whole recording
  std::vector<std::int64_t> tokenDurations;
  std::vector<float> tokenConfidences;
  // Tokens decoded before the caller's first kept frame (warm-up audio).
  std::vector<std::int64_t> suppressedTokens;
  std::vector<std::int64_t> suppressedTimestamps;
  std::optional<std::int64_t> lastToken;
};

}  // namespace dezerezizi
