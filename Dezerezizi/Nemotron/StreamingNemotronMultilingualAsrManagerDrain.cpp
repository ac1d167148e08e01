// The rest of a speculative hit frame, decoded step by step until the joint
// chooses blank or the frame holds ten tokens.
#include "Dezerezizi/Nemotron/StreamingNemotronMultilingualAsrManager.h"

namespace dezerezizi {

void StreamingNemotronMultilingualAsrManager::drainFrame(ChunkDecode& chunk, std::int64_t frame) {
  const StepFrames frames = stepFrames(chunk, frame);
  for (int drained = 0; drained < maxSymbolsPerFrame - 1;) {
    // Chosen anew before every step; without a fused network or the joint
    // a hit cannot be drained, which the step rule reports.
    const DecodePath path = chooseDecodePath(frames.projection.has_value());
    StepResult step = runStep(path, chunk, frames, false, true);
    if (step.token == config_.blankIdx) return;
    emitToken(chunk, step.token, frame, std::move(*step.h), std::move(*step.c));
    ++drained;
  }
}

}  // namespace dezerezizi
