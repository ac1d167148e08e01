/*
 * Builds the decoder's task prompt and maps a weight precision to model names and compute units.
 * These functions keep no state apart from one cached default prompt.
 */
#include "Dezerezizi/Canary/CanaryConfig.h"

#include <string>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"

namespace dezerezizi {

const std::vector<std::int32_t>& CanaryConfig::defaultPrompt() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. It holds 16053, 7, 4, 16, 64, 64, 5, 9, 11, 13.
  static const std::vector<std::int32_t> prompt =
      CanaryConfig::prompt(CanaryLanguage::english, CanaryLanguage::english, true);
  return prompt;
}

std::vector<std::int32_t> CanaryConfig::prompt(CanaryLanguage source, CanaryLanguage target, bool punctuation) {
  // All three tests must hold to throw: German to German passes because source equals target.
  if (target != CanaryLanguage::english && source != CanaryLanguage::english && source != target) {
    throw ASRError::processingFailed("canary-1b-v2 only supports translation to or from English; " +
                                     std::string(rawValue(source)) + "\u2192" + std::string(rawValue(target)) +
                                     " is not a trained task");
  }
  // Positions matter: source language fifth, target sixth, punctuation seventh (5 on, 6 off).
  return {16053, 7, 4, 16, tokenId(source), tokenId(target), punctuation ? 5 : 6, 9, 11, 13};
}

std::string_view canaryEncoderName(CanaryPrecision precision) noexcept {
  switch (precision) {
    case CanaryPrecision::int4: return ModelNames::Canary::encoderInt4;
    case CanaryPrecision::fp16: return ModelNames::Canary::encoder;
    case CanaryPrecision::int8: return ModelNames::Canary::encoderInt8;
  }
  // Reached only by a value outside the listed cases, which falls back to int4.
  return ModelNames::Canary::encoderInt4;
}

std::string_view canaryDecoderName(CanaryPrecision precision) noexcept {
  switch (precision) {
    case CanaryPrecision::int4: return ModelNames::Canary::decoderInt4;
    case CanaryPrecision::fp16: return ModelNames::Canary::decoder;
    case CanaryPrecision::int8: return ModelNames::Canary::decoderInt8;
  }
  return ModelNames::Canary::decoderInt4;
}

platform::ml::ComputeUnits canaryComputeUnits(CanaryPrecision precision) noexcept {
  return precision == CanaryPrecision::int8 ? platform::ml::ComputeUnits::cpuOnly
                                            : platform::ml::ComputeUnits::cpuAndNeuralEngine;
}

}  // namespace dezerezizi
