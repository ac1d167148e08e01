#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "platform/dsp/Fft/RealFftDouble.h"

TEST(RealFftDouble, ForwardIsThePlainTransformAndInverseScalesByLength) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> uniform(-1, 1);
  for (int n : {2, 16, 1024}) {
    platform::dsp::RealFftDouble fft(n);
    std::vector<double> input(n);
    for (auto& v : input) v = uniform(random);
    std::vector<std::complex<double>> bins(fft.binCount());
    fft.forward(input, bins);
    for (int k = 0; k < fft.binCount(); ++k) {
      std::complex<double> sum = 0;
      for (int t = 0; t < n; ++t) {
        const double angle = -2 * std::numbers::pi * static_cast<double>((static_cast<long>(k) * t) % n) / n;
        sum += input[t] * std::complex<double>(std::cos(angle), std::sin(angle));
      }
      EXPECT_NEAR(bins[k].real(), sum.real(), 1e-10) << n << " " << k;
      EXPECT_NEAR(bins[k].imag(), sum.imag(), 1e-10) << n << " " << k;
    }
    std::vector<double> back(n);
    fft.inverse(bins, back);
    for (int t = 0; t < n; ++t) EXPECT_NEAR(back[t], n * input[t], 1e-9);
  }
}

TEST(RealFftDouble, RejectsOddSizesAndShortSpans) {
  EXPECT_THROW(platform::dsp::RealFftDouble(7), std::invalid_argument);
  EXPECT_THROW(platform::dsp::RealFftDouble(0), std::invalid_argument);
  platform::dsp::RealFftDouble fft(8);
  std::vector<double> input(7);
  std::vector<std::complex<double>> bins(5);
  EXPECT_THROW(fft.forward(input, bins), std::invalid_argument);
}
