// The audio encoder: log-mel frames to embedding rows, one row of 2048
// halves per 8 frames. Its functions differ in rows per call; each call
// takes a window of new frames behind an 8-frame look-back, and hands its
// convolution and key/value arrays on to the next call through two output
// sets that alternate, so the carried state is never copied.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "Dezerezizi/LFM3Audio/LFM3AudioCarriedState.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioInputs.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioLogMel.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

struct LFM3AudioEncoderCall {
  std::vector<float> mel;   // 128 x (8n + 8), bin-major
  std::vector<float> m1;    // 4n + 4
  std::vector<float> m2;    // 2n + 2
  std::vector<float> mask;  // n x (n + fifo), 0 visible, -30000 hidden
  std::int64_t outputRows = 0;
};

// Cuts a stream of mel frames into encoder calls.
struct LFM3AudioEncoderPlanner {
  std::int64_t tokensPerCall = 0;
  std::int64_t fifo = 0;
  std::int64_t window = 0;
  LFM3AudioMelBuffer pending;
  std::optional<std::vector<float>> context;  // 128 x 8, bin-major
  std::int64_t tokens = 0;
  bool finished = false;

  LFM3AudioEncoderPlanner(std::int64_t tokensPerCall, std::int64_t fifo, std::int64_t window)
      : tokensPerCall(tokensPerCall), fifo(fifo), window(window) {}

  // The calls this push completes; the final push always makes one more
  // call, even of no frames. Nothing after the final push.
  std::vector<LFM3AudioEncoderCall> push(std::span<const float> mel, std::int64_t frames, bool final);

  // 1.0 over the valid frames of the 2x (first) and 4x (second) grids.
  std::pair<std::vector<float>, std::vector<float>> validityMasks(std::int64_t frames, bool hasContext) const;

 private:
  LFM3AudioEncoderCall makeCall(const LFM3AudioMelBlock& block, bool final);
};

class LFM3AudioCoreMLEncoder {
 public:
  // Keyed by rows per call.
  explicit LFM3AudioCoreMLEncoder(const std::map<std::int64_t, platform::ml::Model>& models);

  // A fresh stream: the carried arrays are zero again.
  void reset();
  // A whole recording, 128 x frames bin-major; 2048 halves per row.
  std::vector<std::uint16_t> encode(std::span<const float> mel, std::int64_t frames);
  // Rows are appended; after a failure the rows of earlier calls stay.
  void run(const std::vector<LFM3AudioEncoderCall>& calls, std::int64_t callSize, std::vector<std::uint16_t>& into);

 private:
  std::map<std::int64_t, LFM3AudioAlternatingFunction> functions_;
  std::optional<LFM3AudioCarriedState> state_;
};

}  // namespace dezerezizi
