// Processing chunk lengths of the LocalVQE speech enhancer: how many 16 kHz
// samples one model call takes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace dezerezizi {

enum class LocalVqeChunk { realtime16ms, batch256ms };

inline constexpr std::array<LocalVqeChunk, 2> allLocalVqeChunks{LocalVqeChunk::realtime16ms,
                                                                LocalVqeChunk::batch256ms};

constexpr std::string_view rawValue(LocalVqeChunk chunk) noexcept {
  switch (chunk) {
    case LocalVqeChunk::realtime16ms: return "16ms";
    case LocalVqeChunk::batch256ms: return "256ms";
  }
  return "16ms";
}

constexpr std::optional<LocalVqeChunk> localVqeChunkFromRawValue(std::string_view text) noexcept {
  for (auto chunk : allLocalVqeChunks) {
    if (rawValue(chunk) == text) return chunk;
  }
  return std::nullopt;
}

// 256 (one 16 ms hop) or 4,096 (sixteen hops).
constexpr std::int64_t samplesPerCall(LocalVqeChunk chunk) noexcept {
  return chunk == LocalVqeChunk::realtime16ms ? 256 : 4096;
}

}  // namespace dezerezizi
