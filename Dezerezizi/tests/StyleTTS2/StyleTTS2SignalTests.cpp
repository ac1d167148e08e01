// The reference mel, the seeded noise and the Karras schedule: the mel
// against a direct double-precision DFT of the same frames, the filterbank
// against a double-precision evaluation, the noise against its seed rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2Constants.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2DiffusionSchedule.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2MelExtractor.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2NoiseSource.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
using Mel = StyleTTS2MelExtractor;

// Resamples a fixture to 24 kHz, the rate the tests below count in: 48000 samples are two seconds.
std::vector<float> fixture(const std::string& name) {
  const AudioConverter converter(24000.0, AudioConverter::ResamplerQuality::balanced);
  return converter.resampleAudioFile(fs::path(STYLETTS2_FIXTURES_DIR) / name);
}

TEST(StyleTTS2MelTest, PeriodicHannWindowCentredInTheTransform) {
  // The 1200-sample window sits in the middle of 2048, so it starts at (2048 - 1200) / 2 = 424 and
  // ends at 1623. Sample 424 is the window's own first value, which is 0, hence the inclusive
  // bound in the first loop. The peak is at 424 + 600 = 1024.
  const auto window = Mel::hannWindow(1200, 2048);
  ASSERT_EQ(window.size(), 2048u);
  for (int i = 0; i <= 424; ++i) EXPECT_EQ(window[static_cast<std::size_t>(i)], 0.0f) << i;
  for (int i = 1624; i < 2048; ++i) EXPECT_EQ(window[static_cast<std::size_t>(i)], 0.0f) << i;
  EXPECT_EQ(window[1024], 1.0f);
  // Periodic: the divisor is the width, so the window is symmetric about
  // its middle sample and nearly zero at the far edge.
  for (int i = 1; i < 600; ++i) {
    EXPECT_NEAR(window[static_cast<std::size_t>(1024 - i)], window[static_cast<std::size_t>(1024 + i)], 1e-6f) << i;
  }
  // A quarter of the way in, 424 + 300: 0.5 - 0.5 cos(pi / 2) = 0.5.
  EXPECT_NEAR(window[724], 0.5f, 1e-6f);
  // The last sample is step 1199 of 1200, where the window is sin²(pi / 1200), about 6.9e-6. A
  // window divided by width - 1 would reach 0 here.
  EXPECT_GT(window[1623], 0.0f);
  EXPECT_LT(window[1623], 1e-5f);
  EXPECT_EQ(Mel::hannWindow(0, 4), std::vector<float>(4, 0.0f));
}

TEST(StyleTTS2MelTest, ReflectPadding) {
  // The mirror leaves the edge sample out: {1, 2, 3} padded by 2 begins 3, 2 and not 2, 1. Where
  // the pad is longer than the input can mirror, the index stops at the far end, so {1, 2} padded
  // by 3 gets 2, 2, 2 in front and 1, 1, 1 behind. An empty input becomes 2 × pad zeros.
  const struct {
    std::vector<float> samples;
    int pad;
    std::vector<float> padded;
  } cases[] = {
      {{1, 2, 3}, 2, {3, 2, 1, 2, 3, 2, 1}},
      {{5}, 2, {5, 5, 5, 5, 5}},
      {{}, 2, {0, 0, 0, 0}},
      {{1, 2}, 3, {2, 2, 2, 1, 2, 1, 1, 1}},
      {{1, 2, 3}, 0, {1, 2, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(Mel::reflectPad(c.samples, c.pad), c.padded) << c.samples.size() << "/" << c.pad;
}

TEST(StyleTTS2MelTest, FrameCountsAndTheEmptyInput) {
  const Mel extractor;
  EXPECT_EQ(extractor.nFreqBins(), 1025);
  EXPECT_EQ(extractor.log2N(), 11u);
  // One frame for each hop of 300 samples and one more: 24000 / 300 + 1 = 81, and 300 samples give
  // 2.
  EXPECT_EQ(extractor.extract(std::vector<float>(24000, 0.1f)).frames, 81);
  const auto short_ = extractor.extract(std::vector<float>(300, 0.1f));
  EXPECT_EQ(short_.frames, 2);
  EXPECT_EQ(short_.mel.size(), 160u);
  const auto empty = extractor.extract({});
  ASSERT_EQ(empty.frames, 1);
  ASSERT_EQ(empty.mel.size(), 80u);
  // With no energy only the epsilon is left in the logarithm. Normalised with mean -4 and
  // deviation 4 that is (-11.51 + 4) / 4, about -1.88.
  const float floor = (std::log(1e-5f) + 4.0f) / 4.0f;
  for (const float value : empty.mel) EXPECT_FLOAT_EQ(value, floor);
  // An odd transform length has no transform: refused, not read as
  // silence at the floor.
  for (const int n : {5, 1, 2047}) {
    // Caught by hand because the message is compared too, and it has to name the rejected length.
    try {
      const Mel odd(n, 1, 1, 2, 16000, 0.0f, 1.0f, 1e-5f);
      ADD_FAILURE() << n << " accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), "StyleTTS2 StyleTTS2MelExtractor: nFFT must be even, got " + std::to_string(n));
    }
  }
  // The smallest even one transforms: a loud input is above the floor.
  const Mel even(4, 4, 1, 2, 16000, 0.0f, 1.0f, 1e-5f);
  // Mean 0 and deviation 1 leave the log-mel unscaled, so the floor to beat is plain log(1e-5).
  const auto loud = even.extract(std::vector<float>(6, 0.9f));
  EXPECT_GT(*std::max_element(loud.mel.begin(), loud.mel.end()), std::log(1e-5f));
}

// The filterbank of `extractor`-like parameters evaluated in double
// precision.
std::vector<double> filterbankInDouble(int nMels, int nFFT, double sampleRate, double fMin, double fMax) {
  const auto mel = [](double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); };
  const auto hz = [](double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); };
  const int bins = nFFT / 2 + 1;
  std::vector<double> corners;
  // Corners are evenly spaced in mel, not in Hz. Band k uses corners k, k + 1 and k + 2, so n
  // bands need n + 2 corners and neighbouring bands overlap by half.
  for (int i = 0; i < nMels + 2; ++i) corners.push_back(hz(mel(fMin) + (mel(fMax) - mel(fMin)) * i / (nMels + 1)));
  std::vector<double> weights(static_cast<std::size_t>(nMels * bins), 0.0);
  for (int k = 0; k < nMels; ++k) {
    const double left = corners[k], centre = corners[k + 1], right = corners[k + 2];
    for (int j = 0; j < bins; ++j) {
      const double f = j * sampleRate / nFFT;
      double w = 0.0;
      // A triangle of height 1 at its centre, with no scaling by band width. A bin exactly on the
      // centre takes the rising side and gets 1; one on an outer corner gets 0.
      if (f >= left && f <= right) w = f <= centre ? (f - left) / (centre - left) : (right - f) / (right - centre);
      weights[static_cast<std::size_t>(k * bins + j)] = std::max(w, 0.0);
    }
  }
  return weights;
}

TEST(StyleTTS2MelTest, FilterbankRowsAgreeWithDoublePrecision) {
  const struct {
    int nMels, nFFT, sampleRate;
    bool someRowsEmpty;
  } cases[] = {
      {80, 2048, 16000, false},
      // Bins 500 Hz apart under 40 bands: the narrow low bands hold no bin.
      {40, 32, 16000, true},
  };
  for (const auto& c : cases) {
    const auto single = Mel::melFilterbank(c.nMels, c.nFFT, c.sampleRate, 0.0f, c.sampleRate * 0.5f);
    // The reference runs on the same range, 0 to half the sample rate. In the 40-band case band 0
    // spans 0 to about 92 Hz: bin 0 lies on its left corner with weight 0 and bin 1 is already at
    // 500 Hz, so the row is empty.
    const auto exact = filterbankInDouble(c.nMels, c.nFFT, c.sampleRate, 0.0, c.sampleRate * 0.5);
    ASSERT_EQ(single.size(), exact.size());
    const int bins = c.nFFT / 2 + 1;
    double worst = 0.0;
    int zeroRows = 0;
    for (int k = 0; k < c.nMels; ++k) {
      bool zero = true, exactZero = true;
      for (int j = 0; j < bins; ++j) {
        const auto at = static_cast<std::size_t>(k * bins + j);
        ASSERT_TRUE(std::isfinite(single[at]));
        worst = std::max(worst, std::abs(single[at] - exact[at]));
        zero = zero && single[at] == 0.0f;
        exactZero = exactZero && exact[at] == 0.0;
      }
      // An empty row is accepted only where the exact filterbank has one too, so rounding may
      // neither lose a band nor invent one.
      EXPECT_EQ(zero, exactZero) << "band " << k << " of " << c.nMels;
      zeroRows += zero;
    }
    // Single precision puts the corners within a few float steps of the
    // exact ones: about 1e-5 of a high band's width.
    EXPECT_LE(worst, 2e-5) << c.nMels << " bands of " << c.nFFT;
    EXPECT_EQ(zeroRows > 0, c.someRowsEmpty) << zeroRows << " empty bands of " << c.nMels;
  }
}

// The log-mel of every `step`-th frame from a direct DFT in double
// precision over the extractor's own window and filterbank.
std::vector<double> directMel(const Mel& extractor, const std::vector<float>& samples, int frames, int step) {
  const int n = extractor.nFFT();
  const int bins = extractor.nFreqBins();
  // Half a transform of padding on each side centres frame j on input sample j × hop.
  const auto padded = Mel::reflectPad(samples, n / 2);
  std::vector<double> cosines(static_cast<std::size_t>(n)), sines(static_cast<std::size_t>(n));
  for (int m = 0; m < n; ++m) {
    cosines[static_cast<std::size_t>(m)] = std::cos(2.0 * std::numbers::pi * m / n);
    sines[static_cast<std::size_t>(m)] = std::sin(2.0 * std::numbers::pi * m / n);
  }
  std::vector<double> out;
  std::vector<double> frame(static_cast<std::size_t>(n)), power(static_cast<std::size_t>(bins));
  for (int j = 0; j < frames; j += step) {
    for (int i = 0; i < n; ++i) {
      frame[static_cast<std::size_t>(i)] =
          double(padded[static_cast<std::size_t>(j * extractor.hopLength() + i)]) * extractor.window()[static_cast<std::size_t>(i)];
    }
    for (int k = 0; k < bins; ++k) {
      double re = 0.0, im = 0.0;
      for (int i = 0; i < n; ++i) {
        // The tables hold one period, so the phase k × i is reduced modulo n. For k = 3, i = 1000
        // and n = 2048 the index is 3000 - 2048 = 952.
        const auto m = static_cast<std::size_t>((static_cast<long>(k) * i) % n);
        re += frame[static_cast<std::size_t>(i)] * cosines[m];
        im -= frame[static_cast<std::size_t>(i)] * sines[m];
      }
      power[static_cast<std::size_t>(k)] = re * re + im * im;
    }
    for (int b = 0; b < extractor.nMels(); ++b) {
      double energy = 0.0;
      for (int k = 0; k < bins; ++k) {
        energy += double(extractor.melFilterbankFlat()[static_cast<std::size_t>(b * bins + k)]) * power[static_cast<std::size_t>(k)];
      }
      // The epsilon is added before the logarithm, which keeps a silent band finite; normalisation
      // comes after. Values are appended frame by frame with the bands inside, and callers depend
      // on that order.
      out.push_back((std::log(double(extractor.logEps()) + energy) - extractor.mean()) / extractor.std());
    }
  }
  return out;
}

TEST(StyleTTS2MelTest, ExtractAgreesWithADirectDoublePrecisionTransform) {
  const Mel extractor;
  for (const char* name : {"noise-tone.wav", "reference-speech.wav"}) {
    const auto samples = fixture(name);
    ASSERT_EQ(samples.size(), 48000u) << name;
    const auto [mel, frames] = extractor.extract(samples);
    ASSERT_EQ(frames, 161);
    constexpr int step = 8;
    const auto expected = directMel(extractor, samples, frames, step);
    std::size_t at = 0;
    double worst = 0.0;
    for (int j = 0; j < frames; j += step) {
      for (int b = 0; b < 80; ++b) {
        // The two layouts differ: the extractor stores each band's frames together, at j + frames
        // × b, while the reference runs frame by frame. The loops must therefore keep frames
        // outside, bands inside and the same step, or `at` would pair the wrong values.
        worst = std::max(worst, std::abs(double(mel[static_cast<std::size_t>(j + frames * b)]) - expected[at++]));
      }
    }
    EXPECT_LE(worst, 1e-4) << name;
  }
}

TEST(StyleTTS2MelTest, BandsFollowTheToneAndMayBeCalledFromManyThreadsAtOnce) {
  const Mel extractor;
  std::vector<float> tone(24000);
  // Exactly 85 cycles in 2048 samples puts the tone on the centre of bin 85, which is about 996 Hz
  // at 24 kHz.
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * float(std::sin(2 * std::numbers::pi * 85.0 * double(i) / 2048.0));
  const auto [mel, frames] = extractor.extract(tone);
  // The filterbank is laid over 16 kHz bins, so the tone's bin 85 counts
  // as 664 Hz: the loudest band is one that covers it.
  int loudest = 0;
  for (int b = 1; b < 80; ++b) {
    // Frame 40 is the middle of 81, far from the reflected padding at both ends.
    if (mel[static_cast<std::size_t>(40 + frames * b)] > mel[static_cast<std::size_t>(40 + frames * loudest)]) loudest = b;
  }
  EXPECT_GT(extractor.melFilterbankFlat()[static_cast<std::size_t>(loudest * 1025 + 85)], 0.0f) << loudest;

  std::vector<std::vector<float>> results(4);
  std::vector<std::thread> threads;
  // The threads share the extractor and the tone but write to separate elements. `results` has its
  // full size before the first thread starts, so no element moves, and all threads are joined
  // before anything is read.
  for (auto& result : results) threads.emplace_back([&] { result = extractor.extract(tone).mel; });
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, mel);
}

TEST(StyleTTS2NoiseTest, SeedRulesAndTheTransform) {
  StyleTTS2NoiseSource zero(0), replacement(0xdeadbeefcafebabeull);
  EXPECT_EQ(zero.gaussians(1000), replacement.gaussians(1000));
  StyleTTS2NoiseSource a(42), b(42), other(43);
  const auto first = a.gaussians(512);
  EXPECT_EQ(first, b.gaussians(512));
  EXPECT_NE(first, other.gaussians(512));
  // Each variate takes exactly two draws.
  StyleTTS2NoiseSource counted(7);
  counted.gaussians(10);
  // The state starts at the seed and grows by a fixed increment per draw, so ten variates add it
  // 20 times, wrapping modulo 2^64.
  EXPECT_EQ(counted.state(), 7 + 20 * 0x9E3779B97F4A7C15ull);
  // The variates are the successive draws' transforms, in order.
  SplitMix64 draws(42);
  for (std::size_t i = 0; i < 8; ++i) {
    // Separate declarators fix the order of the draws. Two calls inside one expression could be
    // evaluated either way round, swapping radius and angle.
    const double u1 = draws.nextUniform(), u2 = draws.nextUniform();
    EXPECT_EQ(first[i], float(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2))) << i;
  }
  // A uniform of 0 becomes the smallest normal double.
  EXPECT_EQ(StyleTTS2NoiseSource::boxMuller(0.0, 0.0), float(std::sqrt(1416.7928370645282)));
  EXPECT_EQ(StyleTTS2NoiseSource::boxMuller(0.0, 0.5), -float(std::sqrt(1416.7928370645282)));
  EXPECT_EQ(StyleTTS2NoiseSource::boxMuller(std::exp(-0.5), 0.0), 1.0f);

  StyleTTS2NoiseSource many(2024);
  const auto values = many.gaussians(200000);
  // The 0.0 start makes the sum run in double; a float start would lose precision over 200000
  // terms.
  const double mean = std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
  double variance = 0.0;
  for (const float v : values) variance += (v - mean) * (v - mean);
  variance /= double(values.size());
  // The standard error is about 0.0022 for the mean and 0.0032 for the variance, so the bounds
  // leave several times that. The seed is fixed, so the outcome does not vary between runs.
  EXPECT_NEAR(mean, 0.0, 0.01);
  EXPECT_NEAR(variance, 1.0, 0.02);
}

TEST(StyleTTS2ScheduleTest, KarrasSigmas) {
  namespace C = StyleTTS2Constants;
  const auto sigmas = StyleTTS2DiffusionSchedule::karrasSigmas(C::diffusionSteps, C::sigmaMin, C::sigmaMax, C::rho);
  ASSERT_EQ(sigmas.size(), 6u);
  EXPECT_DOUBLE_EQ(sigmas[0], 3.0);
  EXPECT_NEAR(sigmas[4], 0.0001, 1e-15);
  EXPECT_EQ(sigmas[5], 0.0);
  // Stops before the closing 0, which is checked by itself above.
  for (std::size_t i = 1; i < 5; ++i) EXPECT_LT(sigmas[i], sigmas[i - 1]) << i;
  // The schedule is linear in the ninth root of sigma. Index 2 lies halfway between indices 0 and
  // 4, so its root is the mean of the end roots, about 0.745, and sigma is about 0.070.
  const double middle = std::pow((std::pow(3.0, 1 / 9.0) + std::pow(1e-4, 1 / 9.0)) / 2, 9.0);
  EXPECT_DOUBLE_EQ(sigmas[2], middle);
}

}  // namespace
}  // namespace dezerezizi
