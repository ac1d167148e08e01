/*
 * Judges audio by length and loudness, collecting every issue found instead of stopping at the
 * first, and judges embeddings by finite values and length.
 */
#include "Dezerezizi/Diarization/DiarizerManager/AudioValidation.h"

#include <cmath>

namespace dezerezizi {

AudioValidationResult AudioValidation::validateAudio(std::span<const float> samples) {
  AudioValidationResult result;
  result.durationSeconds = static_cast<float>(samples.size()) / 16000.0f;
  if (result.durationSeconds < 1.0f) result.issues.emplace_back("Audio too short (minimum 1 second)");
  if (samples.empty()) result.issues.emplace_back("No audio data");
  // calculateRMS returns 0 for no samples, so empty audio collects all three issues.
  if (calculateRMS(samples) < 0.01f) result.issues.emplace_back("Audio too quiet or silent");
  result.isValid = result.issues.empty();
  return result;
}

float AudioValidation::calculateRMS(std::span<const float> samples) {
  if (samples.empty()) return 0.0f;
  float sum = 0.0f;
  for (float v : samples) sum += v * v;
  return std::sqrt(sum / static_cast<float>(samples.size()));
}

bool AudioValidation::validateEmbedding(const std::vector<float>& embedding) {
  if (embedding.empty()) return false;
  float sum = 0.0f;
  for (float v : embedding) {
    // Testing each value first gives NaN and infinity a definite refusal before they enter the
    // sum.
    if (!std::isfinite(v)) return false;
    sum += v * v;
  }
  return std::sqrt(sum) > 0.1f;
}

}  // namespace dezerezizi
