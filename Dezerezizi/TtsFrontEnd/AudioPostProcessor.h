// Small in-place filters for synthesised speech, all in single precision: a
// first-order high-pass against rumble and offset, a first-order low-pass, a
// high-shelf equaliser and a fixed chain of the three. Plain scalar loops
// without allocation; no state between calls.
#pragma once

#include <span>

namespace dezerezizi {

struct AudioPostProcessor {
  // The normalised coefficients of the high shelf (a0 divided out).
  struct ShelfCoefficients {
    float b0, b1, b2, a1, a2;
    bool operator==(const ShelfCoefficients&) const = default;
  };

  // alpha = RC / (RC + dt) with RC = 1 / (2 pi cutoff) and dt = 1 / sampleRate.
  static float highPassAlpha(float sampleRate, float cutoff);
  // alpha = dt / (dt + RC).
  static float lowPassAlpha(float sampleRate, float cutoff);
  // The Audio EQ Cookbook's high shelf with Q = 0.707 at w0 = 2 pi frequency / sampleRate.
  static ShelfCoefficients highShelfCoefficients(float sampleRate, float frequency, float gainDb);

  // First order; the first sample keeps its value. Fewer than 2 samples: unchanged.
  static void highPassFilter(std::span<float> samples, float sampleRate, float cutoff);
  static void lowPassFilter(std::span<float> samples, float sampleRate, float cutoff);
  // Second order, transposed direct form II from a zero state over every
  // sample. Fewer than 3 samples: unchanged.
  static void highShelf(std::span<float> samples, float sampleRate, float frequency, float gainDb);
  // The high-pass at 80 Hz; then, for a cut (shelfGainDb below 0) of at
  // least 3 samples, the shelf at 6 kHz; then, when asked, the low-pass at
  // 10 kHz.
  static void process(std::span<float> samples, bool applyLowPass, float sampleRate, float shelfGainDb);
};

}  // namespace dezerezizi
