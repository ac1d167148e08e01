/*
 * Builds presets and altered copies of the streaming settings, turns their seconds into sample
 * counts, and checks them before use. The window length is the sum of three separately converted
 * terms, and validate compares that same sum with the limit, so the check follows the rounding of
 * the window schedule. The factories do no checking: a caller can hold an invalid configuration
 * until validate runs.
 */
#include "Dezerezizi/Streaming/SlidingWindowAsrConfig.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/Streaming/SlidingWindowRecords.h"

namespace dezerezizi {

SlidingWindowAsrConfig SlidingWindowAsrConfig::defaultConfig() { return {}; }

SlidingWindowAsrConfig SlidingWindowAsrConfig::lowLatency() {
  SlidingWindowAsrConfig config;
  config.hypothesisChunkSeconds = 1.0;
  config.confirmationThreshold = 0.8;
  return config;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::make(double chunkSeconds, double confirmationThreshold) {
  SlidingWindowAsrConfig config;
  config.chunkSeconds = chunkSeconds;
  // Half the chunk, capped at one second: a chunk of 1.5 gives 0.75, a chunk of 11 gives 1.0.
  config.hypothesisChunkSeconds = std::min(chunkSeconds * 0.5, 1.0);
  config.confirmationThreshold = confirmationThreshold;
  return config;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::withTdtConfig(std::optional<TdtConfig> newTdtConfig) const {
  SlidingWindowAsrConfig copy = *this;
  copy.tdtConfig = std::move(newTdtConfig);
  return copy;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::withLanguage(std::optional<Language> newLanguage) const {
  SlidingWindowAsrConfig copy = *this;
  copy.language = newLanguage;
  return copy;
}

std::int64_t SlidingWindowAsrConfig::samples(double seconds) noexcept {
  // Held well inside the range, so that sums of three terms cannot overflow.
  constexpr double limit = static_cast<double>(std::numeric_limits<std::int64_t>::max() / 4);
  const double value = seconds * static_cast<double>(sampleRate);
  // NaN has to be caught first, because clamp would hand it through and converting NaN to an
  // integer is undefined. The clamp does the same job for infinities and huge values. Truncation
  // turns 0.00005 s, which is 0.8 of a sample, into 0.
  if (std::isnan(value)) return 0;
  return static_cast<std::int64_t>(std::clamp(value, -limit, limit));
}

std::int64_t SlidingWindowAsrConfig::totalWindowSamples() const noexcept {
  return leftContextSamples() + chunkSamples() + rightContextSamples();
}

void SlidingWindowAsrConfig::validate() const {
  const std::pair<const char*, double> fields[] = {
      {"chunkSeconds", chunkSeconds},
      {"hypothesisChunkSeconds", hypothesisChunkSeconds},
      {"leftContextSeconds", leftContextSeconds},
      {"rightContextSeconds", rightContextSeconds},
      {"minContextForConfirmation", minContextForConfirmation},
      {"confirmationThreshold", confirmationThreshold},
  };
  for (const auto& [name, value] : fields) {
    if (!std::isfinite(value)) {
      throw SlidingWindowAsrError::invalidConfiguration(std::string(name) + " must be a finite number of seconds, not " +
                                                        decimalText(value));
    }
  }
  // Indexes 2 and 3 pick the two context fields, so reordering the table above changes what is
  // checked here.
  for (const auto& [name, value] : {fields[2], fields[3]}) {
    if (value < 0) {
      throw SlidingWindowAsrError::invalidConfiguration(std::string(name) + " must not be negative, not " +
                                                        decimalText(value) + "s");
    }
  }
  if (chunkSamples() < 1) {
    throw SlidingWindowAsrError::invalidConfiguration("chunkSeconds = " + decimalText(chunkSeconds) +
                                                      "s gives no sample at 16 kHz; the window would never move on");
  }
  // With the defaults this is 32000 + 176000 + 32000 = 240000, exactly at the limit, so
  // lengthening one term means shortening another.
  const std::int64_t total = totalWindowSamples();
  if (total > maximumWindowSamples) {
    throw SlidingWindowAsrError::invalidConfiguration(
        "leftContextSeconds + chunkSeconds + rightContextSeconds = " +
        decimalText(leftContextSeconds + chunkSeconds + rightContextSeconds) + "s (" + std::to_string(total) +
        " samples) exceeds the model's maximum input of " + decimalText(15.0) + "s (" +
        std::to_string(maximumWindowSamples) + " samples at 16 kHz)");
  }
}

ASRConfig SlidingWindowAsrConfig::asrConfig() const {
  return ASRConfig(sampleRate, tdtConfig.value_or(TdtConfig::defaultConfig()), 1024, 4, true, 480000, std::nullopt,
                   false, true, 0.5, true, AudioConverter::ResamplerQuality::balanced);
}

}  // namespace dezerezizi
