#include "platform/dsp/Vector/VectorOps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace platform::dsp {
namespace {

std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-1, 1);
  std::vector<float> x(n);
  for (float& v : x) v = uniform(random);
  return x;
}

// Lengths around the vector widths of the fast kernels.
const std::size_t lengths[] = {0, 1, 3, 7, 8, 9, 15, 16, 17, 31, 33, 1000, 4099};

TEST(VectorOps, ConvertAndSumOfSquaresMatchPlainLoops) {
  for (std::size_t n : lengths) {
    const std::vector<float> x = noise(n, unsigned(n));
    std::vector<double> d(n, -7);
    convert(x.data(), d.data(), n);
    double expected = 0;
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(d[i], double(x[i]));
      expected += d[i] * d[i];
    }
    EXPECT_NEAR(sumOfSquares(d.data(), n), expected, 1e-12 * std::max(1.0, expected)) << n;
  }
}

TEST(VectorOps, MagnitudeMaximaMatchPlainLoops) {
  for (std::size_t n : lengths) {
    std::vector<float> x = noise(n, unsigned(n) + 1);
    if (n > 2) x[n / 2] = -1.5f;  // the largest magnitude is a negative sample
    float expected = 0;
    for (float v : x) expected = std::max(expected, std::fabs(v));
    EXPECT_EQ(maxMagnitude(x.data(), n), expected) << n;

    std::vector<float> acc = noise(n, unsigned(n) + 2);
    std::vector<float> want = acc;
    for (std::size_t i = 0; i < n; ++i) want[i] = std::max(want[i], std::fabs(x[i]));
    maxMagnitudeInto(x.data(), acc.data(), n);
    EXPECT_EQ(acc, want) << n;
  }
}

TEST(VectorOps, MagnitudeMaximaPassOverNaNSamples) {
  for (std::size_t n : {std::size_t{17}, std::size_t{40}, std::size_t{1000}}) {
    std::vector<float> x = noise(n, unsigned(n) + 3);
    x[1] = -3.0f;  // the peak, in the lane a NaN follows it into
    for (std::size_t i = 17; i < n; i += 16) x[i] = std::nanf("");
    EXPECT_EQ(maxMagnitude(x.data(), n), 3.0f) << n;

    std::vector<float> acc(n, 0.25f);
    maxMagnitudeInto(x.data(), acc.data(), n);
    for (std::size_t i = 0; i < n; ++i) {
      if (std::isnan(x[i])) {
        EXPECT_EQ(acc[i], 0.25f) << i;
      } else {
        EXPECT_EQ(acc[i], std::max(0.25f, std::fabs(x[i]))) << i;
      }
    }
  }
}

TEST(VectorOps, CorrelateMatchesPlainLoopForEveryKernelLength) {
  for (std::size_t taps : {1, 2, 12, 32, 33, 70}) {
    for (std::size_t count : {1, 5, 16, 17, 100, 16384}) {
      const std::vector<float> x = noise(count + taps - 1, unsigned(taps * 31 + count));
      const std::vector<float> h = noise(taps, unsigned(taps));
      std::vector<float> y(count);
      correlate(x.data(), count, h.data(), taps, y.data());
      for (std::size_t n = 0; n < count; ++n) {
        double sum = 0;
        for (std::size_t p = 0; p < taps; ++p) sum += double(x[n + p]) * h[p];
        ASSERT_NEAR(y[n], sum, 1e-5) << "taps " << taps << " count " << count << " n " << n;
      }
    }
  }
}

TEST(VectorOps, CorrelateGivesTheSameOutputsWhereverACallStarts) {
  const std::size_t taps = 12, count = 1000;
  const std::vector<float> x = noise(count + taps - 1, 4);
  const std::vector<float> h = noise(taps, 5);
  std::vector<float> whole(count);
  correlate(x.data(), count, h.data(), taps, whole.data());
  for (std::size_t start : {1, 7, 13, 500, 999}) {
    std::vector<float> part(count - start);
    correlate(x.data() + start, count - start, h.data(), taps, part.data());
    for (std::size_t n = 0; n < part.size(); ++n) ASSERT_EQ(part[n], whole[start + n]);
  }
}

TEST(VectorOps, SlidingMaximumMatchesPlainLoop) {
  for (std::size_t window : {1, 2, 3, 5, 242}) {
    for (std::size_t count : {1, 2, 241, 242, 243, 1000}) {
      const std::vector<float> x = noise(count + window - 1, unsigned(window + count));
      std::vector<float> y(count);
      slidingMaximum(x.data(), count, window, y.data());
      for (std::size_t k = 0; k < count; ++k) {
        const float expected = *std::max_element(x.begin() + long(k), x.begin() + long(k + window));
        ASSERT_EQ(y[k], expected) << "window " << window << " count " << count << " k " << k;
      }
    }
  }
}

TEST(VectorOps, ProductsMatchPlainLoopsAlsoInPlace) {
  const std::vector<float> a = noise(37, 1), b = noise(37, 2);
  std::vector<float> y(37);
  multiply(a.data(), b.data(), y.data(), 37);
  for (std::size_t i = 0; i < 37; ++i) EXPECT_EQ(y[i], a[i] * b[i]);
  std::vector<float> z = a;
  multiply(z.data(), 0.5f, z.data(), 37);
  for (std::size_t i = 0; i < 37; ++i) EXPECT_EQ(z[i], a[i] * 0.5f);
}

TEST(VectorOps, NaturalLogsAreTheLibraryLogarithmWithinOneUnitInTheLastPlace) {
  // Energies over the range a power spectrum spans, ones, powers of two and
  // the floors the front ends use; in place and out of place, every length.
  std::vector<float> x;
  std::mt19937 random(5);
  std::uniform_real_distribution<float> exponent(-37, 37);
  for (int i = 0; i < 4000; ++i) x.push_back(std::pow(10.0f, exponent(random)));
  for (float v : {1.0f, 2.0f, 0.5f, 1e-10f, 5.9604645e-8f, 1.17549435e-38f, 3.40282347e+38f, 0.99999994f, 1.0000001f}) {
    x.push_back(v);
  }
  for (std::size_t n : lengths) {
    const std::size_t count = std::min(n, x.size());
    std::vector<float> out(count, -7), inPlace(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(count));
    naturalLogs(x.data(), out.data(), count);
    naturalLogs(inPlace.data(), inPlace.data(), count);
    for (std::size_t i = 0; i < count; ++i) {
      const float want = std::log(x[i]);
      ASSERT_LE(std::abs(out[i] - want), std::abs(std::nextafter(want, 2 * want) - want)) << x[i];
      ASSERT_EQ(inPlace[i], out[i]);
    }
  }
  std::vector<float> all(x.size());
  naturalLogs(x.data(), all.data(), x.size());
  for (std::size_t i = x.size() - 9; i < x.size(); ++i) EXPECT_EQ(all[i], std::log(x[i])) << x[i];
}

TEST(VectorOps, NaturalLogsOfSpecialValuesAreTheLibrarys) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float infinity = std::numeric_limits<float>::infinity();
  // Nine values, so the last goes through the tail as well.
  const std::vector<float> x = {0.0f, -0.0f, -1.0f, infinity, nan, 1e-45f, 1e-40f, 1.0f, 0.0f};
  std::vector<float> out(x.size()), inPlace = x;
  naturalLogs(x.data(), out.data(), x.size());
  naturalLogs(inPlace.data(), inPlace.data(), inPlace.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const float want = std::log(x[i]);
    for (const auto& got : {out, inPlace}) {
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got[i])) << i;
      } else {
        EXPECT_EQ(got[i], want) << i;
      }
    }
  }
}

}  // namespace
}  // namespace platform::dsp

TEST(VectorOps, SquaredMagnitudesArePowerSpectra) {
  const std::vector<std::complex<float>> bins = {{3, 4}, {0, -2}, {1, 1}, {-0.5f, 0}};
  std::vector<float> power(4, -1);
  platform::dsp::squaredMagnitudes(bins.data(), power.data(), 3);
  EXPECT_EQ(power, (std::vector<float>{25, 4, 2, -1}));
}
