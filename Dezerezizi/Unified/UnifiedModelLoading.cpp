#include "Dezerezizi/Unified/UnifiedModelLoading.h"

#include "Dezerezizi/ASR/ASRError.h"

namespace dezerezizi::unified {

using platform::ml::ComputeUnits;
using platform::ml::ModelConfiguration;

ModelConfiguration defaultManagerConfiguration() {
  ModelConfiguration c;
  c.allowLowPrecisionAccumulationOnGPU = true;
  c.computeUnits = ComputeUnits::cpuAndNeuralEngine;
  return c;
}

ModelConfiguration encoderConfiguration(UnifiedEncoderPrecision precision, const ModelConfiguration& configuration) {
  if (precision == UnifiedEncoderPrecision::int8 && configuration.computeUnits == ComputeUnits::all) {
    ModelConfiguration c;
    c.computeUnits = ComputeUnits::cpuAndNeuralEngine;
    return c;
  }
  return configuration;
}

ModelConfiguration cpuConfiguration() {
  ModelConfiguration c;
  c.computeUnits = ComputeUnits::cpuOnly;
  return c;
}

DownloadConfig downloadConfig() { return DownloadConfig{1800, 1'048'576, 120, 4}; }

std::optional<platform::ml::MultiArray> promptArray(const UnifiedModelFamily& family) {
  const auto prompt = family.promptId();
  if (!prompt) return std::nullopt;
  platform::ml::MultiArray array({1}, platform::ml::MultiArrayDataType::int32);
  array.data<std::int32_t>()[0] = static_cast<std::int32_t>(*prompt);
  return array;
}

std::string timingText(const std::string& piece) {
  constexpr std::string_view mark = "\u2581";
  std::string text;
  text.reserve(piece.size());
  for (std::size_t i = 0; i < piece.size();) {
    if (piece.compare(i, mark.size(), mark) == 0) {
      text += ' ';
      i += mark.size();
    } else {
      text += piece[i++];
    }
  }
  return text;
}

std::string int8EncoderFailureLine(const std::exception_ptr& error) {
  return "int8 unified encoder failed to load. On some A-series chips (A16 verified) it cannot build an execution "
         "plan on any compute unit even from an intact download \u2014 retry with encoderPrecision: .fp16. "
         "Underlying error: " +
         ASRError::describe(error);
}

}  // namespace dezerezizi::unified
