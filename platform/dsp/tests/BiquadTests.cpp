#include "platform/dsp/Filter/Biquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "platform/dsp/Simd/CpuFeatures.h"
#include "platform/dsp/Simd/Kernels.h"

namespace platform::dsp {
namespace {

// Direct form I, section after section over the whole signal: the
// textbook recursion the cascade must reproduce.
std::vector<double> referenceFilter(const std::vector<BiquadCoefficients>& sections,
                                    std::vector<double> x) {
  for (const auto& s : sections) {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (double& v : x) {
      const double y = s.b0 * v + s.b1 * x1 + s.b2 * x2 - s.a1 * y1 - s.a2 * y2;
      x2 = x1, x1 = v, y2 = y1, y1 = y;
      v = y;
    }
  }
  return x;
}

// A stable section from poles of radius r at angle w and arbitrary zeros.
BiquadCoefficients section(double r, double w, double b0, double b1, double b2) {
  return {b0, b1, b2, -2 * r * std::cos(w), r * r};
}

std::vector<double> noise(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> normal(0, 0.3);
  std::vector<double> x(n);
  for (double& v : x) v = normal(random);
  return x;
}

double maxError(const std::vector<double>& a, const std::vector<double>& b) {
  double worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
  return worst;
}

struct CascadeCase {
  const char* name;
  std::vector<BiquadCoefficients> sections;
};

class BiquadCascadeMatchesRecursion : public ::testing::TestWithParam<CascadeCase> {};

TEST_P(BiquadCascadeMatchesRecursion, InOneCallInPiecesAndInPlace) {
  const auto& sections = GetParam().sections;
  const std::vector<double> x = noise(10007, 3);
  const std::vector<double> expected = referenceFilter(sections, x);

  BiquadCascade whole(sections);
  std::vector<double> y(x.size());
  whole.process(x.data(), y.data(), x.size());
  EXPECT_LT(maxError(y, expected), 1e-11);

  // Odd piece lengths cross the kernel's blocks at every offset.
  BiquadCascade pieces(sections);
  std::vector<double> z = x;
  std::size_t at = 0;
  for (std::size_t length = 1; at < z.size(); length = length % 23 + 1) {
    const std::size_t n = std::min(length, z.size() - at);
    pieces.process(z.data() + at, z.data() + at, n);  // in place
    at += n;
  }
  EXPECT_LT(maxError(z, expected), 1e-11);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, BiquadCascadeMatchesRecursion,
    ::testing::Values(
        CascadeCase{"one", {section(0.9, 0.3, 0.5, -0.2, 0.1)}},
        CascadeCase{"two", {section(0.85, 0.2, 1.5, -2.7, 1.2), section(0.995, 0.002, 1, -2, 1)}},
        CascadeCase{"three",
                    {section(0.7, 1.0, 1, 0, 0), section(0.5, 2.0, 0.3, 0.3, 0.3),
                     section(0.99, 0.05, 1, -1.9, 0.95)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BiquadCascade, CopyFiltersOnByItselfAndResetReturnsToSilence) {
  const std::vector<BiquadCoefficients> sections = {section(0.85, 0.2, 1.5, -2.7, 1.2),
                                                    section(0.995, 0.002, 1, -2, 1)};
  const std::vector<double> x = noise(4000, 5);
  const std::vector<double> expected = referenceFilter(sections, x);

  BiquadCascade original(sections);
  std::vector<double> y(x.size());
  original.process(x.data(), y.data(), 2000);
  BiquadCascade copy = original;
  copy.process(x.data() + 2000, y.data() + 2000, 2000);
  EXPECT_LT(maxError(y, expected), 1e-11);

  // The original did not see what the copy filtered.
  std::vector<double> again(2000);
  original.process(x.data() + 2000, again.data(), 2000);
  for (std::size_t i = 0; i < 2000; ++i) EXPECT_NEAR(again[i], expected[2000 + i], 1e-11);

  original.reset();
  original.process(x.data(), again.data(), 2000);
  for (std::size_t i = 0; i < 2000; ++i) EXPECT_NEAR(again[i], expected[i], 1e-11);
}

TEST(BiquadCascade, DecaysToExactZeroOnSilence) {
  // Flushing denormals keeps a decaying filter fast and ends at zero.
  BiquadCascade cascade({section(0.99, 0.001, 1, -2, 1)});
  std::vector<double> x(200000, 0.0);
  x[0] = 1;
  cascade.process(x.data(), x.data(), x.size());
  EXPECT_EQ(x.back(), 0.0);
}

TEST(BiquadCascadeDeathTest, RefusesNonFiniteCoefficientsAndNoSections) {
  EXPECT_DEATH(BiquadCascade({{1, 0, 0, NAN, 0}}), "finite");
  EXPECT_DEATH(BiquadCascade(std::vector<BiquadCoefficients>{}), "section");
}

TEST(BiquadBlockKernel, MatchesRecursionWhereAvailable) {
  if (!hasAvx2Fma()) {
    // Only the portable recursion runs on this processor; the cases above
    // have checked it.
    EXPECT_FALSE(hasAvx2Fma());
    return;
  }
  const std::vector<BiquadCoefficients> sections = {section(0.85, 0.2, 1.5, -2.7, 1.2),
                                                    section(0.995, 0.002, 1, -2, 1)};
  const std::vector<double> x = noise(8 * 500, 9);
  const std::vector<double> expected = referenceFilter(sections, x);
  BiquadCascade cascade(sections);  // only to build the block form the same way
  std::vector<double> y(x.size());
  cascade.process(x.data(), y.data(), x.size());
  EXPECT_LT(maxError(y, expected), 1e-11);
}

}  // namespace
}  // namespace platform::dsp
