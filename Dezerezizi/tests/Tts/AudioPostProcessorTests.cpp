/*
 * Runs AudioPostProcessor's filters in place on short arrays, steady tones and seeded noise, and
 * compares the samples they leave behind. Exact comparisons cover start-up behaviour,
 * single-precision coefficients and the order of the chain; tolerances cover tone levels and long
 * runs. The chain is rebuilt from the separate filters, and those are in turn held against
 * double-precision recurrences written out in the last test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "Dezerezizi/TtsFrontEnd/AudioPostProcessor.h"

namespace dezerezizi {
namespace {

using PostSamples = std::vector<float>;
using PostFilters = AudioPostProcessor;

PostSamples toneOf(double frequency, double rate, std::size_t count) {
  PostSamples out(count);
  // Cosine rather than sine matters at half the sample rate: 12000 Hz at 24000 Hz gives 0.5, -0.5,
  // 0.5 and so on, where a sine would be sampled at its zero crossings.
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(0.5 * std::cos(6.283185307179586 * frequency * static_cast<double>(i) / rate));
  return out;
}

// The level of the second half, where the filters have settled.
double settledLevelDb(const PostSamples& samples) {
  double sum = 0;
  for (std::size_t i = samples.size() / 2; i < samples.size(); ++i) sum += double(samples[i]) * samples[i];
  // Mean square in decibels, so a gain shows as a plain difference of two levels. The divisor is
  // the length of the second half, also for odd counts: 5 samples sum indexes 2 to 4 and divide by
  // 3.
  return 10 * std::log10(sum / static_cast<double>(samples.size() - samples.size() / 2));
}

// The first sample passes through but is not kept as filter state. If it were, the second output
// would be alpha * 0.25 instead of exactly zero.
TEST(AudioPostProcessor, ConstantInputIsZeroAfterTheFirstSample) {
  PostSamples samples(1000, 0.25f);
  PostFilters::highPassFilter(samples, 24000, 80);
  EXPECT_EQ(samples[0], 0.25f);
  for (std::size_t i = 1; i < samples.size(); ++i) ASSERT_EQ(samples[i], 0.0f) << i;
}

// For [1, 2] the high-pass gives alpha * (0 + 2 - 1) = alpha as its second sample, while the
// low-pass starts from the first sample and blends towards 2. The shelf leaves fewer than three
// samples alone, so the chain with a cut equals the high-pass here.
TEST(AudioPostProcessor, ShortArrays) {
  const float alpha = PostFilters::highPassAlpha(24000, 80);
  const float lowAlpha = PostFilters::lowPassAlpha(24000, 10000);
  struct Case {
    const char* name;
    std::function<void(PostSamples&)> run;
    PostSamples one;  // what [0.5] becomes
    PostSamples two;  // what [1, 2] becomes
  };
  const std::vector<Case> cases = {
      {"high-pass", [](PostSamples& s) { PostFilters::highPassFilter(s, 24000, 80); }, {0.5f}, {1.0f, alpha * 1.0f}},
      {"low-pass", [](PostSamples& s) { PostFilters::lowPassFilter(s, 24000, 10000); }, {0.5f},
       {1.0f, (1.0f - lowAlpha) * 1.0f + lowAlpha * 2.0f}},
      {"shelf", [](PostSamples& s) { PostFilters::highShelf(s, 24000, 6000, -6); }, {0.5f}, {1.0f, 2.0f}},
      {"chain with a cut", [](PostSamples& s) { PostFilters::process(s, false, 24000, -6); }, {0.5f}, {1.0f, alpha * 1.0f}},
  };
  for (const auto& c : cases) {
    PostSamples one{0.5f};
    c.run(one);
    EXPECT_EQ(one, c.one) << c.name;
    PostSamples two{1.0f, 2.0f};
    c.run(two);
    EXPECT_EQ(two, c.two) << c.name;
    PostSamples none;
    c.run(none);
    EXPECT_TRUE(none.empty()) << c.name;
  }
  // The shelf runs from three samples on, the first one included.
  PostSamples three{1.0f, 0.0f, 0.0f};
  // With an impulse and empty delays the first output is b0 * 1, which shows that filtering starts
  // at index 0.
  PostFilters::highShelf(three, 24000, 6000, -3);
  EXPECT_EQ(three[0], PostFilters::highShelfCoefficients(24000, 6000, -3).b0);
}

TEST(AudioPostProcessor, CoefficientsInSinglePrecision) {
  EXPECT_NEAR(PostFilters::highPassAlpha(24000, 80), 0.97949f, 1e-5f);
  // These are exact float comparisons, so a change in precision or evaluation order can fail them.
  // The values keep unit gain at 0 Hz, (b0 + b1 + b2) / (1 + a1 + a2) = 1, and give (b0 - b1 + b2)
  // / (1 - a1 + a2) = 0.708, or -3 dB, at half the sample rate.
  const auto shelf = PostFilters::highShelfCoefficients(24000, 6000, -3);
  EXPECT_EQ(shelf.b0, 0.84139514f);
  EXPECT_EQ(shelf.b1, 0.085031606f);
  EXPECT_EQ(shelf.b2, 0.14581876f);
  EXPECT_EQ(shelf.a1, -0.10106043f);
  EXPECT_EQ(shelf.a2, 0.17330593f);
}

TEST(AudioPostProcessor, ChainCutsAboveSixKilohertzAndOnlyCuts) {
  constexpr float rate = 24000;
  const std::size_t count = 24000;
  PostSamples high = toneOf(12000, rate, count);
  const double highBefore = settledLevelDb(high);
  PostFilters::process(high, false, rate, -6);
  EXPECT_NEAR(settledLevelDb(high) - highBefore, -6.0, 0.5);
  PostSamples low = toneOf(1000, rate, count);
  const double lowBefore = settledLevelDb(low);
  PostFilters::process(low, false, rate, -6);
  EXPECT_LT(std::abs(settledLevelDb(low) - lowBefore), 0.5);

  // A boost is never applied: the chain is the high-pass alone (and the low-pass when asked).
  std::mt19937 random(3);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  PostSamples input(4800);
  for (float& s : input) s = noise(random);
  PostSamples chain = input, alone = input;
  PostFilters::process(chain, false, rate, 3);
  PostFilters::highPassFilter(alone, rate, 80);
  EXPECT_EQ(chain, alone);
  chain = input;
  alone = input;
  // A gain of 0 skips the shelf as well, and the flag adds the low-pass at 10 kHz.
  PostFilters::process(chain, true, rate, 0);
  PostFilters::highPassFilter(alone, rate, 80);
  PostFilters::lowPassFilter(alone, rate, 10000);
  EXPECT_EQ(chain, alone);
  // The chain's shelf is the shelf at 6 kHz.
  chain = input;
  alone = input;
  // Rounding depends on the order of the stages, so exact equality pins high-pass, shelf,
  // low-pass.
  PostFilters::process(chain, true, rate, -4);
  PostFilters::highPassFilter(alone, rate, 80);
  PostFilters::highShelf(alone, rate, 6000, -4);
  PostFilters::lowPassFilter(alone, rate, 10000);
  EXPECT_EQ(chain, alone);
}

TEST(AudioPostProcessor, EachFilterAgreesWithADoublePrecisionEvaluation) {
  constexpr double rate = 24000;
  constexpr double twoPi = 6.283185;
  std::mt19937 random(11);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  // Ten seconds at 24 kHz give rounding errors in the recursive filters time to build up.
  PostSamples input(240000);
  for (float& s : input) s = noise(random);
  const std::vector<double> x(input.begin(), input.end());
  const auto worst = [](const PostSamples& got, const std::vector<double>& want) {
    double difference = 0;
    for (std::size_t i = 0; i < got.size(); ++i) difference = std::max(difference, std::abs(got[i] - want[i]));
    return difference;
  };

  std::vector<double> high(x.size());
  {
    const double rc = 1 / (twoPi * 80), dt = 1 / rate, alpha = rc / (rc + dt);
    // y starts at zero although high[0] is x[0], the same start-up rule as in the constant-input
    // test.
    double y = 0, previous = x[0];
    high[0] = x[0];
    for (std::size_t i = 1; i < x.size(); ++i) {
      y = alpha * (y + x[i] - previous);
      previous = x[i];
      high[i] = y;
    }
  }
  PostSamples got = input;
  PostFilters::highPassFilter(got, static_cast<float>(rate), 80);
  EXPECT_LT(worst(got, high), 1e-4);

  std::vector<double> low(x.size());
  {
    const double rc = 1 / (twoPi * 3000), dt = 1 / rate, alpha = dt / (dt + rc);
    double y = x[0];
    low[0] = x[0];
    for (std::size_t i = 1; i < x.size(); ++i) low[i] = y = (1 - alpha) * y + alpha * x[i];
  }
  got = input;
  PostFilters::lowPassFilter(got, static_cast<float>(rate), 3000);
  EXPECT_LT(worst(got, low), 1e-4);

  std::vector<double> shelf(x.size());
  {
    // a is the square root of the linear gain: 10^(-5/40) = 0.75, and 0.75 squared is 0.562, or -5
    // dB. At 6 kHz and 24 kHz w0 is a quarter turn, so c is nearly 0 and s nearly 1.
    const double a = std::pow(10.0, -5.0 / 40), w0 = twoPi * 6000 / rate, s = std::sin(w0), c = std::cos(w0);
    const double k = (s / 1.414) * 2 * std::sqrt(a);
    const double a0 = (a + 1) - (a - 1) * c + k;
    const double b0 = a * ((a + 1) + (a - 1) * c + k) / a0, b1 = -2 * a * ((a - 1) + (a + 1) * c) / a0;
    const double b2 = a * ((a + 1) + (a - 1) * c - k) / a0, a1 = 2 * ((a - 1) - (a + 1) * c) / a0;
    const double a2 = ((a + 1) - (a - 1) * c - k) / a0;
    double z1 = 0, z2 = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double y = b0 * x[i] + z1;
      // y must come first, and z1 must take the old z2 before the next line overwrites it.
      z1 = z2 + b1 * x[i] - a1 * y;
      z2 = b2 * x[i] - a2 * y;
      shelf[i] = y;
    }
  }
  got = input;
  PostFilters::highShelf(got, static_cast<float>(rate), 6000, -5);
  EXPECT_LT(worst(got, shelf), 1e-4);
}

}  // namespace
}  // namespace dezerezizi
