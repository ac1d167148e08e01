// Settings of the whole-recording Sortformer diarizer: the model's fixed
// window geometry and front end, and the two choices a caller makes (which
// model file and how many output frames consecutive windows share).
#pragma once

#include <cstdint>

#include "Dezerezizi/ModelRegistry/ModelNames.h"

namespace dezerezizi {

struct OfflineSortformerConfig {
  ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
  std::int64_t windowOutputFrames = 384;
  std::int64_t subsamplingFactor = 8;
  std::int64_t numSpeakers = 4;
  std::int64_t melFeatures = 128;
  std::int64_t sampleRate = 16000;
  std::int64_t melWindow = 400;
  std::int64_t melStride = 160;
  std::int64_t overlapOutputFrames = 100;

  // fp16, an overlap of 100 frames.
  OfflineSortformerConfig() = default;
  // Both values kept as given: the diarizer clamps the overlap when it lays
  // out the windows.
  OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision precision, std::int64_t overlapOutputFrames);

  static const OfflineSortformerConfig& defaults();

  // subsamplingFactor x melStride / sampleRate, in single precision.
  float frameDurationSeconds() const;
  // Mel frames of one model window.
  std::int64_t windowMelFrames() const { return windowOutputFrames * subsamplingFactor; }

  friend bool operator==(const OfflineSortformerConfig&, const OfflineSortformerConfig&) = default;
};

}  // namespace dezerezizi
