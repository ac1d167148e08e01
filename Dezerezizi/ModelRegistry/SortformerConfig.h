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

  // Every field zero: for filling field by field.
  SortformerConfig() = default;
  // The fixed sizes (4 speakers, 512 dims, 8x subsampling, 16 kHz, 400/160
  // mel window and hop, 128 bands, marker 99999) are set here; chunkLen is
  // raised to 1, spkcacheLen to 4 x (silence frames + 1), and the update
  // period kept between chunkLen and fifoLen + chunkLen.
  SortformerConfig(std::optional<ModelNames::Sortformer::Variant> modelVariant,
                   ModelNames::Sortformer::ModelPrecision precision, int chunkLen, int chunkLeftContext,
                   int chunkRightContext, int fifoLen, int spkcacheLen, int spkcacheUpdatePeriod,
                   int spkcacheSilFramesPerSpk = 3, bool debugMode = false, float silenceThreshold = 0.2f,
                   float predScoreThreshold = 0.25f, float scoresBoostLatest = 0.05f, float strongBoostRate = 0.75f,
                   float weakBoostRate = 1.5f, float minPosScoresRate = 0.5f);

  // The presets; `defaults()` is the same as fastV2_1.
  static const SortformerConfig& defaults();
  static const SortformerConfig fastV2;
  static const SortformerConfig fastV2_1;
  static const SortformerConfig balancedV2;
  static const SortformerConfig balancedV2_1;
  static const SortformerConfig highContextV2;
  static const SortformerConfig highContextV2_1;
  static const SortformerConfig efficientV2_1;

  // subsamplingFactor x melStride / sampleRate, in single precision.
  float frameDurationSeconds() const;
  // Mel frames of one model input (context included) and of one core.
  long long chunkMelFrames() const;
  long long coreChunkMelFrames() const;
  // The same model input shapes: chunk mel frames, FIFO and cache sizes.
  bool isCompatible(const SortformerConfig& other) const;

  friend bool operator==(const SortformerConfig&, const SortformerConfig&) = default;
};

}  // namespace dezerezizi
