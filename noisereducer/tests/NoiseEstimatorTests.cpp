// The shipped noise estimator at the strongest setting (40 dB limit): what
// is not noise passes (a steady tone, voiced syllables in silence), silence
// stays silent, and in steady noise the pauses between syllables fall while
// the syllables keep their level.

#include "noisereducer/src/runtime/denoise_state.h"
#include "noisereducer/src/runtime/error.h"
#include "noisereducer/tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace noisereducer {
namespace {

constexpr std::size_t rate = 48000;
constexpr std::size_t hop = 480;
constexpr std::size_t latency = 1440;
constexpr double pi = 3.14159265358979;

std::vector<float> process(const std::vector<float>& input, float limit_db = 40) {
  std::unique_ptr<DenoiseState> state;
  try {
    state = denoise_state_new(test::load("NoiseModel3_onnx.tar.gz"), DenoiseParams{.attenuation_limit_db = limit_db});
  } catch (const error& e) {
    ADD_FAILURE() << e.render();
    return {};
  }
  std::vector<float> output(input.size());
  for (std::size_t at = 0; at + hop <= input.size(); at += hop) state->process(input.data() + at, output.data() + at);
  return output;
}

double level_db(const std::vector<float>& signal, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += double(signal[i]) * signal[i];
  return 10 * std::log10(sum / double(to - from) + 1e-20);
}

// Voiced syllables: 250 ms of a 140 Hz harmonic sound (harmonics up to
// 4 kHz falling with their number, pitch gliding) under a raised-cosine
// envelope, every 650 ms from 1 s on; silence between them.
constexpr std::size_t syllable = rate / 4, period = rate * 13 / 20, first = rate;

std::vector<float> syllables(std::size_t seconds, float peak) {
  std::vector<float> out(rate * seconds, 0.0f);
  for (std::size_t start = first; start + syllable <= out.size(); start += period) {
    double phase = 0;
    for (std::size_t i = 0; i < syllable; ++i) {
      const double t = double(i) / rate;
      phase += 2 * pi * (140.0 + 40.0 * t) / rate;
      double v = 0;
      for (int k = 1; k * 160 < 4000; ++k) v += std::sin(k * phase) / k;
      const double envelope = 0.5 - 0.5 * std::cos(2 * pi * double(i) / syllable);
      out[start + i] = float(peak * 0.5 * envelope * v);
    }
  }
  return out;
}

// Sums of power over the syllables and over the middle of the pauses (at
// least 100 ms from a syllable), from `from` on; the output is read
// `latency` later.
struct Parts {
  double syllables_db, pauses_db;
};

Parts parts(const std::vector<float>& signal, std::size_t delay, std::size_t from) {
  double in_syllables = 0, in_pauses = 0;
  std::size_t syllable_samples = 0, pause_samples = 0;
  for (std::size_t start = first; start + period + delay <= signal.size(); start += period) {
    if (start < from) continue;
    for (std::size_t i = start; i < start + syllable; ++i) in_syllables += double(signal[i + delay]) * signal[i + delay];
    syllable_samples += syllable;
    for (std::size_t i = start + syllable + rate / 10; i < start + period - rate / 10; ++i) {
      in_pauses += double(signal[i + delay]) * signal[i + delay];
      ++pause_samples;
    }
  }
  return {10 * std::log10(in_syllables / double(syllable_samples) + 1e-20),
          10 * std::log10(in_pauses / double(pause_samples) + 1e-20)};
}

TEST(NoiseEstimator, WhatIsNotNoisePassesWithinHalfADecibel) {
  struct Case {
    const char* name;
    std::vector<float> input;
  };
  std::vector<float> tone(rate * 6);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.1f * float(std::sin(2 * pi * 1000.0 * double(i) / rate));
  const Case cases[] = {{"a steady 1 kHz tone", tone}, {"syllables in silence", syllables(6, 0.5f)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> output = process(c.input);
    // From two seconds on, once the floor has formed.
    const std::size_t from = 2 * rate, to = c.input.size() - latency;
    EXPECT_NEAR(level_db(output, from + latency, to + latency), level_db(c.input, from, to), 0.5);
  }
}

TEST(NoiseEstimator, SilenceStaysSilent) {
  // No noise is made, at the strongest setting or without a limit; and
  // after noise that stops, the output falls back to silence.
  std::vector<float> stopping(rate * 4, 0.0f);
  std::mt19937 random(3);
  std::normal_distribution<float> normal(0.0f, 0.02f);
  for (std::size_t i = 0; i < rate * 2; ++i) stopping[i] = normal(random);
  for (float limit : {40.0f, 100.0f}) {
    SCOPED_TRACE(limit);
    const std::vector<float> silent = process(std::vector<float>(rate * 3, 0.0f), limit);
    for (float v : silent) ASSERT_EQ(v, 0.0f);
    const std::vector<float> after = process(stopping, limit);
    for (std::size_t i = rate * 2 + latency + 2 * hop * 8; i < after.size(); ++i) ASSERT_EQ(after[i], 0.0f) << i;
  }
}

TEST(NoiseEstimator, PausesInSteadyNoiseFallAndSyllablesKeepTheirLevel) {
  // White noise, and brown noise (white noise summed with a slow leak), at
  // 10 dB below the syllables' level.
  const std::vector<float> clean = syllables(12, 0.5f);
  const double clean_level = parts(clean, 0, 2 * rate).syllables_db;
  struct Case {
    const char* name;
    std::function<float(std::mt19937&)> sample;
  };
  double brown = 0;
  const Case cases[] = {
      {"white", [](std::mt19937& r) { return std::normal_distribution<float>(0.0f, 1.0f)(r); }},
      {"brown",
       [&brown](std::mt19937& r) {
         brown = 0.995 * brown + 0.1 * std::normal_distribution<double>(0.0, 1.0)(r);
         return float(brown);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(21);
    std::vector<float> noise(clean.size());
    double sum = 0;
    for (float& v : noise) {
      v = c.sample(random);
      sum += double(v) * v;
    }
    const double scale = std::sqrt(std::pow(10.0, (clean_level - 10) / 10) / (sum / double(noise.size())));
    std::vector<float> noisy(clean.size());
    for (std::size_t i = 0; i < noisy.size(); ++i) noisy[i] = clean[i] + float(scale * noise[i]);

    const std::vector<float> output = process(noisy);
    const Parts in = parts(noisy, 0, 2 * rate), out = parts(output, latency, 2 * rate);
    EXPECT_GE(in.pauses_db - out.pauses_db, 30.0);
    EXPECT_NEAR(out.syllables_db, clean_level, 1.5);
  }
}

}  // namespace
}  // namespace noisereducer
