/*
 * Works on buffers and counters owned by the caller and keeps no state of its own. The flush is
 * the one routine with a failure path: it hands out views into the caller's buffer, so `process`
 * must not change that buffer or keep the view.
 */
#include "Dezerezizi/Streaming/StreamingAsrUtils.h"

#include "Dezerezizi/Streaming/StreamingError.h"

namespace dezerezizi {

void StreamingAsrUtils::appendResampledAudio(const AudioPCMBuffer& buffer, const AudioConverter& converter,
                                             std::vector<float>& samples) {
  // Conversion finishes before the insert, so a throw here leaves `samples` untouched.
  const std::vector<float> converted = converter.resampleBuffer(buffer);
  samples.insert(samples.end(), converted.begin(), converted.end());
}

void StreamingAsrUtils::resetStreamingState(std::vector<float>& samples, std::vector<std::int64_t>& tokenIds,
                                            std::int64_t& chunkCounter) {
  samples.clear();
  tokenIds.clear();
  chunkCounter = 0;
}

bool StreamingAsrUtils::flushRemainingAudio(std::vector<float>& samples, std::int64_t chunkLength,
                                            const ChunkProcessor& process) {
  if (chunkLength < 1) throw StreamingError::invalidChunkLength(chunkLength);
  if (samples.empty()) return false;
  const auto length = static_cast<std::size_t>(chunkLength);
  std::size_t consumed = 0;
  try {
    // The strict comparison leaves the last chunk, full or not, for the padded path: 5 samples at
    // length 2 give two chunks here and one padded; 4 give one here and a full last one.
    while (samples.size() - consumed > length) {
      process(std::span<const float>(samples).subspan(consumed, length));
      // Counted only after `process` returns, so a failing chunk is not erased.
      consumed += length;
    }
  } catch (...) {
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(consumed));
    throw;
  }
  samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(consumed));
  samples.resize(length, 0.0f);
  process(samples);
  samples.clear();
  return true;
}

std::string StreamingAsrUtils::decodeTokens(const std::vector<std::int64_t>& ids,
                                            const streaming::Tokenizer& tokenizer) {
  return tokenizer.decode(ids);
}

}  // namespace dezerezizi
