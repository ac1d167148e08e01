/*
 * Maps an encoder precision to its text form, model name and compute units, and a frame count to a
 * default encoder input length. The precision functions are pure switches or comparisons, and
 * rawValue and senseVoiceEncoderPrecision are inverses over the three precisions.
 */
#include "Dezerezizi/SenseVoice/SenseVoiceConfig.h"

#include "Dezerezizi/ModelRegistry/ModelNames.h"

namespace dezerezizi {

const std::vector<std::int64_t>& SenseVoiceConfig::encoderFrameBuckets() {
  static const std::vector<std::int64_t> buckets{128, 256, 512, 1024, 1800};
  return buckets;
}

// Relies on the list being in ascending order: 300 frames pass over 128 and 256 and give 512. For
// 2000 no entry fits and the result is 1800, so the caller has to cut its input to that length.
std::int64_t SenseVoiceConfig::bucket(std::int64_t frames) {
  for (const std::int64_t b : encoderFrameBuckets()) {
    if (b >= frames) return b;
  }
  return maxEncoderFrames();
}

std::string_view rawValue(SenseVoiceEncoderPrecision precision) noexcept {
  switch (precision) {
    case SenseVoiceEncoderPrecision::int8:
      return "int8";
    case SenseVoiceEncoderPrecision::fp32:
      return "fp32";
    case SenseVoiceEncoderPrecision::fp16:
      // Leaves the switch for the return below it, which thus also gives a value outside the
      // enumerators a defined result.
      break;
  }
  return "fp16";
}

std::optional<SenseVoiceEncoderPrecision> senseVoiceEncoderPrecision(std::string_view raw) noexcept {
  if (raw == "fp16") return SenseVoiceEncoderPrecision::fp16;
  if (raw == "int8") return SenseVoiceEncoderPrecision::int8;
  if (raw == "fp32") return SenseVoiceEncoderPrecision::fp32;
  return std::nullopt;
}

std::string_view encoderModelName(SenseVoiceEncoderPrecision precision) noexcept {
  switch (precision) {
    case SenseVoiceEncoderPrecision::int8:
      return ModelNames::SenseVoice::modelInt8;
    case SenseVoiceEncoderPrecision::fp32:
      return ModelNames::SenseVoice::modelFp32;
    case SenseVoiceEncoderPrecision::fp16:
      break;
  }
  return ModelNames::SenseVoice::model;
}

platform::ml::ComputeUnits encoderComputeUnits(SenseVoiceEncoderPrecision precision) noexcept {
  return precision == SenseVoiceEncoderPrecision::fp32 ? platform::ml::ComputeUnits::all
                                                       : platform::ml::ComputeUnits::cpuAndNeuralEngine;
}

}  // namespace dezerezizi
