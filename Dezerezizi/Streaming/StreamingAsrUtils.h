// Small helpers the streaming recognisers share: buffering converted audio,
// emptying their stream state, flushing the last samples chunk by chunk and
// turning token ids into text.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/Streaming/Tokenizer.h"

namespace dezerezizi {

struct StreamingAsrUtils {
  StreamingAsrUtils() = delete;

  using ChunkProcessor = std::function<void(std::span<const float> chunk)>;

  // Appends the buffer at the converter's target format; on a conversion
  // error the samples are unchanged.
  static void appendResampledAudio(const AudioPCMBuffer& buffer, const AudioConverter& converter,
                                   std::vector<float>& samples);
  static void resetStreamingState(std::vector<float>& samples, std::vector<std::int64_t>& tokenIds,
                                  std::int64_t& chunkCounter);
  // Feeds the buffer to `process` chunk by chunk, the last chunk padded
  // with zeros to the chunk length, and empties it; false when it was
  // empty. A chunk length below 1 is refused (StreamingError, buffer
  // kept). When `process` throws, the chunks before stay consumed, the
  // buffer keeps the failing chunk (padded when it was the last) and the
  // error is rethrown.
  static bool flushRemainingAudio(std::vector<float>& samples, std::int64_t chunkLength, const ChunkProcessor& process);
  static std::string decodeTokens(const std::vector<std::int64_t>& ids, const streaming::Tokenizer& tokenizer);
};

}  // namespace dezerezizi
