#include "Dezerezizi/ModelRegistry/SortformerConfig.h"

#include <algorithm>

namespace dezerezizi {

using ModelNames::Sortformer::Variant;

SortformerConfig::SortformerConfig(std::optional<Variant> modelVariant_,
                                   ModelNames::Sortformer::ModelPrecision precision_, int chunkLen_,
                                   int chunkLeftContext_, int chunkRightContext_, int fifoLen_, int spkcacheLen_,
                                   int spkcacheUpdatePeriod_, int spkcacheSilFramesPerSpk_, bool debugMode_,
                                   float silenceThreshold_, float predScoreThreshold_, float scoresBoostLatest_,
                                   float strongBoostRate_, float weakBoostRate_, float minPosScoresRate_)
    : modelVariant(modelVariant_),
      precision(precision_),
      numSpeakers(4),
      preEncoderDims(512),
      subsamplingFactor(8),
      chunkLen(std::max(chunkLen_, 1)),
      chunkLeftContext(chunkLeftContext_),
      chunkRightContext(chunkRightContext_),
      fifoLen(fifoLen_),
      spkcacheLen(std::max(spkcacheLen_, (spkcacheSilFramesPerSpk_ + 1) * 4)),
      spkcacheUpdatePeriod(std::max(chunkLen, std::min(fifoLen_ + chunkLen, spkcacheUpdatePeriod_))),
      spkcacheSilFramesPerSpk(spkcacheSilFramesPerSpk_),
      debugMode(debugMode_),
      sampleRate(16000),
      melWindow(400),
      melStride(160),
      melFeatures(128),
      silenceThreshold(silenceThreshold_),
      predScoreThreshold(predScoreThreshold_),
      scoresBoostLatest(scoresBoostLatest_),
      strongBoostRate(strongBoostRate_),
      weakBoostRate(weakBoostRate_),
      minPosScoresRate(minPosScoresRate_),
      maxIndex(99999) {}

const SortformerConfig SortformerConfig::fastV2 = ModelNames::Sortformer::config(Variant::fastV2);
const SortformerConfig SortformerConfig::fastV2_1 = ModelNames::Sortformer::config(Variant::fastV2_1);
const SortformerConfig SortformerConfig::balancedV2 = ModelNames::Sortformer::config(Variant::balancedV2);
const SortformerConfig SortformerConfig::balancedV2_1 = ModelNames::Sortformer::config(Variant::balancedV2_1);
const SortformerConfig SortformerConfig::highContextV2 = ModelNames::Sortformer::config(Variant::highContextV2);
const SortformerConfig SortformerConfig::highContextV2_1 = ModelNames::Sortformer::config(Variant::highContextV2_1);
const SortformerConfig SortformerConfig::efficientV2_1 = ModelNames::Sortformer::config(Variant::efficientV2_1);

const SortformerConfig& SortformerConfig::defaults() {
  // A function-local copy: safe to read during other files' static set-up.
  static const SortformerConfig config = ModelNames::Sortformer::config(ModelNames::Sortformer::defaultVariant);
  return config;
}

float SortformerConfig::frameDurationSeconds() const {
  return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
}

long long SortformerConfig::chunkMelFrames() const {
  return (static_cast<long long>(chunkLen) + chunkLeftContext + chunkRightContext) * subsamplingFactor;
}

long long SortformerConfig::coreChunkMelFrames() const { return static_cast<long long>(subsamplingFactor) * chunkLen; }

bool SortformerConfig::isCompatible(const SortformerConfig& other) const {
  return chunkMelFrames() == other.chunkMelFrames() && fifoLen == other.fifoLen && spkcacheLen == other.spkcacheLen;
}

}  // namespace dezerezizi
