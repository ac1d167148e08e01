// The shipped noise estimator at the strongest setting (40 dB limit): what is
// not noise passes (a steady tone, voiced syllables in silence), silence stays
// silent, and in steady noise the pauses between syllables fall while the
// syllables keep their level, and rumble falls under them too. Mains hum is
// taken out in the pauses (every harmonic, whatever the phases between them)
// and under the syllables, which keep their harmonics, and tracked through
// long stretches of speech; over hum as loud as the voice, the voice keeps
// its weak low parts (at the default strength); a recording whose noise
// lies far below its speech is left as it is, and so are the bands whose
// noise lies far below the loudest speech; in loud noise a voice's
// harmonics are kept under the syllables, and in loud pink noise the weak
// end of a word is not closed; over 60 Hz hum too, the harmonics of a voice
// are kept under the syllables. Under a babble of other talkers the pauses
// fall too.

#include "noisereducer/src/runtime/denoise_state.h"
#include "noisereducer/src/runtime/error.h"
#include "noisereducer/tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <tuple>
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

std::vector<float> syllables(std::size_t seconds, float peak, double pitch = 140.0, double glide = 40.0) {
  std::vector<float> out(rate * seconds, 0.0f);
  for (std::size_t start = first; start + syllable <= out.size(); start += period) {
    double phase = 0;
    for (std::size_t i = 0; i < syllable; ++i) {
      const double t = double(i) / rate;
      phase += 2 * pi * (pitch + glide * t) / rate;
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

// Mains hum: harmonics up to 1 kHz falling with their number, the odd ones
// stronger, the frequency wandering by 0.2 % over seconds.
// Mains hum whose frequency wanders by `wander` of itself over `period` s.
// The unit wave is made once for each length and mains and scaled for each
// use: the tests take one at unit amplitude to find the scale of the next.
std::vector<float> hum(std::size_t samples, double mains, double amplitude, double wander = 0.002,
                       double period = 7.3) {
  static std::map<std::tuple<std::size_t, double, double, double>, std::vector<double>> made;
  auto [at, fresh] = made.try_emplace({samples, mains, wander, period});
  std::vector<double>& wave = at->second;
  if (fresh) {
    wave.resize(samples);
    double phase = 0;
    for (std::size_t i = 0; i < samples; ++i) {
      const double t = double(i) / rate;
      phase += 2 * pi * mains * (1 + wander * std::sin(2 * pi * t / period)) / rate;
      double v = 0;
      for (int k = 1; k * mains <= 1000; ++k) v += (k % 2 ? 1.0 : 0.5) / k * std::sin(k * phase + 0.7 * k);
      wave[i] = v;
    }
  }
  std::vector<float> out(samples);
  for (std::size_t i = 0; i < samples; ++i) out[i] = float(amplitude * wave[i]);
  return out;
}

std::vector<float> plus(const std::vector<float>& a, const std::vector<float>& b) {
  std::vector<float> out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] + b[i];
  return out;
}

// The power of what differs from `clean` over the syllables, from `from`
// on, the output read `latency` later.
double error_in_syllables_db(const std::vector<float>& output, const std::vector<float>& clean, std::size_t from) {
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t start = first; start + period + latency <= clean.size(); start += period) {
    if (start < from) continue;
    for (std::size_t i = start; i < start + syllable; ++i) {
      const double e = double(output[i + latency]) - clean[i];
      sum += e * e;
      ++count;
    }
  }
  return 10 * std::log10(sum / double(count) + 1e-20);
}

TEST(NoiseEstimator, MainsHumIsTakenOutInPausesAndUnderSpeech) {
  // Syllables at a pitch that wanders across the hum's harmonics, and hum
  // 10 dB below their level; at the default strength (14.5 dB) and the
  // strongest (40 dB). From four seconds on, once the hum has been found.
  const std::vector<float> clean = syllables(14, 0.5f);
  const double clean_level = parts(clean, 0, 4 * rate).syllables_db;
  for (double mains : {50.0, 60.0}) {
    const std::vector<float> noise = hum(clean.size(), mains, 1.0);
    const double scale = std::sqrt(std::pow(10.0, (clean_level - 10) / 10) / std::pow(10.0, level_db(noise, 0, noise.size()) / 10));
    const std::vector<float> quiet_hum = hum(clean.size(), mains, scale);
    const std::vector<float> noisy = plus(clean, quiet_hum);
    const double hum_db = level_db(quiet_hum, 0, quiet_hum.size());
    // The pauses fall as those in steady noise do: to the limit at the
    // default strength, by 30 dB at the strongest. Under the syllables, at
    // the strongest, the hum falls 11 dB: taken out of every frame as it
    // is tracked, not predicted from the neighbouring frames where a
    // syllable dips to the floor (which carry the voice: 10.3 dB).
    struct Setting {
      float limit;
      double drop, under;
    };
    for (const Setting& setting : {Setting{14.5f, 12.5, 4.0}, Setting{40.0f, 30.0, 11.0}}) {
      const float limit = setting.limit;
      SCOPED_TRACE(testing::Message() << mains << " Hz, limit " << limit << " dB");
      const std::vector<float> output = process(noisy, limit);
      const Parts in = parts(noisy, 0, 4 * rate), out = parts(output, latency, 4 * rate);
      EXPECT_GE(in.pauses_db - out.pauses_db, setting.drop);
      EXPECT_NEAR(out.syllables_db, clean_level, 1.0);
      // Under the syllables the hum falls too, not only where they are quiet.
      EXPECT_LE(error_in_syllables_db(output, clean, 4 * rate), hum_db - setting.under);
    }
  }
}

TEST(NoiseEstimator, VoicedSpeechIsNotTakenForHum) {
  // Voiced syllables whose harmonics sit on the hum's: a steady 100 Hz
  // (every harmonic a multiple of 50 Hz) and a steady 120 Hz pitch, alone
  // and with mains hum of the same family 20 dB below them. They keep their
  // level, and alone they come out as they went in.
  struct Case {
    double pitch, mains;
  };
  for (const Case& c : {Case{100.0, 50.0}, Case{120.0, 60.0}}) {
    SCOPED_TRACE(testing::Message() << c.pitch << " Hz voice, " << c.mains << " Hz hum");
    const std::vector<float> clean = syllables(12, 0.5f, c.pitch, 0.0);
    const double clean_level = parts(clean, 0, 4 * rate).syllables_db;
    const std::vector<float> alone = process(clean);
    EXPECT_NEAR(parts(alone, latency, 4 * rate).syllables_db, clean_level, 0.5);
    EXPECT_LE(error_in_syllables_db(alone, clean, 4 * rate), clean_level - 20.0);

    const std::vector<float> unit = hum(clean.size(), c.mains, 1.0);
    const double scale = std::sqrt(std::pow(10.0, (clean_level - 20) / 10) / std::pow(10.0, level_db(unit, 0, unit.size()) / 10));
    const std::vector<float> output = process(plus(clean, hum(clean.size(), c.mains, scale)));
    EXPECT_NEAR(parts(output, latency, 4 * rate).syllables_db, clean_level, 1.0);
  }
}

TEST(NoiseEstimator, EveryHarmonicOfTheHumFallsInThePausesWhateverTheirPhases) {
  // A band holding harmonics of 50 Hz of both parities beats between even
  // and odd frames as deeply as the harmonics' phases make it, and judged
  // frame by frame near its floor the hum was tracked off: some harmonics
  // fell by only 23 ... 29 dB. Hum 10 dB below the syllables, its
  // harmonics' phases all zero, 0.7 k (as hum() makes them) and scattered,
  // at the strongest setting: in the middle of the pauses from 4 s on each
  // of the first eight harmonics, at the hum's own frequency and phase,
  // falls 32 dB.
  struct Case {
    const char* name;
    double mains;
    std::function<double(int)> phase;
  };
  const Case cases[] = {
      {"zero", 50.0, [](int) { return 0.0; }},
      {"0.7 k", 50.0, [](int k) { return 0.7 * k; }},
      {"scattered", 50.0, [](int k) { return std::fmod(2.39996 * k * k, 2 * pi); }},
      {"zero", 60.0, [](int) { return 0.0; }},
  };
  const std::vector<float> clean = syllables(14, 0.5f);
  const double clean_level = parts(clean, 0, 4 * rate).syllables_db;
  constexpr int harmonics = 8;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mains << " Hz, phases " << c.name);
    std::vector<double> turned(clean.size());
    std::vector<float> noise(clean.size());
    double phase = 0, sum = 0;
    for (std::size_t i = 0; i < clean.size(); ++i) {
      phase += 2 * pi * c.mains * (1 + 0.002 * std::sin(2 * pi * (double(i) / rate) / 7.3)) / rate;
      turned[i] = phase;
      double v = 0;
      for (int k = 1; k * c.mains <= 1000; ++k) v += (k % 2 ? 1.0 : 0.5) / k * std::sin(k * phase + c.phase(k));
      noise[i] = float(v);
      sum += v * v;
    }
    const double scale = std::sqrt(std::pow(10.0, (clean_level - 10) / 10) / (sum / double(noise.size())));
    for (float& v : noise) v = float(v * scale);
    const std::vector<float> output = process(plus(clean, noise));
    // Each harmonic's power in `signal` (read `delay` later), Hann-weighted
    // over the middle 200 ms of each pause.
    const auto at_the_harmonics = [&](const std::vector<float>& signal, std::size_t delay) {
      std::vector<double> power(harmonics + 1, 0.0);
      for (std::size_t start = first; start + period + delay <= signal.size(); start += period) {
        if (start < 4 * rate) continue;
        const std::size_t from = start + syllable + rate / 10, to = start + period - rate / 10;
        for (int k = 1; k <= harmonics; ++k) {
          double in_phase = 0, quadrature = 0;
          for (std::size_t i = from; i < to; ++i) {
            const double w = std::pow(std::sin(pi * double(i - from) / double(to - from)), 2);
            in_phase += w * signal[i + delay] * std::sin(k * turned[i] + c.phase(k));
            quadrature += w * signal[i + delay] * std::cos(k * turned[i] + c.phase(k));
          }
          power[k] += in_phase * in_phase + quadrature * quadrature;
        }
      }
      return power;
    };
    const std::vector<double> in = at_the_harmonics(noise, 0), out = at_the_harmonics(output, latency);
    for (int k = 1; k <= harmonics; ++k) {
      EXPECT_GE(10 * std::log10(in[k] / (out[k] + 1e-30)), 32.0) << "harmonic " << k;
    }
  }
}

// 1.5 ... 3.5 kHz, above the hum and within the syllables' harmonics: two
// second-order high passes and two low passes.
// One second-order Butterworth pass at `hz`, high or low, in place.
void second_order(std::vector<float>& signal, double hz, bool high) {
  const double w = 2 * pi * hz / rate, alpha = std::sin(w) / (2 * 0.7071), cw = std::cos(w);
  const double a0 = 1 + alpha, a1 = -2 * cw / a0, a2 = (1 - alpha) / a0;
  const double b0 = (high ? 1 + cw : 1 - cw) / 2 / a0, b1 = (high ? -(1 + cw) : 1 - cw) / a0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (float& v : signal) {
    const double y = b0 * v + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
    x2 = x1, x1 = v, y2 = y1, y1 = y;
    v = float(y);
  }
}

std::vector<float> above_the_hum(const std::vector<float>& signal) {
  std::vector<float> out(signal);
  for (const bool high : {true, true, false, false}) second_order(out, high ? 1500.0 : 3500.0, high);
  return out;
}

// Below 1 kHz, where the hum lies: two second-order low passes.
std::vector<float> below_1khz(const std::vector<float>& signal) {
  std::vector<float> out(signal);
  for (int i = 0; i < 2; ++i) second_order(out, 1000.0, false);
  return out;
}

TEST(NoiseEstimator, HumIsTrackedThroughLongStretchesOfSpeech) {
  // Stretches of 1.2 s of voice (pitch gliding from 110 to 230 Hz across
  // the hum's harmonics) with 0.6 s pauses between them, and wandering hum
  // 10 dB below the voice. Under the stretches, where the hum can only be
  // carried from the pauses, the error below 1 kHz lies 7 dB (50 Hz) and
  // 6 dB (60 Hz, more harmonics under the voice) under the hum; a
  // prediction from the neighbouring frames alone, which carry the voice,
  // leaves it 5.6 ... 6.1 and 5.0 ... 5.2 dB under. The voice keeps its
  // level.
  constexpr std::size_t stretch = rate * 6 / 5, gap = rate * 3 / 5, begin = rate;
  std::vector<float> clean(rate * 16, 0.0f);
  for (std::size_t start = begin; start + stretch <= clean.size(); start += stretch + gap) {
    double phase = 0;
    for (std::size_t i = 0; i < stretch; ++i) {
      const double t = double(i) / rate;
      phase += 2 * pi * (110.0 + 100.0 * t) / rate;
      double v = 0;
      for (int k = 1; k * 230 < 4000; ++k) v += std::sin(k * phase) / k;
      const double edge = std::min(1.0, std::min(t, double(stretch - i) / rate) / 0.05);
      clean[start + i] = float(0.2 * edge * v);
    }
  }
  // Sums over the stretches from 5 s on (the output read `latency` later).
  const auto in_stretches = [&](const std::vector<float>& signal, std::size_t delay) {
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t start = begin; start + stretch + delay <= signal.size(); start += stretch + gap) {
      if (start < 5 * rate) continue;
      for (std::size_t i = start; i < start + stretch; ++i) sum += double(signal[i + delay]) * signal[i + delay], ++count;
    }
    return 10 * std::log10(sum / double(count) + 1e-20);
  };
  const double clean_db = in_stretches(clean, 0);
  struct Case {
    double mains;
    float limit;
    double fall;  // how far the error lies under the hum, dB
  };
  for (const Case& c : {Case{50.0, 14.5f, 7.0}, Case{60.0, 14.5f, 6.0}, Case{50.0, 40.0f, 7.0}, Case{60.0, 40.0f, 6.0}}) {
    SCOPED_TRACE(testing::Message() << c.mains << " Hz, limit " << c.limit << " dB");
    const std::vector<float> unit = hum(clean.size(), c.mains, 1.0);
    const double scale =
        std::sqrt(std::pow(10.0, (clean_db - 10) / 10) / std::pow(10.0, level_db(unit, 0, unit.size()) / 10));
    const std::vector<float> noise = hum(clean.size(), c.mains, scale);
    const std::vector<float> output = process(plus(clean, noise), c.limit);
    std::vector<float> error(clean.size(), 0.0f);
    for (std::size_t i = 0; i + latency < clean.size(); ++i) error[i] = output[i + latency] - clean[i];
    const double hum_db = in_stretches(noise, 0), error_db = in_stretches(below_1khz(error), 0);
    EXPECT_LE(error_db, hum_db - c.fall) << "hum " << hum_db << " dB, error " << error_db << " dB";
    EXPECT_NEAR(in_stretches(output, latency), clean_db, 1.0);
  }
}

TEST(NoiseEstimator, HumFollowsTheMainsFrequencyThroughSpeech) {
  // Stretches of 2.5 s of a voice, tones halfway between the harmonics
  // from 300 Hz to 1 kHz in syllables of 0.25 s, with 0.5 s pauses, over
  // hum 10 dB below it whose frequency wanders by 0.3 % over 4 s, so that
  // it changes within each stretch. What is left of those harmonics under
  // the stretches (the error against the clean voice at the hum's own
  // frequency and phase, over 0.2 s, which leaves out the voice's tones)
  // lies 4.5 dB under them: the harmonics' turn is taken from the
  // fundamental, which follows the mains through speech. Held from what
  // the pauses last measured, it drifts off: 2.4 ... 3 dB.
  constexpr std::size_t stretch = rate * 5 / 2, gap = rate / 2, begin = rate, block = rate / 5;
  constexpr double wander = 0.003, period = 4.0;
  for (const double mains : {50.0, 60.0}) {
    SCOPED_TRACE(testing::Message() << mains << " Hz");
    std::vector<float> clean(rate * 20, 0.0f);
    for (std::size_t start = begin; start + stretch <= clean.size(); start += stretch + gap) {
      for (std::size_t i = 0; i < stretch; ++i) {
        const double t = double(i) / rate;
        const double syllable = std::pow(std::sin(pi * t / 0.25), 2);
        double v = 0;
        for (int k = 1; (k + 0.5) * mains < 1000; ++k) {
          if (k * mains >= 300) v += std::sin(2 * pi * (k + 0.5) * mains * t + k);
        }
        clean[start + i] = float(0.05 * syllable * v);
      }
    }
    // The hum's phase, as hum() turns it.
    std::vector<double> phase(clean.size());
    double turned = 0;
    for (std::size_t i = 0; i < clean.size(); ++i) {
      turned += 2 * pi * mains * (1 + wander * std::sin(2 * pi * (double(i) / rate) / period)) / rate;
      phase[i] = turned;
    }
    // The power of those harmonics in `signal` at the hum's frequency and
    // phase, a Hann-weighted 0.2 s at a time, over the stretches from 4 s on.
    std::vector<double> hann(block);
    for (std::size_t i = 0; i < block; ++i) hann[i] = std::pow(std::sin(pi * double(i) / block), 2);
    const auto at_the_harmonics = [&](const std::vector<float>& signal) {
      double sum = 0;
      for (std::size_t start = begin; start + stretch <= signal.size(); start += stretch + gap) {
        if (start < 4 * rate) continue;
        for (std::size_t from = start; from + block <= start + stretch; from += block) {
          for (int k = 1; k * mains <= 1000; ++k) {
            if (k * mains < 300) continue;
            double in_phase = 0, quadrature = 0;
            for (std::size_t i = from; i < from + block; ++i) {
              const double w = hann[i - from];
              in_phase += w * signal[i] * std::sin(k * phase[i] + 0.7 * k);
              quadrature += w * signal[i] * std::cos(k * phase[i] + 0.7 * k);
            }
            sum += in_phase * in_phase + quadrature * quadrature;
          }
        }
      }
      return 10 * std::log10(sum + 1e-20);
    };
    const std::vector<float> unit = hum(clean.size(), mains, 1.0, wander, period);
    const double scale = std::sqrt(std::pow(10.0, (level_db(clean, begin, clean.size()) - 10) / 10) /
                                   std::pow(10.0, level_db(unit, 0, unit.size()) / 10));
    const std::vector<float> noise = hum(clean.size(), mains, scale, wander, period);
    const std::vector<float> output = process(plus(clean, noise));
    std::vector<float> error(clean.size(), 0.0f);
    for (std::size_t i = 0; i + latency < clean.size(); ++i) error[i] = output[i + latency] - clean[i];
    const double hum_db = at_the_harmonics(noise), error_db = at_the_harmonics(error);
    EXPECT_LE(error_db, hum_db - 4.5) << "hum " << hum_db << " dB, error " << error_db << " dB";
    EXPECT_LE(at_the_harmonics(clean), hum_db - 20.0) << "the voice's tones must stay out of the measure";
  }
}

TEST(NoiseEstimator, HumTakenOutUnderAVoiceLeavesNothingBetweenItsHarmonics) {
  // Stretches of 2.5 s of a voice (tones halfway between the harmonics from
  // 300 Hz to 1 kHz, syllables of 0.25 s) with 0.5 s pauses, over wandering
  // hum as loud as the voice and 10 dB below it. Where neither the hum nor
  // the voice has a tone, a quarter of the mains frequency from both, the
  // output under the stretches holds far less than the hum holds at its
  // harmonics. Hum taken out in a shape no tone has (at 60 Hz the
  // harmonics lie between the bins) spreads over those frequencies: at
  // 60 Hz it stood 25.9 and 20.5 dB under the hum (held to the harmonics'
  // shapes, 29.8 and 25.0), against 26.2 and 21.4 dB at 50 Hz.
  constexpr std::size_t stretch = rate * 5 / 2, gap = rate / 2, begin = rate, block = rate / 2;
  struct Case {
    double mains, below_voice_db, under_hum_db;
  };
  for (const Case& c : {Case{50.0, 0.0, 24.5}, Case{50.0, 10.0, 19.5}, Case{60.0, 0.0, 28.5}, Case{60.0, 10.0, 23.0}}) {
    SCOPED_TRACE(testing::Message() << c.mains << " Hz, " << c.below_voice_db << " dB under the voice");
    std::vector<float> clean(rate * 17, 0.0f);
    for (std::size_t start = begin; start + stretch <= clean.size(); start += stretch + gap) {
      for (std::size_t i = 0; i < stretch; ++i) {
        const double t = double(i) / rate;
        double v = 0;
        for (int k = 1; (k + 0.5) * c.mains < 1000; ++k) {
          if (k * c.mains >= 300) v += std::sin(2 * pi * (k + 0.5) * c.mains * t + k);
        }
        clean[start + i] = float(0.05 * std::pow(std::sin(pi * t / 0.25), 2) * v);
      }
    }
    // The power of `signal` at `offset` times the mains frequency from each
    // harmonic from 300 Hz to 1 kHz (turning with the hum's wander), a
    // Hann-weighted 0.5 s at a time, over the stretches from 4 s on.
    std::vector<double> phase(clean.size());
    double turned = 0;
    for (std::size_t i = 0; i < clean.size(); ++i) {
      turned += 2 * pi * c.mains * (1 + 0.002 * std::sin(2 * pi * (double(i) / rate) / 7.3)) / rate;
      phase[i] = turned;
    }
    std::vector<double> hann(block);
    for (std::size_t i = 0; i < block; ++i) hann[i] = std::pow(std::sin(pi * double(i) / block), 2);
    const auto at = [&](const std::vector<float>& signal, std::initializer_list<double> offsets) {
      double sum = 0;
      for (std::size_t start = begin; start + stretch <= signal.size(); start += stretch + gap) {
        if (start < 4 * rate) continue;
        for (std::size_t from = start; from + block <= start + stretch; from += block) {
          for (int k = 5; k * c.mains <= 1000; ++k) {
            for (const double offset : offsets) {
              double in_phase = 0, quadrature = 0;
              for (std::size_t i = from; i < from + block; ++i) {
                in_phase += hann[i - from] * signal[i] * std::sin((k + offset) * phase[i]);
                quadrature += hann[i - from] * signal[i] * std::cos((k + offset) * phase[i]);
              }
              sum += in_phase * in_phase + quadrature * quadrature;
            }
          }
        }
      }
      return 10 * std::log10(sum + 1e-20);
    };
    const std::vector<float> unit = hum(clean.size(), c.mains, 1.0);
    const double scale = std::sqrt(std::pow(10.0, (level_db(clean, begin, clean.size()) - c.below_voice_db) / 10) /
                                   std::pow(10.0, level_db(unit, 0, unit.size()) / 10));
    const std::vector<float> noise = hum(clean.size(), c.mains, scale);
    const std::vector<float> output = process(plus(clean, noise), 14.5f);
    std::vector<float> error(clean.size(), 0.0f);
    for (std::size_t i = 0; i + latency < clean.size(); ++i) error[i] = output[i + latency] - clean[i];
    const double hum_db = at(noise, {0.0}), between_db = at(error, {0.25, 0.75});
    EXPECT_LE(between_db, hum_db - c.under_hum_db) << "hum " << hum_db << " dB, between " << between_db << " dB";
    EXPECT_LE(at(clean, {0.25, 0.75}), hum_db - 20.0 - c.below_voice_db) << "the voice must stay out of the measure";
  }
}

TEST(NoiseEstimator, TheVoiceOverLoudHumKeepsItsWeakLowParts) {
  // Syllables over mains hum as loud as they are, at the default strength.
  // Below 1 kHz, where the hum lies, the output holds the clean voice
  // (its share of the clean voice, in dB) in the rise and fall of each
  // syllable too, where its envelope lies under half its peak: a floor
  // that keeps the hum's bias under speech closed those parts by 2.4 dB
  // (50 Hz) and 2.7 dB (60 Hz, whose tracker leaves more of the hum).
  const std::vector<float> clean = syllables(14, 0.5f);
  const double clean_level = parts(clean, 0, 4 * rate).syllables_db;
  const std::vector<float> clean_low = below_1khz(clean);
  struct Case {
    double mains, weak_within_db;
  };
  for (const Case& c : {Case{50.0, 1.8}, Case{60.0, 2.4}}) {
    SCOPED_TRACE(testing::Message() << c.mains << " Hz");
    const std::vector<float> unit = hum(clean.size(), c.mains, 1.0);
    const double scale =
        std::sqrt(std::pow(10.0, clean_level / 10) / std::pow(10.0, level_db(unit, 0, unit.size()) / 10));
    const std::vector<float> output_low = below_1khz(process(plus(clean, hum(clean.size(), c.mains, scale)), 14.5f));
    double along = 0, own = 0, along_weak = 0, own_weak = 0;
    for (std::size_t start = first; start + period + latency <= clean.size(); start += period) {
      if (start < 4 * rate) continue;
      for (std::size_t i = start; i < start + syllable; ++i) {
        const double product = double(output_low[i + latency]) * clean_low[i];
        const double power = double(clean_low[i]) * clean_low[i];
        along += product, own += power;
        if (i - start < syllable / 4 || i - start >= 3 * syllable / 4) along_weak += product, own_weak += power;
      }
    }
    ASSERT_GT(along_weak, 0.0);
    EXPECT_NEAR(20 * std::log10(along / own), 0.0, 0.5);
    EXPECT_GE(20 * std::log10(along_weak / own_weak), -c.weak_within_db);
  }
}

TEST(NoiseEstimator, BandsWhoseNoiseLiesFarBelowTheLoudestSpeechAreLeftAsTheyWere) {
  // A recording's own faint floor, white and 45 dB below the syllables,
  // under mains hum 10 dB below them, at the strongest setting: above the
  // hum, where the syllables' harmonics stand well above it, the floor lies
  // far below the voice's loudest band, so the pauses and the syllables
  // keep what they had there; the hum's pauses still fall.
  const std::vector<float> syllables_alone = syllables(12, 0.5f);
  const double clean_level = parts(syllables_alone, 0, 4 * rate).syllables_db;
  std::mt19937 random(5);
  std::normal_distribution<float> normal(0.0f, float(std::pow(10.0, (clean_level - 45) / 20)));
  std::vector<float> clean(syllables_alone);
  for (float& v : clean) v += normal(random);
  for (double mains : {50.0, 60.0}) {
    SCOPED_TRACE(testing::Message() << mains << " Hz");
    const std::vector<float> unit = hum(clean.size(), mains, 1.0);
    const double scale = std::sqrt(std::pow(10.0, (clean_level - 10) / 10) / std::pow(10.0, level_db(unit, 0, unit.size()) / 10));
    const std::vector<float> noisy = plus(clean, hum(clean.size(), mains, scale));
    const std::vector<float> output = process(noisy);
    const Parts high_in = parts(above_the_hum(clean), 0, 5 * rate);
    const Parts high_out = parts(above_the_hum(output), latency, 5 * rate);
    EXPECT_NEAR(high_out.pauses_db, high_in.pauses_db, 1.0);
    EXPECT_NEAR(high_out.syllables_db, high_in.syllables_db, 0.5);
    const Parts in = parts(noisy, 0, 5 * rate), out = parts(output, latency, 5 * rate);
    EXPECT_GE(in.pauses_db - out.pauses_db, 20.0);
  }
}

// Below `hz`: two second-order low passes.
std::vector<float> below(const std::vector<float>& signal, double hz) {
  std::vector<float> out(signal);
  for (int pass = 0; pass < 2; ++pass) second_order(out, hz, false);
  return out;
}

TEST(NoiseEstimator, RumbleUnderTheSyllablesIsTakenDown) {
  // Brown noise (white noise summed with a slow leak) 10 dB below the
  // syllables: below 120 Hz, where the voice has little and the rumble
  // most of its power, the rumble falls under the syllables too, not only
  // in the pauses, at the default strength and the strongest; the
  // syllables keep their level.
  const std::vector<float> clean = syllables(12, 0.5f);
  const double clean_level = parts(clean, 0, 4 * rate).syllables_db;
  std::mt19937 random(13);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<float> noise(clean.size());
  double brown = 0;
  for (float& v : noise) v = float(brown = 0.995 * brown + 0.1 * normal(random));
  const double scale = std::sqrt(std::pow(10.0, (clean_level - 10) / 10) / std::pow(10.0, level_db(noise, 0, noise.size()) / 10));
  for (float& v : noise) v = float(scale * v);
  const std::vector<float> noisy = plus(clean, noise);
  const double rumble_db = parts(below(noise, 120.0), 0, 4 * rate).syllables_db;
  struct Setting {
    float limit;
    double fall;
  };
  for (const Setting& setting : {Setting{14.5f, 7.5}, Setting{40.0f, 9.5}}) {
    SCOPED_TRACE(testing::Message() << "limit " << setting.limit << " dB");
    const std::vector<float> output = process(noisy, setting.limit);
    std::vector<float> error(clean.size() - latency);
    for (std::size_t i = 0; i < error.size(); ++i) error[i] = output[i + latency] - clean[i];
    const double left_db = parts(below(error, 120.0), 0, 4 * rate).syllables_db;
    EXPECT_GE(rumble_db - left_db, setting.fall);
    EXPECT_NEAR(parts(output, latency, 4 * rate).syllables_db, clean_level, 1.0);
  }
}

TEST(NoiseEstimator, ARecordingWhoseNoiseIsFarBelowItsSpeechIsLeftAlone) {
  // Syllables over white noise 50 dB below them come out unchanged, pauses
  // and all, at the strongest setting; at 10 dB below, the pauses fall.
  const std::vector<float> clean = syllables(10, 0.5f);
  const double clean_level = parts(clean, 0, 4 * rate).syllables_db;
  struct Case {
    double below_db;
    bool left_alone;
  };
  for (const Case& c : {Case{50.0, true}, Case{10.0, false}}) {
    SCOPED_TRACE(c.below_db);
    std::mt19937 random(8);
    std::normal_distribution<float> normal(0.0f, float(std::pow(10.0, (clean_level - c.below_db) / 20)));
    std::vector<float> noisy(clean);
    for (float& v : noisy) v += normal(random);
    const std::vector<float> output = process(noisy);
    const Parts in = parts(noisy, 0, 5 * rate), out = parts(output, latency, 5 * rate);
    if (c.left_alone) {
      EXPECT_NEAR(out.pauses_db, in.pauses_db, 0.5);
      EXPECT_NEAR(out.syllables_db, in.syllables_db, 0.2);
    } else {
      EXPECT_GE(in.pauses_db - out.pauses_db, 30.0);
    }
  }
}


TEST(NoiseEstimator, HarmonicsOfAVoiceInLoudNoiseAreKeptUnderTheSyllables) {
  // Voiced syllables in white noise as loud as they are and 5 dB louder:
  // below 1 kHz, where the harmonics hold their bins from frame to frame,
  // what differs from the syllables under them stays this far below
  // their level, at the default strength and the strongest (a filter of
  // the target frame alone leaves 0.9 to 1.5 dB more).
  const std::vector<float> clean = syllables(12, 0.5f);
  const double clean_level = parts(clean, 0, 4 * rate).syllables_db;
  const std::vector<float> low_clean = below_1khz(clean);
  struct Case {
    double snr_db;
    float limit;
    double below_db;
  };
  for (const Case& c : {Case{0.0, 14.5f, 16.3}, Case{0.0, 40.0f, 16.0}, Case{-5.0, 14.5f, 12.5},
                        Case{-5.0, 40.0f, 12.4}}) {
    SCOPED_TRACE(testing::Message() << c.snr_db << " dB SNR, limit " << c.limit << " dB");
    std::mt19937 random(17);
    std::normal_distribution<float> normal(0.0f, float(std::pow(10.0, (clean_level - c.snr_db) / 20)));
    std::vector<float> noisy(clean);
    for (float& v : noisy) v += normal(random);
    const std::vector<float> output = process(noisy, c.limit);
    EXPECT_LE(error_in_syllables_db(below_1khz(output), low_clean, 4 * rate), clean_level - c.below_db);
    EXPECT_NEAR(parts(output, latency, 4 * rate).syllables_db, clean_level, 1.5);
  }
}

TEST(NoiseEstimator, HarmonicsOfAVoiceOver60HzHumAreKeptUnderTheSyllables) {
  // Voiced syllables over 60 Hz hum below them, gliding across its
  // harmonics and steady between them, at the strongest setting: below
  // 1 kHz what differs from the syllables under them stays this far below
  // their level. The filter across frames takes part under clear speech
  // (what the tracker leaves averages down while the voice's harmonics
  // hold their bins: 28.2 and 23.3 dB); the target frame alone left
  // 27.9 and 23.0 dB.
  struct Case {
    double pitch, glide, hum_below_db, below_db;
  };
  for (const Case& c : {Case{140.0, 40.0, 10.0, 28.05}, Case{110.0, 0.0, 5.0, 23.15}}) {
    SCOPED_TRACE(testing::Message() << c.pitch << " Hz voice, hum " << c.hum_below_db << " dB below");
    const std::vector<float> clean = syllables(14, 0.5f, c.pitch, c.glide);
    const double clean_level = parts(clean, 0, 4 * rate).syllables_db;
    const std::vector<float> unit = hum(clean.size(), 60.0, 1.0);
    const double scale = std::sqrt(std::pow(10.0, (clean_level - c.hum_below_db) / 10) /
                                   std::pow(10.0, level_db(unit, 0, unit.size()) / 10));
    const std::vector<float> output = process(plus(clean, hum(clean.size(), 60.0, scale)));
    EXPECT_LE(error_in_syllables_db(below_1khz(output), below_1khz(clean), 4 * rate), clean_level - c.below_db);
    EXPECT_NEAR(parts(output, latency, 4 * rate).syllables_db, clean_level, 1.0);
  }
}

TEST(NoiseEstimator, TheWeakEndOfAWordInLoudPinkNoiseIsKept) {
  // Voiced syllables whose sound goes on 250 ms past their fall at a lower
  // level (10 or 15 dB under the syllables' peak), then 400 ms of silence,
  // in pink noise about as loud as the syllables. The weak end stands too
  // little out of the noise to count as speech on its own; from 130 ms to
  // 250 ms after the syllable (past a short hold) it keeps this close to its
  // own level (a hold of 120 ms closes it, 16 to 22 dB down).
  constexpr std::size_t tail = rate / 4, spacing = syllable + tail + rate * 2 / 5, from = 4 * rate;
  struct Case {
    double tail_db, snr_db;
  };
  for (const Case& c : {Case{-10.0, 0.0}, Case{-10.0, -3.0}, Case{-15.0, 0.0}, Case{-15.0, 5.0}}) {
    SCOPED_TRACE(testing::Message() << "end " << c.tail_db << " dB, " << c.snr_db << " dB SNR");
    std::vector<float> clean(rate * 14, 0.0f);
    std::vector<std::size_t> starts;
    for (std::size_t start = first; start + syllable + tail <= clean.size(); start += spacing) {
      starts.push_back(start);
      double phase = 0;
      for (std::size_t i = 0; i < syllable + tail; ++i) {
        const double t = double(i) / rate;
        phase += 2 * pi * (140.0 + 40.0 * t) / rate;
        double v = 0;
        for (int k = 1; k * 160 < 4000; ++k) v += std::sin(k * phase) / k;
        double envelope = i < syllable ? 0.5 - 0.5 * std::cos(2 * pi * double(i) / syllable) : 0.0;
        if (i >= syllable / 2) envelope = std::max(envelope, std::pow(10.0, c.tail_db / 20));
        clean[start + i] = float(0.25 * envelope * v);
      }
    }
    auto level_over = [&](const std::vector<float>& signal, std::size_t delay, std::size_t lo, std::size_t hi) {
      double sum = 0;
      std::size_t count = 0;
      for (std::size_t start : starts) {
        if (start < from) continue;
        for (std::size_t i = start + lo; i < start + hi; ++i) {
          sum += double(signal[i + delay]) * signal[i + delay];
          ++count;
        }
      }
      return 10 * std::log10(sum / double(count) + 1e-20);
    };
    const double syllable_level = level_over(clean, 0, 0, syllable);
    // Pink noise: white noise through three leaky sums, falling about 3 dB
    // an octave over the voice's range.
    std::mt19937 random(29);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<double> noise(clean.size());
    double b0 = 0, b1 = 0, b2 = 0, sum = 0;
    for (double& v : noise) {
      const double white = normal(random);
      b0 = 0.99765 * b0 + 0.0990460 * white;
      b1 = 0.96300 * b1 + 0.2965164 * white;
      b2 = 0.57000 * b2 + 1.0526913 * white;
      v = b0 + b1 + b2 + 0.1848 * white;
      sum += v * v;
    }
    const double scale = std::sqrt(std::pow(10.0, (syllable_level - c.snr_db) / 10) / (sum / double(noise.size())));
    std::vector<float> noisy(clean.size());
    for (std::size_t i = 0; i < noisy.size(); ++i) noisy[i] = clean[i] + float(scale * noise[i]);

    const std::vector<float> output = process(noisy);
    const std::size_t lo = syllable + rate * 13 / 100, hi = syllable + tail;
    EXPECT_GE(level_over(output, latency, lo, hi), level_over(clean, 0, lo, hi) - 12.0);
  }
}

// A babble of four talkers (tests/fixtures/babble.wav: espeak-ng voices, 6 s
// at 16 kHz), brought to 48 kHz by windowed-sinc interpolation and repeated
// to `samples`.
std::vector<float> babble(std::size_t samples) {
  std::ifstream file(std::string(TIRLOW_SOURCE_DIR) + "/noisereducer/tests/fixtures/babble.wav", std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<double> talk;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (std::string(bytes.data() + at, 4) == "data") {
      for (std::size_t i = at + 8; i + 2 <= std::min(bytes.size(), at + 8 + size); i += 2) {
        std::int16_t v = 0;
        std::memcpy(&v, bytes.data() + i, 2);
        talk.push_back(v / 32768.0);
      }
      break;
    }
    at += 8 + size + (size % 2);
  }
  EXPECT_EQ(talk.size(), 96000u) << "the babble fixture";
  if (talk.empty()) return std::vector<float>(samples, 0.0f);
  constexpr int up = 3, half = 16;
  std::vector<float> wide(talk.size() * up);
  for (std::size_t m = 0; m < wide.size(); ++m) {
    const long whole = long(m / up);
    const double t = double(m) / up;
    double v = 0;
    for (long j = whole - half + 1; j <= whole + half; ++j) {
      const double d = t - double(j);
      const double sinc = d == 0 ? 1.0 : std::sin(pi * d) / (pi * d);
      const double window = 0.5 + 0.5 * std::cos(pi * d / half);
      v += talk[std::size_t((j % long(talk.size()) + long(talk.size())) % long(talk.size()))] * sinc * window;
    }
    wide[m] = float(v);
  }
  std::vector<float> out(samples);
  for (std::size_t i = 0; i < samples; ++i) out[i] = wide[i % wide.size()];
  return out;
}

TEST(NoiseEstimator, ABabbleOfOtherTalkersFallsInThePausesWhileTheSyllablesKeepTheirLevel) {
  // At the default strength; measured once the estimate has a few seconds
  // of the babble behind it.
  const std::vector<float> clean = syllables(12, 0.3f);
  const std::vector<float> talk = babble(clean.size());
  const double clean_level = parts(clean, 0, 5 * rate).syllables_db;
  double sum = 0;
  for (float v : talk) sum += double(v) * v;
  struct Case {
    double snr_db, least_fall_db;
  };
  for (const Case& c : {Case{5, 1.4}, Case{10, 2.0}, Case{15, 3.5}}) {
    SCOPED_TRACE(c.snr_db);
    const double scale = std::sqrt(std::pow(10.0, (clean_level - c.snr_db) / 10) / (sum / double(talk.size())));
    std::vector<float> noisy(clean.size());
    for (std::size_t i = 0; i < noisy.size(); ++i) noisy[i] = clean[i] + float(scale * talk[i]);

    const std::vector<float> output = process(noisy, 14.5f);
    const Parts in = parts(noisy, 0, 5 * rate), out = parts(output, latency, 5 * rate);
    EXPECT_GE(in.pauses_db - out.pauses_db, c.least_fall_db);
    EXPECT_GE(out.syllables_db, in.syllables_db - 2.0);
  }
}

}  // namespace
}  // namespace noisereducer
