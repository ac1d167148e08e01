// The SenseVoice recogniser's constants and its encoder precisions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/ml/Model/ModelConfiguration.h"

namespace dezerezizi {

struct SenseVoiceConfig {
  SenseVoiceConfig() = delete;

  static constexpr std::int64_t featureDim = 560;
  static constexpr std::int64_t promptFrames = 4;
  static constexpr std::int64_t blankId = 0;
  static constexpr std::int32_t defaultLanguage = 0;
  static constexpr std::int32_t defaultTextNorm = 15;
  static constexpr int sampleRate = 16000;
  static constexpr float waveformScale = 32768.0f;

  // The frame counts the encoder takes when its model lists none.
  static const std::vector<std::int64_t>& encoderFrameBuckets();
  static std::int64_t maxEncoderFrames() { return encoderFrameBuckets().back(); }
  // The first default bucket of at least `frames`, the largest beyond them.
  static std::int64_t bucket(std::int64_t frames);
};

enum class SenseVoiceEncoderPrecision { fp16, int8, fp32 };

std::string_view rawValue(SenseVoiceEncoderPrecision precision) noexcept;
// Exact, case-sensitive raw values only.
std::optional<SenseVoiceEncoderPrecision> senseVoiceEncoderPrecision(std::string_view raw) noexcept;
std::string_view encoderModelName(SenseVoiceEncoderPrecision precision) noexcept;
platform::ml::ComputeUnits encoderComputeUnits(SenseVoiceEncoderPrecision precision) noexcept;

}  // namespace dezerezizi
