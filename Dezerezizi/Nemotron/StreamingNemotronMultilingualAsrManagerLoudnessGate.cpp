// Quiet chunks skipped whole once a run of them has lasted the hangover: no
// mel, encoder or decode, only the time base moves on.
#include <cmath>

#include "Dezerezizi/Nemotron/NemotronEnvironment.h"
#include "Dezerezizi/Nemotron/StreamingNemotronMultilingualAsrManager.h"

namespace dezerezizi {

namespace env = nemotron_environment;

// Compares a chunk's root mean square with a threshold from the environment and counts quiet
// chunks in a row. Once the count reaches the hangover, the caller is told to skip; one loud chunk
// sets it back to zero.
float StreamingNemotronMultilingualAsrManager::rootMeanSquare(std::span<const float> samples) noexcept {
  if (samples.empty()) return 0;
  double sum = 0;
  for (const float s : samples) sum += static_cast<double>(s) * s;
  return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

// Zero means the gate is off. Unset, unreadable, or outside the open range 0 to 1 all end there.
float StreamingNemotronMultilingualAsrManager::vadThresholdGrammar(const std::optional<std::string>& value) noexcept {
  if (!value) return 0;
  const auto parsed = env::wholeFloat(*value);
  return parsed && *parsed > 0 && *parsed < 1 ? *parsed : 0;
}

std::int64_t StreamingNemotronMultilingualAsrManager::vadHangoverGrammar(
    const std::optional<std::string>& value) noexcept {
  if (!value) return 2;
  const auto parsed = env::wholeInteger(*value);
  return parsed && *parsed > 0 ? *parsed : 2;
}

float StreamingNemotronMultilingualAsrManager::vadRmsThreshold() {
  // Read once per process; later changes to the variable have no effect.
  static const float threshold = vadThresholdGrammar(env::value(env::vadRmsThreshold));
  return threshold;
}

std::int64_t StreamingNemotronMultilingualAsrManager::vadHangoverChunks() {
  static const std::int64_t chunks = vadHangoverGrammar(env::value(env::vadHangoverChunks));
  return chunks;
}

bool StreamingNemotronMultilingualAsrManager::loudnessGateSkips(std::span<const float> samples) {
  const float threshold = vadRmsThreshold();
  if (!(threshold > 0)) return false;
  const bool quiet = samples.empty() || rootMeanSquare(samples) < threshold;
  if (!quiet) {
    vadConsecutiveLowChunks_ = 0;
    return false;
  }
  vadConsecutiveLowChunks_ += 1;
  // With a hangover of 2, the first quiet chunk is still decoded and the second is skipped.
  if (vadConsecutiveLowChunks_ < vadHangoverChunks()) return false;
  vadSkipCount_ += 1;
  // Skipped audio still counts as frames, or later token timings would come too early.
  absoluteFrameBase_ += static_cast<std::int64_t>(samples.size()) / samplesPerEncoderFrame;
  return true;
}

}  // namespace dezerezizi
