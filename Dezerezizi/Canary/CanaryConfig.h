// The Canary recogniser's fixed numbers, the ten-token task prompt with its
// language-pair rule, and what each weight precision loads.
//
//   auto prompt = CanaryConfig::prompt(CanaryLanguage::german, CanaryLanguage::english, false);
//   // 16053, 7, 4, 16, 78, 64, 6, 9, 11, 13
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "Dezerezizi/Canary/CanaryLanguage.h"
#include "Dezerezizi/ModelRegistry/CanaryPrecision.h"
#include "platform/ml/Model/ModelConfiguration.h"

namespace dezerezizi {

struct CanaryConfig {
  CanaryConfig() = delete;

  static constexpr int sampleRate = 16000;
  // One model window (15 s), also the preprocessor's input length.
  static constexpr std::int64_t maxAudioSamples = 240000;
  static constexpr double windowOverlapSeconds = 3.0;
  // Consecutive windows start maxAudioSamples - windowOverlapSamples apart.
  static constexpr std::int64_t windowOverlapSamples = 48000;
  static constexpr std::int64_t encoderFrames = 188;
  static constexpr std::int64_t encoderHiddenSize = 1024;
  // For a decoder that does not state its sequence length.
  static constexpr std::int64_t maxDecoderLength = 128;
  static constexpr std::int64_t endOfSequence = 3;

  // English speech to English text with punctuation.
  static const std::vector<std::int32_t>& defaultPrompt();

  // Allowed: the target or the source is English, or both are the same
  // language. Any other pair throws ASRError::processingFailed
  // "canary-1b-v2 only supports translation to or from English; de→fr is
  // not a trained task".
  static std::vector<std::int32_t> prompt(CanaryLanguage source, CanaryLanguage target, bool punctuation);
};

// "EncoderInt4", "Encoder" or "EncoderInt8".
std::string_view canaryEncoderName(CanaryPrecision precision) noexcept;
// "DecoderInt4", "Decoder" or "DecoderInt8".
std::string_view canaryDecoderName(CanaryPrecision precision) noexcept;
// Of the encoder and the decoder: the CPU alone for int8, with the Neural
// Engine otherwise.
platform::ml::ComputeUnits canaryComputeUnits(CanaryPrecision precision) noexcept;

}  // namespace dezerezizi
