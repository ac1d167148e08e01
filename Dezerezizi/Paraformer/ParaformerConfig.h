// The Paraformer recogniser's constants and the precision of its encoder
// and decoder files.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace dezerezizi {

struct ParaformerConfig {
  ParaformerConfig() = delete;

  static constexpr int sampleRate = 16000;
  static constexpr std::int64_t featureDim = 560;
  static constexpr std::int64_t maxFrames = 512;
  static constexpr std::int64_t encoderDim = 512;
  static constexpr std::int64_t maxTokens = 128;
  // Ids 0, 1 and 2 never become text.
  static constexpr std::int64_t firstTextTokenId = 3;
  static constexpr float cifThreshold = 1.0f;
  static constexpr float tailThreshold = 0.45f;
  static constexpr float waveformScale = 32768.0f;
  static constexpr std::int64_t frameBuckets[] = {128, 256, 512, 1024, 1800};

  // The first bucket of at least `frames`, 1800 beyond them all.
  static std::int64_t bucket(std::int64_t frames) noexcept;
};

enum class ParaformerPrecision { fp16, int8 };

std::string_view rawValue(ParaformerPrecision precision) noexcept;
// Exact, case-sensitive raw values only.
std::optional<ParaformerPrecision> paraformerPrecision(std::string_view raw) noexcept;

}  // namespace dezerezizi
