// The clean-up both PocketTts managers apply to finished speech: the 80 Hz
// high-pass at 24 kHz, then, for 3 samples or more, a -3 dB high shelf at
// 6 kHz. In place, one pass per filter.
#pragma once

#include <span>

namespace dezerezizi {

struct PocketTtsPostProcessing {
  static constexpr float sampleRate = 24000.0f;
  static constexpr float highPassCutoff = 80.0f;
  static constexpr float shelfFrequency = 6000.0f;
  static constexpr float shelfGainDb = -3.0f;

  static void apply(std::span<float> samples);
};

}  // namespace dezerezizi
