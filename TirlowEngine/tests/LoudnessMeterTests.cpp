#include "TirlowEngine/SoundChain/LoudnessMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "TirlowEngine/tests/SignalFixtures.h"

namespace tirlow {
namespace {

using testing::Channels;
using testing::sine;

double measure(const Channels& channels, double rate, std::size_t blockFrames = 0) {
  LoudnessMeter meter(std::int64_t(channels.size()), rate);
  const std::size_t frames = channels[0].size();
  if (blockFrames == 0) blockFrames = frames;
  for (std::size_t at = 0; at < frames; at += blockFrames) {
    Channels block;
    for (const auto& c : channels) {
      block.emplace_back(c.begin() + long(at), c.begin() + long(std::min(frames, at + blockFrames)));
    }
    meter.add(block);
  }
  return meter.integratedLoudness();
}

TEST(LoudnessMeterKWeighting, ReproducesTheTabledCoefficientsAt48kHz) {
  const auto c = LoudnessMeter::kWeighting(48000);
  const double tabled[10] = {1.53512485958697,  -2.69169618940638, 1.19839281085285, -1.69065929318241,
                             0.73248077421585,  1.0,               -2.0,             1.0,
                             -1.99004745483398, 0.99007225036621};
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(c[std::size_t(i)], tabled[i], 1e-10) << i;
}

TEST(LoudnessMeter, FullScale997HzSineReadsMinus3Point01) {
  for (double rate : {44100.0, 48000.0}) {
    EXPECT_NEAR(measure({sine(997, 1, 5, rate)}, rate), -3.01, 0.01) << rate;
  }
}

TEST(LoudnessMeter, NothingMeasurableGivesMinusInfinity) {
  const double rate = 48000;
  const double minusInf = -std::numeric_limits<double>::infinity();
  // Under 400 ms: fewer than four complete steps.
  EXPECT_EQ(measure({sine(997, 0.5, 0.399, rate)}, rate), minusInf);
  EXPECT_TRUE(std::isfinite(measure({sine(997, 0.5, 0.4, rate)}, rate)));
  // Digital silence.
  EXPECT_EQ(measure({std::vector<float>(std::size_t(rate * 3), 0.0f)}, rate), minusInf);
  // A tone at about −80 LUFS lies wholly below the absolute gate.
  EXPECT_EQ(measure({sine(997, std::pow(10, -77.0 / 20), 3, rate)}, rate), minusInf);
  // Nothing added at all.
  EXPECT_EQ(LoudnessMeter(2, rate).integratedLoudness(), minusInf);
}

TEST(LoudnessMeter, RelativeGateLeavesQuietPassagesOut) {
  // 10 s at −20 LUFS then 10 s at −45 LUFS: the quiet half falls below the
  // relative gate, so the result is the loud half's loudness (lowered a
  // little by the three blocks that straddle the change); ungated, the
  // mean would lie near −23 LUFS.
  const double rate = 48000;
  std::vector<float> x = sine(997, std::pow(10, (-20 + 3.01) / 20), 10, rate);
  const auto quiet = sine(997, std::pow(10, (-45 + 3.01) / 20), 10, rate);
  x.insert(x.end(), quiet.begin(), quiet.end());
  EXPECT_NEAR(measure({x}, rate), -20, 0.1);
}

TEST(LoudnessMeter, BlockSizeDoesNotChangeTheResult) {
  const double rate = 48000;
  const Channels x = {testing::noise(100000, 0.2, 1), testing::noise(100000, 0.05, 2)};
  const double whole = measure(x, rate);
  for (std::size_t block : {1000, 4800, 4801, 32768, 40000}) {
    EXPECT_NEAR(measure(x, rate, block), whole, 1e-9) << block;
  }
}

TEST(LoudnessMeter, UnfinishedStepDoesNotCount) {
  const double rate = 44100;
  LoudnessMeter meter(1, rate);
  EXPECT_EQ(meter.stepFrames(), 4410);
  meter.add({sine(997, 0.1, 1, rate)});  // exactly ten steps
  const double before = meter.integratedLoudness();
  ASSERT_EQ(meter.stepEnergies().size(), 10u);
  // 4409 loud frames do not complete the eleventh step.
  meter.add({std::vector<float>(4409, 1.0f)});
  EXPECT_EQ(meter.stepEnergies().size(), 10u);
  EXPECT_EQ(meter.integratedLoudness(), before);
  meter.add({std::vector<float>(1, 1.0f)});
  EXPECT_EQ(meter.stepEnergies().size(), 11u);
  EXPECT_GT(meter.integratedLoudness(), before);
}

TEST(LoudnessMeter, CopyMeasuresOnByItself) {
  const double rate = 48000;
  LoudnessMeter meter(1, rate);
  meter.add({sine(997, 0.1, 1, rate)});
  LoudnessMeter copy = meter;
  copy.add({sine(997, 0.9, 1, rate)});
  meter.add({sine(997, 0.1, 1, rate)});
  EXPECT_NEAR(meter.integratedLoudness(), measure({sine(997, 0.1, 2, rate)}, rate), 1e-6);
  EXPECT_GT(copy.integratedLoudness(), meter.integratedLoudness() + 5);
}

TEST(LoudnessMeterDeathTest, RefusesMisuse) {
  EXPECT_DEATH(LoudnessMeter(1, 7999), "8000");
  EXPECT_DEATH(LoudnessMeter(0, 48000), "channel");
  LoudnessMeter meter(2, 48000);
  EXPECT_DEATH(meter.add({std::vector<float>(10), std::vector<float>(9)}), "same length");
  EXPECT_DEATH(meter.add({std::vector<float>(10)}), "channel count");
  EXPECT_DEATH(meter.add({}), "channel count");
}

// EBU Tech 3341 minimum requirements, with the tones made by sox.
struct Tech3341Case {
  const char* name;
  std::vector<std::pair<double, double>> segments;  // (seconds, dBFS) of a 1 kHz stereo sine
  double expected;
};

class LoudnessMeterTech3341 : public ::testing::TestWithParam<Tech3341Case> {};

TEST_P(LoudnessMeterTech3341, MeasuresWithinATenthOfALoudnessUnit) {
  const double rate = 48000;
  testing::ToolFolder tools;
  LoudnessMeter meter(2, rate);
  for (const auto& [seconds, dbfs] : GetParam().segments) {
    meter.add(tools.sox("synth " + std::to_string(seconds) + " sine 1000 vol " + std::to_string(dbfs) + "dB",
                        rate, 2));
  }
  EXPECT_NEAR(meter.integratedLoudness(), GetParam().expected, 0.1);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, LoudnessMeterTech3341,
    ::testing::Values(Tech3341Case{"test1", {{20, -23}}, -23},
                      Tech3341Case{"test2", {{20, -33}}, -33},
                      Tech3341Case{"test3", {{10, -36}, {60, -23}, {10, -36}}, -23},
                      Tech3341Case{"test4", {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}, -23},
                      Tech3341Case{"test5", {{20, -26}, {20.1, -20}, {20, -26}}, -23}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tirlow
