#include "TirlowEngine/SoundChain/LevelPlan.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tirlow {
namespace {

GainCurve curveOf(std::initializer_list<std::pair<double, float>> points) {
  GainCurve curve;
  for (const auto& [t, g] : points) {
    curve.times.push_back(t);
    curve.gains.push_back(g);
  }
  return curve;
}

TEST(GainCurve, ReadsFlatOutsideItsPointsAndLinearBetween) {
  const GainCurve one = curveOf({{2.0, -6}});
  for (double t : {0.0, 2.0, 100.0}) EXPECT_EQ(one.gain(t), -6) << t;
  const GainCurve two = curveOf({{1, 0}, {2, -6}});
  EXPECT_EQ(two.gain(1), 0.0f);
  EXPECT_FLOAT_EQ(two.gain(1.5), -3);
  EXPECT_EQ(two.gain(0.2), 0.0f);
  EXPECT_EQ(two.gain(7), -6.0f);
  EXPECT_EQ(GainCurve{}.gain(3), 0.0f);
}

TEST(GainCurve, AppendKeepsOnlyTheEndsOfAFlatRun) {
  GainCurve curve;
  curve.append(0, 3);
  curve.append(1, 3);
  curve.append(2, 3);
  EXPECT_EQ(curve, curveOf({{0, 3}, {2, 3}}));
  curve.append(2, 3);
  EXPECT_EQ(curve, curveOf({{0, 3}, {2, 3}}));
  curve.append(2, 5);  // a jump at 2 s
  EXPECT_EQ(curve, curveOf({{0, 3}, {2, 3}, {2, 5}}));
  EXPECT_EQ(curve.gain(1.999), 3.0f);
  EXPECT_EQ(curve.gain(2), 5.0f);
}

TEST(LevelPlan, ApplyPlacesEverySampleInSourceTime) {
  LevelPlan plan;
  plan.curves = {curveOf({{1, 0}, {2, -6}})};
  AudioBlock block(48000, {std::vector<float>(30000, 1.0f), std::vector<float>(30000, 0.5f)});
  plan.apply(block, 0, 48000);
  EXPECT_EQ(block.channels[0][0], 1.0f);  // exactly 0 dB at 1 s
  EXPECT_NEAR(block.channels[0][24000], 0.708, 0.001);
  EXPECT_NEAR(block.channels[1][24000], 0.354, 0.001);
  // Every sample equals the curve read at its time.
  for (std::size_t k = 0; k < 30000; k += 997) {
    const float g = plan.gain(0, (48000.0 + double(k)) / 48000);
    EXPECT_FLOAT_EQ(block.channels[0][k], std::pow(10.0f, g / 20)) << k;
  }
}

TEST(LevelPlan, ApplyHandlesJumpsAndFlatStretchesAroundTheBlock) {
  LevelPlan plan;
  plan.curves = {curveOf({{0.5, -6}, {1.0, -6}, {1.0, 6}, {1.5, 0}})};
  const double rate = 100;
  AudioBlock block(0, {std::vector<float>(200, 1.0f)});
  plan.apply(block, 0, rate);
  for (std::size_t k = 0; k < 200; ++k) {
    const float expected = std::exp(plan.gain(0, double(k) / rate) * float(std::log(10.0) / 20));
    EXPECT_FLOAT_EQ(block.channels[0][k], expected) << k;
  }
  EXPECT_FLOAT_EQ(block.channels[0][99], std::pow(10.0f, -6.0f / 20));
  EXPECT_FLOAT_EQ(block.channels[0][100], std::pow(10.0f, 6.0f / 20));
  EXPECT_EQ(block.channels[0][199], 1.0f);
}

TEST(LevelPlan, BlocksWithoutACurvePassUnchanged) {
  const AudioBlock original(10, {std::vector<float>(50, 0.25f)});
  LevelPlan plan;
  plan.curves = {curveOf({{0, -6}}), GainCurve{}};
  const auto unchanged = [&](const LevelPlan& p, std::int64_t track, double rate) {
    AudioBlock block = original;
    p.apply(block, track, rate);
    return block == original;
  };
  EXPECT_TRUE(unchanged(LevelPlan::none(), 0, 48000));
  EXPECT_TRUE(unchanged(plan, 2, 48000));
  EXPECT_TRUE(unchanged(plan, -1, 48000));
  EXPECT_TRUE(unchanged(plan, 1, 48000));  // an empty curve
  EXPECT_TRUE(unchanged(plan, 0, 0));
  EXPECT_FALSE(unchanged(plan, 0, 48000));
  EXPECT_EQ(plan.gain(5, 1), 0.0f);
  EXPECT_TRUE(LevelPlan::none().curves.empty() && !LevelPlan::none().targetLoudness);
}

}  // namespace
}  // namespace tirlow
