/*
 * Builds the settings, with one shared default instance, and derives the output frame length.
 */
#include "Dezerezizi/Diarization/Sortformer/OfflineSortformerConfig.h"

namespace dezerezizi {

OfflineSortformerConfig::OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision precision_,
                                                 std::int64_t overlapOutputFrames_)
    : precision(precision_), overlapOutputFrames(overlapOutputFrames_) {}

const OfflineSortformerConfig& OfflineSortformerConfig::defaults() {
  static const OfflineSortformerConfig config;
  return config;
}

// The defaults give 8 x 160 / 16000 = 0.08 seconds; integer division would yield 0.
float OfflineSortformerConfig::frameDurationSeconds() const {
  return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
}

}  // namespace dezerezizi
