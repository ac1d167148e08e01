#include "TirlowEngine/SoundChain/TruePeak.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "TirlowEngine/tests/SignalFixtures.h"

namespace tirlow {
namespace {

constexpr double minusInf = -std::numeric_limits<double>::infinity();

TEST(TruePeakKernels, Bs1770SetIsOneLinearPhaseFilterThatPassesAConstant) {
  const auto& k = TruePeak::bs1770Kernels();
  ASSERT_EQ(k.size(), 4u);
  float largest = 0;
  double total = 0;
  for (std::size_t phase = 0; phase < 4; ++phase) {
    ASSERT_EQ(k[phase].size(), 12u);
    // The 48-tap filter is symmetric: phase 3 mirrors phase 0, 2 mirrors 1.
    for (std::size_t p = 0; p < 12; ++p) EXPECT_EQ(k[phase][p], k[3 - phase][11 - p]);
    for (float tap : k[phase]) largest = std::max(largest, std::fabs(tap)), total += tap;
  }
  EXPECT_FLOAT_EQ(largest, 0.9721679688f);
  EXPECT_NEAR(total / 4, 1.0, 0.02);  // each phase is an interpolator of gain about 1
}

TEST(TruePeakKernels, HalfSampleKernelIsASymmetricWindowedSinc) {
  const auto h = TruePeak::halfSampleKernel();
  ASSERT_EQ(h.size(), 12u);
  for (std::size_t p = 0; p < 12; ++p) EXPECT_FLOAT_EQ(h[p], h[11 - p]);
  EXPECT_NEAR(std::accumulate(h.begin(), h.end(), 0.0), 1.0, 1e-6);
  EXPECT_NEAR(*std::max_element(h.begin(), h.end()), 0.6294, 0.0005);
  // A phase at a whole-sample position is the sample itself.
  const auto identity = TruePeak::windowedSincPhase(2, 12, 4.5, 0);
  for (std::size_t p = 0; p < 12; ++p) EXPECT_NEAR(identity[p], p == 5 ? 1.0f : 0.0f, 1e-7);
}

TEST(TruePeak, ImpulseMeasuresExactlyZeroDBTPAtEveryRate) {
  for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
    std::vector<float> x(200, 0.0f);
    x[100] = 1;
    EXPECT_EQ(TruePeak::measure({x}, rate), 0.0) << rate;
    TruePeakMeter meter(1, rate);
    meter.add({x});
    EXPECT_EQ(meter.dbtp, 0.0) << rate;
  }
}

TEST(TruePeak, SilenceAndNoSamplesMeasureMinusInfinity) {
  EXPECT_EQ(TruePeak::measure({std::vector<float>(1000, 0.0f)}, 48000), minusInf);
  EXPECT_EQ(TruePeak::measure({}, 48000), minusInf);
  EXPECT_EQ(TruePeak::measure({{}, {}}, 48000), minusInf);
  TruePeakMeter meter(2, 48000);
  meter.add({std::vector<float>(500, 0.0f), std::vector<float>(500, 0.0f)});
  EXPECT_EQ(meter.dbtp, minusInf);
}

TEST(TruePeak, QuarterRateSineBetweenItsSamplesIsFoundAboveThem) {
  // Samples at ±0.7071 (−3.01 dBFS), yet the wave itself reaches 1.
  const auto x = testing::sine(12000, 1, 0.1, 48000, std::numbers::pi / 4);
  EXPECT_NEAR(20 * std::log10(*std::max_element(x.begin(), x.end())), -3.01, 0.01);
  EXPECT_NEAR(TruePeak::measure({x}, 48000), 0.04, 0.03);
}

TEST(TruePeak, ShortBuffersAreMeasuredByTheirSamples) {
  // Samples at ±0.7071 of a wave that reaches 1 between them.
  auto x = testing::sine(12000, 1, 11 / 48000.0, 48000, std::numbers::pi / 4);
  ASSERT_EQ(x.size(), 11u);
  const float samplePeak = *std::max_element(x.begin(), x.end());
  EXPECT_DOUBLE_EQ(TruePeak::measure({x}, 48000), 20 * std::log10(double(samplePeak)));
  x = testing::sine(12000, 1, 13 / 48000.0, 48000, std::numbers::pi / 4);
  EXPECT_GT(TruePeak::measure({x}, 48000), 20 * std::log10(double(samplePeak)) + 2.5);
}

TEST(TruePeak, BuffersAreSeparateSignals) {
  // Two halves of a peak are no peak.
  std::vector<float> a(20, 0.0f), b(20, 0.0f);
  a.back() = 0.5f;
  b.front() = 0.5f;
  std::vector<float> joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  EXPECT_LT(TruePeak::measure({a, b}, 48000), TruePeak::measure({joined}, 48000));
}

TEST(TruePeakMeter, BlockBoundariesDoNotChangeThePeak) {
  for (double rate : {44100.0, 96000.0, 192000.0}) {
    const auto x = testing::noise(20000, 0.3, unsigned(rate));
    const double whole = TruePeak::measure({x}, rate);
    for (std::size_t block : {1, 5, 11, 12, 13, 1000, 16395}) {
      TruePeakMeter meter(1, rate);
      for (std::size_t at = 0; at < x.size(); at += block) {
        meter.add({std::vector<float>(x.begin() + long(at), x.begin() + long(std::min(x.size(), at + block)))});
      }
      EXPECT_EQ(meter.dbtp, whole) << rate << " " << block;
    }
  }
}

TEST(TruePeakMeter, FindsAPeakThatStraddlesTwoBlocks) {
  const auto x = testing::sine(12000, 1, 0.01, 48000, std::numbers::pi / 4);
  const double whole = TruePeak::measure({x}, 48000);
  for (std::size_t cut = 1; cut < 20; ++cut) {
    TruePeakMeter meter(1, 48000);
    meter.add({std::vector<float>(x.begin(), x.begin() + long(cut))});
    meter.add({std::vector<float>(x.begin() + long(cut), x.begin() + 40)});
    EXPECT_EQ(meter.dbtp, TruePeak::measure({std::vector<float>(x.begin(), x.begin() + 40)}, 48000)) << cut;
  }
  EXPECT_GT(whole, 0);
}

TEST(TruePeakMeter, ChannelsMayDifferInLengthAndBeFewer) {
  TruePeakMeter meter(2, 48000);
  meter.add({std::vector<float>(100, 0.25f), std::vector<float>(10, 0.5f)});
  EXPECT_DOUBLE_EQ(meter.dbtp, 20 * std::log10(0.5));
  meter.add({std::vector<float>(50, 0.25f)});  // fewer channels than the meter
  EXPECT_DOUBLE_EQ(meter.dbtp, 20 * std::log10(0.5));
  EXPECT_EQ(meter.tails[0].size(), 11u);
  EXPECT_EQ(meter.tails[1].size(), 10u);
}

TEST(TruePeakMeterDeathTest, RefusesMoreChannelsThanItWasMadeFor) {
  TruePeakMeter meter(1, 48000);
  EXPECT_DEATH(meter.add({std::vector<float>(10), std::vector<float>(10)}), "more channels");
}

}  // namespace
}  // namespace tirlow
