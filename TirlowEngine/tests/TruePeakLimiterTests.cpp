#include "TirlowEngine/SoundChain/TruePeakLimiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "TirlowEngine/SoundChain/TruePeak.h"
#include "TirlowEngine/tests/SignalFixtures.h"

namespace tirlow {
namespace {

using testing::Channels;

Channels runInBlocks(TruePeakLimiter& limiter, Channels x, std::size_t block) {
  const std::size_t frames = x[0].size();
  for (std::size_t at = 0; at < frames; at += block) {
    Channels piece;
    for (const auto& c : x) piece.emplace_back(c.begin() + long(at), c.begin() + long(std::min(frames, at + block)));
    limiter.process(piece);
    for (std::size_t c = 0; c < x.size(); ++c) std::copy(piece[c].begin(), piece[c].end(), x[c].begin() + long(at));
  }
  return x;
}

TEST(TruePeakLimiter, TimingDependsOnTheRate) {
  struct Case {
    double rate;
    std::int64_t attack, reach, latency, history;
    std::size_t interpolators;
  };
  const Case cases[] = {{48000, 240, 16, 256, 256, 2},
                        {44100, 221, 16, 237, 237, 2},
                        {96000, 480, 16, 496, 496, 2},
                        {192000, 960, 0, 960, 960, 0},
                        {8000, 40, 16, 56, 56, 2}};
  for (const auto& c : cases) {
    TruePeakLimiter limiter(2, -1.5, c.rate);
    EXPECT_EQ(limiter.attackFrames(), c.attack) << c.rate;
    EXPECT_EQ(limiter.reach(), c.reach) << c.rate;
    EXPECT_EQ(limiter.latencyFrames(), c.latency) << c.rate;
    EXPECT_EQ(limiter.historyFrames(), c.history) << c.rate;
    EXPECT_EQ(limiter.interpolators().size(), c.interpolators) << c.rate;
  }
  EXPECT_NEAR(TruePeakLimiter(1, -1.5, 48000).aim(), std::pow(10, 1.6 / 20), 1e-6);
}

TEST(TruePeakLimiter, QuietStreamPassesUnchangedButDelayed) {
  const double rate = 48000;
  TruePeakLimiter limiter(2, -1.5, rate);
  const std::size_t L = std::size_t(limiter.latencyFrames());
  // True peak about −6 dBTP: well under the aimed −1.6 dBTP.
  const Channels x = {testing::sine(3000, 0.5, 1, rate), testing::noise(48000, 0.05, 3)};
  const Channels y = runInBlocks(limiter, x, 7000);
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t i = 0; i < L; ++i) ASSERT_EQ(y[c][i], 0.0f);
    for (std::size_t i = L; i < x[c].size(); ++i) ASSERT_EQ(y[c][i], x[c][i - L]) << i;
  }
}

TEST(TruePeakLimiter, SingleFullScaleSampleComesOutAtTheAimedLevel) {
  const double rate = 48000;
  TruePeakLimiter limiter(1, -1.5, rate);
  const std::size_t L = std::size_t(limiter.latencyFrames());
  const std::size_t at = 5000;
  Channels x = {std::vector<float>(20000, 0.0f)};
  x[0][at] = 1;
  // A constant companion channel shows the gain itself.
  TruePeakLimiter stereo(2, -1.5, rate);
  Channels pair = {x[0], std::vector<float>(20000, 0.01f)};
  stereo.process(pair);
  limiter.process(x);

  EXPECT_NEAR(x[0][at + L], std::pow(10, -1.6 / 20), 1e-4);
  EXPECT_EQ(pair[0][at + L], x[0][at + L]);
  const auto gainAt = [&](std::size_t input) { return pair[1][input + L] / 0.01f; };
  // Full gain before the ramp, a straight ramp over the 241 frames that end
  // at the peak (the interpolated values beside the peak begin theirs a
  // frame or two earlier, with smaller cuts), then a release towards 1.
  const double low = gainAt(at);
  EXPECT_NEAR(low, std::pow(10, -1.6 / 20), 1e-4);
  EXPECT_EQ(gainAt(at - 250), 1.0f);
  EXPECT_NEAR(gainAt(at - 241), 1.0, 1e-3);
  for (std::size_t k = 1; k < 240; ++k) {
    const double expected = 1 - (1 - low) * double(k) / 241;
    EXPECT_NEAR(gainAt(at - 240 + k), expected, 2e-3) << k;
  }
  EXPECT_LT(gainAt(at + 1000), gainAt(at + 5000));
  EXPECT_LT(gainAt(at + 5000), 1.0f);
  EXPECT_GT(gainAt(at + 5000), low);
  EXPECT_NEAR(gainAt(at + 14000), 1.0, 1e-3);
}

TEST(TruePeakLimiter, OneGainForAllChannels) {
  const double rate = 48000;
  TruePeakLimiter limiter(2, -1, rate);
  Channels x = {testing::noise(30000, 0.6, 4), testing::sine(440, 0.05, 30000 / rate, rate)};
  const Channels in = x;
  limiter.process(x);
  const std::size_t L = std::size_t(limiter.latencyFrames());
  bool reduced = false;
  for (std::size_t i = L; i < 30000; ++i) {
    if (std::fabs(in[0][i - L]) < 1e-3f || std::fabs(in[1][i - L]) < 1e-3f) continue;
    const float g0 = x[0][i] / in[0][i - L];
    const float g1 = x[1][i] / in[1][i - L];
    ASSERT_NEAR(g0, g1, 1e-5f) << i;
    reduced = reduced || g0 < 0.99f;
  }
  EXPECT_TRUE(reduced);
}

TEST(TruePeakLimiter, KeepsLoudSignalsUnderTheCeiling) {
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    TruePeakLimiter limiter(2, -1.5, rate);
    Channels x = {testing::noise(std::size_t(rate), 0.9, 5), testing::sine(5000, 1.4, 1, rate, 0.3)};
    limiter.process(x);
    const auto tail = limiter.flush();
    for (std::size_t c = 0; c < 2; ++c) x[c].insert(x[c].end(), tail[c].begin(), tail[c].end());
    EXPECT_LE(TruePeak::measure(x, rate), -1.5) << rate;
  }
}

TEST(TruePeakLimiter, BlockSizeDoesNotChangeTheOutput) {
  const double rate = 48000;
  const Channels x = {testing::noise(100000, 0.8, 6), testing::noise(100000, 0.3, 7)};
  TruePeakLimiter a(2, -1.5, rate), b(2, -1.5, rate), c(2, -1.5, rate);
  const Channels whole = runInBlocks(a, x, 100000);
  EXPECT_EQ(runInBlocks(b, x, 1000), whole);
  EXPECT_EQ(runInBlocks(c, x, 333), whole);
}

TEST(TruePeakLimiter, FlushReturnsTheDelayedEndAndStartsAfresh) {
  const double rate = 48000;
  const Channels x = {testing::noise(10000, 0.8, 8)};
  TruePeakLimiter reference(1, -1.5, rate);
  const std::size_t L = std::size_t(reference.latencyFrames());
  Channels padded = {x[0]};
  padded[0].insert(padded[0].end(), L, 0.0f);
  reference.process(padded);

  TruePeakLimiter limiter(1, -1.5, rate);
  Channels y = x;
  limiter.process(y);
  const auto end = limiter.flush();
  ASSERT_EQ(end.size(), 1u);
  ASSERT_EQ(end[0].size(), L);
  for (std::size_t i = 0; i < L; ++i) EXPECT_EQ(end[0][i], padded[0][x[0].size() + i]);

  // A second stream behaves as on a new limiter.
  Channels again = x;
  limiter.process(again);
  TruePeakLimiter fresh(1, -1.5, rate);
  Channels first = x;
  fresh.process(first);
  EXPECT_EQ(again, first);
  for (std::size_t i = 0; i < L; ++i) EXPECT_EQ(again[0][i], 0.0f);
}

TEST(TruePeakLimiter, SampleRateOf192kHzLimitsSamplePeaksOnly) {
  TruePeakLimiter limiter(1, -6, 192000);
  Channels x = {testing::noise(50000, 0.8, 9)};
  limiter.process(x);
  const float aimed = float(std::pow(10, -6.1 / 20));
  for (float v : x[0]) ASSERT_LE(std::fabs(v), aimed * 1.0001f);
}

TEST(TruePeakLimiterDeathTest, RefusesMisuse) {
  EXPECT_DEATH(TruePeakLimiter(1, INFINITY, 48000), "finite");
  EXPECT_DEATH(TruePeakLimiter(1, -1, 4000), "8000");
  EXPECT_DEATH(TruePeakLimiter(0, -1, 48000), "channel");
  TruePeakLimiter limiter(2, -1, 48000);
  Channels wrong = {std::vector<float>(10)};
  EXPECT_DEATH(limiter.process(wrong), "channel count");
  Channels uneven = {std::vector<float>(10), std::vector<float>(11)};
  EXPECT_DEATH(limiter.process(uneven), "same length");
}

}  // namespace
}  // namespace tirlow
