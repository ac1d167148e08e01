// The checks the streaming diarizer offers on audio (16 kHz) and on voice
// embeddings: a validity report, the RMS level, and the sanity test every
// embedding passes before it reaches the speaker registry.
#pragma once

#include <span>
#include <vector>

#include "Dezerezizi/Diarization/DiarizationTypes.h"

namespace dezerezizi {

struct AudioValidation {
  // Issues in order: "Audio too short (minimum 1 second)", "No audio data",
  // "Audio too quiet or silent".
  static AudioValidationResult validateAudio(std::span<const float> samples);
  // Accumulated in float, in sample order; 0 for no samples.
  static float calculateRMS(std::span<const float> samples);
  // Not empty, every value finite, L2 norm above 0.1.
  static bool validateEmbedding(const std::vector<float>& embedding);
};

}  // namespace dezerezizi
