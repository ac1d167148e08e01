// The settings of the sliding-window recogniser: how long the centre chunk
// of each window is, how much audio before and after it the window also
// decodes, and when a window's text counts as confirmed.
//
//   preset                     chunk  hypothesis  left  right  min context  threshold
//   defaultConfig()            11.0   2.0         2.0   2.0    10.0         0.85
//   lowLatency()               11.0   1.0         2.0   2.0    10.0         0.8
//   make(chunk c, threshold t) c      min(c/2, 1)  2.0   2.0    10.0         t
//
// Seconds become samples at 16 kHz, truncated toward zero, each term alone.
#pragma once

#include <cstdint>
#include <optional>

#include "Dezerezizi/ASR/ASRConfig.h"
#include "Dezerezizi/ASR/TdtConfig.h"
#include "Dezerezizi/Foundation/TokenLanguageFilter.h"

namespace dezerezizi {

struct SlidingWindowAsrConfig {
  static constexpr std::int64_t sampleRate = 16000;
  // The recogniser's window: 15 s.
  static constexpr std::int64_t maximumWindowSamples = 240000;

  double chunkSeconds = 11.0;
  // Carried only: neither the window schedule nor confirmation reads it.
  double hypothesisChunkSeconds = 2.0;
  double leftContextSeconds = 2.0;
  double rightContextSeconds = 2.0;
  // Audio that must have arrived before a window may confirm text.
  double minContextForConfirmation = 10.0;
  // Least window confidence that confirms text.
  double confirmationThreshold = 0.85;
  // None: TdtConfig::defaultConfig().
  std::optional<TdtConfig> tdtConfig;
  // Handed to the recogniser with every window.
  std::optional<Language> language;

  static SlidingWindowAsrConfig defaultConfig();
  static SlidingWindowAsrConfig lowLatency();
  static SlidingWindowAsrConfig make(double chunkSeconds, double confirmationThreshold);

  // Copies with one field replaced.
  SlidingWindowAsrConfig withTdtConfig(std::optional<TdtConfig> newTdtConfig) const;
  SlidingWindowAsrConfig withLanguage(std::optional<Language> newLanguage) const;

  // Int(seconds x 16000), truncated; 0 for a value that is not a number,
  // and held inside the 64-bit range for huge ones.
  static std::int64_t samples(double seconds) noexcept;
  std::int64_t chunkSamples() const noexcept { return samples(chunkSeconds); }
  std::int64_t leftContextSamples() const noexcept { return samples(leftContextSeconds); }
  std::int64_t rightContextSamples() const noexcept { return samples(rightContextSeconds); }
  std::int64_t totalWindowSamples() const noexcept;

  // Throws SlidingWindowAsrError::invalidConfiguration, with a message that
  // names the field, for a value that is not finite, a negative context, a
  // chunk of no sample (the window would never move on) and a window longer
  // than the recogniser's 240000 samples; exactly 240000 is accepted.
  void validate() const;

  // What the recogniser is built with.
  ASRConfig asrConfig() const;

  bool operator==(const SlidingWindowAsrConfig&) const = default;
};

}  // namespace dezerezizi
