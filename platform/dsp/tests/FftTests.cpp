#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "platform/dsp/Fft/Fft.h"

namespace {
// Plain O(n^2) transform in double precision.
std::vector<std::complex<double>> naiveDft(const std::vector<std::complex<double>>& x, int sign) {
  const std::size_t n = x.size();
  std::vector<std::complex<double>> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    std::complex<double> sum = 0;
    for (std::size_t t = 0; t < n; ++t) {
      const double angle = sign * 2 * std::numbers::pi * static_cast<double>(k * t % n) / static_cast<double>(n);
      sum += x[t] * std::complex<double>(std::cos(angle), std::sin(angle));
    }
    out[k] = sum;
  }
  return out;
}
}  // namespace

TEST(Fft, RealTransformMatchesPlainLoopAndInverts) {
  std::mt19937 random(1);
  std::uniform_real_distribution<float> uniform(-1, 1);
  for (int n : {2, 8, 400, 512, 960}) {
    platform::dsp::RealFft fft(n);
    std::vector<float> input(n);
    for (auto& v : input) v = uniform(random);
    std::vector<std::complex<float>> bins(fft.binCount());
    fft.forward(input, bins);
    std::vector<std::complex<double>> wide(input.begin(), input.end());
    auto reference = naiveDft(wide, -1);
    for (int k = 0; k < fft.binCount(); ++k) {
      EXPECT_NEAR(bins[k].real(), reference[k].real(), 1e-3) << "n=" << n << " k=" << k;
      EXPECT_NEAR(bins[k].imag(), reference[k].imag(), 1e-3) << "n=" << n << " k=" << k;
    }
    std::vector<float> back(n);
    fft.inverse(bins, back);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(back[i] / n, input[i], 1e-5);
  }
}

TEST(Fft, ComplexTransformMatchesPlainLoop) {
  std::mt19937 random(2);
  std::uniform_real_distribution<float> uniform(-1, 1);
  for (int n : {1, 3, 16, 100}) {
    platform::dsp::ComplexFft fft(n);
    std::vector<std::complex<float>> input(n);
    for (auto& v : input) v = {uniform(random), uniform(random)};
    std::vector<std::complex<float>> output(n);
    fft.forward(input, output);
    auto reference = naiveDft(std::vector<std::complex<double>>(input.begin(), input.end()), -1);
    for (int k = 0; k < n; ++k) EXPECT_NEAR(std::abs(std::complex<double>(output[k]) - reference[k]), 0, 1e-4);
    fft.inverse(output, output);
    for (int k = 0; k < n; ++k) EXPECT_NEAR(std::abs(output[k] / float(n) - input[k]), 0, 1e-5);
  }
}

TEST(Fft, RefusesUnusableSizesAndShortSpans) {
  EXPECT_THROW(platform::dsp::RealFft(0), std::invalid_argument);
  EXPECT_THROW(platform::dsp::RealFft(7), std::invalid_argument);
  platform::dsp::RealFft fft(8);
  std::vector<float> shortInput(4);
  std::vector<std::complex<float>> bins(5);
  EXPECT_THROW(fft.forward(shortInput, bins), std::invalid_argument);
}
