// Settings of the Sortformer streaming diarizer; a compiled Sortformer model
// expects one particular set of chunk and cache sizes.
#pragma once

#include <optional>

#include "Dezerezizi/ModelRegistry/ModelNames.h"

namespace dezerezizi {

struct SortformerConfig {
  std::optional<ModelNames::Sortformer::Variant> modelVariant;
  ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
  int numSpeakers = 0;
  int preEncoderDims = 0;
  int subsamplingFactor = 0;
  int chunkLen = 0;
  int chunkLeftContext = 0;
  int chunkRightContext = 0;
  int fifoLen = 0;
  int spkcacheLen = 0;
  int spkcacheUpdatePeriod = 0;
  int spkcacheSilFramesPerSpk = 0;
  bool debugMode = false;
  int sampleRate = 0;
  int melWindow = 0;
  int melStride = 0;
  int melFeatures = 0;
  float silenceThreshold = 0;
  float predScoreThreshold = 0;
  float scoresBoostLatest = 0;
  float strongBoostRate = 0;
  float weakBoostRate = 0;
  float minPosScoresRate = 0;
  int maxIndex = 0;

  friend bool operator==(const SortformerConfig&, const SortformerConfig&) = default;
};

}  // namespace dezerezizi
