/*
 * Filters speech samples in place with one-pole and two-pole recursions. The public filters derive
 * their coefficients from the sample rate and then make one pass from front to back, each starting
 * from fresh state. process chains them in a fixed order, and every stage reads what the one
 * before it wrote.
 */
#include "Dezerezizi/TtsFrontEnd/AudioPostProcessor.h"

#include <cmath>

namespace dezerezizi {

namespace {

constexpr float twoPi = 6.283185f;
// 2 pi x 6000, the shelf frequency of the chain.
constexpr float chainShelfOmegaTimesRate = 37699.11f;

AudioPostProcessor::ShelfCoefficients shelfFromOmega(float w0, float gainDb) {
  // The divisor is 40 because a is the square root of the amplitude gain: -6 dB gives about 0.708.
  // At 0 dB a is 1, the b and a terms become equal, and the shelf changes nothing.
  const float a = powf(10.0f, gainDb / 40.0f);
  const float s = sinf(w0);
  const float c = cosf(w0);
  const float k = (s / 1.414f) * 2.0f * sqrtf(a);
  const float b0 = a * ((a + 1.0f) + (a - 1.0f) * c + k);
  const float b1 = -2.0f * a * ((a - 1.0f) + (a + 1.0f) * c);
  const float b2 = a * ((a + 1.0f) + (a - 1.0f) * c - k);
  const float a0 = (a + 1.0f) - (a - 1.0f) * c + k;
  const float a1 = 2.0f * ((a - 1.0f) - (a + 1.0f) * c);
  const float a2 = (a + 1.0f) - (a - 1.0f) * c - k;
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

void runShelf(std::span<float> samples, const AudioPostProcessor::ShelfCoefficients& f) {
  float z1 = 0.0f;
  float z2 = 0.0f;
  for (float& x : samples) {
    const float in = x;
    const float y = f.b0 * in + z1;
    // z1 needs the old z2, so these two updates cannot trade places.
    z1 = z2 + f.b1 * in - f.a1 * y;
    z2 = f.b2 * in - f.a2 * y;
    x = y;
  }
}

}  // namespace

float AudioPostProcessor::highPassAlpha(float sampleRate, float cutoff) {
  const float rc = 1.0f / (twoPi * cutoff);
  const float dt = 1.0f / sampleRate;
  // At 24000 Hz with an 80 Hz cutoff this is about 0.979.
  return rc / (rc + dt);
}

float AudioPostProcessor::lowPassAlpha(float sampleRate, float cutoff) {
  const float rc = 1.0f / (twoPi * cutoff);
  const float dt = 1.0f / sampleRate;
  return dt / (dt + rc);
}

AudioPostProcessor::ShelfCoefficients AudioPostProcessor::highShelfCoefficients(float sampleRate, float frequency,
                                                                                float gainDb) {
  return shelfFromOmega(twoPi * frequency / sampleRate, gainDb);
}

void AudioPostProcessor::highPassFilter(std::span<float> samples, float sampleRate, float cutoff) {
  if (samples.size() < 2) return;
  const float alpha = highPassAlpha(sampleRate, cutoff);
  // Starting from 0 removes a constant offset at once: 0.5, 0.5, 0.5 becomes 0.5, 0, 0.
  float y = 0.0f;
  float previous = samples[0];
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const float x = samples[i];
    y = alpha * (y + x - previous);
    // Keeps the unfiltered input, since the next line overwrites it in the buffer.
    previous = x;
    samples[i] = y;
  }
}

void AudioPostProcessor::lowPassFilter(std::span<float> samples, float sampleRate, float cutoff) {
  if (samples.size() < 2) return;
  const float alpha = lowPassAlpha(sampleRate, cutoff);
  // Starting from the first sample avoids a ramp up from zero.
  float y = samples[0];
  for (std::size_t i = 1; i < samples.size(); ++i) {
    y = (1.0f - alpha) * y + alpha * samples[i];
    samples[i] = y;
  }
}

void AudioPostProcessor::highShelf(std::span<float> samples, float sampleRate, float frequency, float gainDb) {
  if (samples.size() < 3) return;
  runShelf(samples, highShelfCoefficients(sampleRate, frequency, gainDb));
}

void AudioPostProcessor::process(std::span<float> samples, bool applyLowPass, float sampleRate, float shelfGainDb) {
  highPassFilter(samples, sampleRate, 80.0f);
  if (shelfGainDb < 0.0f && samples.size() >= 3) {
    // Uses the ready product for 6 kHz, so the coefficients need not equal those of
    // highShelfCoefficients to the last bit.
    runShelf(samples, shelfFromOmega(chainShelfOmegaTimesRate / sampleRate, shelfGainDb));
  }
  if (applyLowPass) lowPassFilter(samples, sampleRate, 10000.0f);
}

}  // namespace dezerezizi
