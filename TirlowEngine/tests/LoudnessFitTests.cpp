#include "TirlowEngine/SoundChain/LoudnessFit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "TirlowEngine/tests/SignalFixtures.h"

namespace tirlow {
namespace {

using Outcome = LoudnessFit::Outcome;
constexpr double inf = std::numeric_limits<double>::infinity();

// The export's own settings: aim 0.25 LU, three passes.
GainSearch exportSearch(double target, double plainLoudness, double extraMakeUp = 0) {
  GainSearch search;
  search.target = target;
  search.measurable = std::isfinite(plainLoudness);
  search.plain = search.measurable ? target - plainLoudness : 0;
  search.aim = 0.25;
  search.maximumPasses = 3;
  search.extraMakeUpDB = extraMakeUp;
  return search;
}

TEST(GainSearch, StartsAtThePlainGain) {
  EXPECT_EQ(exportSearch(-16, -20).nextGain(), 4.0);
  EXPECT_EQ(exportSearch(-16, inf).nextGain(), std::nullopt);
}

TEST(GainSearch, StepsBySecantAndStopsAtTheCap) {
  GainSearch search = exportSearch(-16, -20);
  search.maximumPasses = 4;
  search.aim = 0.1;
  search.points = {{4, -16.8}};
  EXPECT_NEAR(*search.nextGain(), 4.8, 1e-12);
  search.points.push_back({4.8, -16.5});  // slope 0.375 wants 6.13 dB
  EXPECT_NEAR(*search.nextGain(), 6.0, 1e-12);
  search.extraMakeUpDB = 0.3;
  EXPECT_NEAR(*search.nextGain(), 4.8 + 0.5 / 0.375, 1e-12);
}

TEST(GainSearch, LimitsTheSlope) {
  struct Case {
    GainSearch::Point before, last;
    double next;
  };
  // Target −16, plain 0: from the last point (1, −17), d = 1.
  const Case cases[] = {
      {{0, -17.02}, {1, -17}, 1 + 1 / 0.1},  // 0.02 becomes 0.1 (then capped)
      {{0, -20}, {1, -17}, 2},                // 3 becomes 1
      {{1, -18}, {1, -17}, 2},                // same gain: slope 1
      {{0, -inf}, {1, -17}, 2},               // step not finite: slope 1
      {{0, -16.5}, {1, -17}, 1 + 1 / 0.1},    // falling: 0.1
  };
  for (const auto& c : cases) {
    GainSearch search = exportSearch(-16, -16);
    search.maximumPasses = 10;
    search.extraMakeUpDB = 100;  // keep the cap out of the way
    search.points = {c.before, c.last};
    EXPECT_NEAR(*search.nextGain(), c.next, 1e-9) << c.before.loudness;
  }
}

TEST(GainSearch, EndsWithinTheAimAfterAllPassesAndAtTheCap) {
  GainSearch search = exportSearch(-16, -20);
  search.points = {{4, -16.2}};
  EXPECT_EQ(search.nextGain(), std::nullopt);  // within 0.25
  const LoudnessFit fit = search.fit();
  EXPECT_EQ(fit, (LoudnessFit{Outcome::reached, 4, -16.2, 0, 1}));

  search.points = {{4, -17}, {5, -16.6}, {6, -16.4}};
  EXPECT_EQ(search.nextGain(), std::nullopt);  // three passes

  GainSearch capped = exportSearch(-16, -20);
  capped.points = {{6, -17}};
  EXPECT_EQ(capped.nextGain(), std::nullopt);  // too quiet at plain + 2
  EXPECT_EQ(capped.fit().outcome, Outcome::needsTooMuchLimiting);
  capped.points = {{6, -16.4}};
  EXPECT_EQ(capped.nextGain(), std::nullopt);
  EXPECT_EQ(capped.fit().outcome, Outcome::reached);
  capped.points = {{6, -15.0}};  // too loud at the cap: the search goes down
  EXPECT_NEAR(*capped.nextGain(), 5.0, 1e-12);

  GainSearch same = exportSearch(-16, -20);
  same.points = {{4, -15}};  // would go below plain: raised to plain, the same gain
  EXPECT_EQ(same.nextGain(), std::nullopt);
  EXPECT_EQ(same.fit().outcome, Outcome::missed);
}

TEST(GainSearch, FitTakesTheClosestPointAndTheLaterOfTwo) {
  GainSearch search = exportSearch(-16, -20);
  search.points = {{4, -16.3}, {5, -15.7}};
  EXPECT_EQ(search.fit().gainDB, 5);
  search.points = {{4, -17}, {5, -16.1}, {6, -16.9}};
  const auto fit = search.fit();
  EXPECT_EQ(fit, (LoudnessFit{Outcome::reached, 5, -16.1, 1, 3}));
}

TEST(GainSearch, UnmeasurableRenderHasNoLoudness) {
  const auto fit = exportSearch(-16, -inf).fit();
  EXPECT_EQ(fit.outcome, Outcome::noLoudness);
  EXPECT_EQ(fit.gainDB, 0);
  EXPECT_EQ(fit.loudness, -inf);
  EXPECT_EQ(fit.passes, 0);
}

TEST(LoudnessFitSearch, MeasuresAtMostFourTimesStartingAtThePlainGain) {
  // A render that loses 0.4 dB of every dB above 3 dB to the limiter.
  std::vector<double> asked;
  const auto measure = [&](double gain) {
    asked.push_back(gain);
    return -20 + gain - 0.4 * std::max(0.0, gain - 3);
  };
  const LoudnessFit fit = LoudnessFit::search(LoudnessTarget::podcastStereo(), -20, measure);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front(), 4);
  EXPECT_LE(asked.size(), 4u);
  EXPECT_EQ(fit.passes, std::int64_t(asked.size()));
  EXPECT_EQ(fit.outcome, Outcome::reached);
  EXPECT_NEAR(fit.loudness, -16, 0.1);
  EXPECT_NEAR(fit.makeUpDB, fit.gainDB - 4, 1e-12);
}

TEST(LoudnessFitSearch, SilenceMeasuresNothingAndErrorsPropagate) {
  int calls = 0;
  const auto fit = LoudnessFit::search(LoudnessTarget::podcastMono(), -inf, [&](double) {
    ++calls;
    return -19.0;
  });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(fit.outcome, Outcome::noLoudness);
  EXPECT_THROW(LoudnessFit::search(LoudnessTarget::podcastMono(), -25,
                                   [](double) -> double { throw std::runtime_error("render failed"); }),
               std::runtime_error);
}

TEST(LimitedLoudnessMeter, MeasuresTheSameAsAPlainMeterBelowTheCeiling) {
  const double rate = 48000;
  const testing::Channels x = {testing::sine(997, 0.3, 3, rate), testing::noise(3 * 48000, 0.05, 1)};
  LoudnessMeter plain(2, rate);
  plain.add(x);
  LimitedLoudnessMeter limited(0, 2, -1.5, rate);
  for (std::size_t at = 0; at < x[0].size(); at += 10000) {
    const std::size_t end = std::min(x[0].size(), at + 10000);
    limited.add({{x[0].begin() + long(at), x[0].begin() + long(end)},
                 {x[1].begin() + long(at), x[1].begin() + long(end)}});
  }
  EXPECT_NEAR(limited.finish(), plain.integratedLoudness(), 1e-9);
  EXPECT_EQ(limited.meter().stepEnergies().size(), plain.stepEnergies().size());
}

TEST(LimitedLoudnessMeter, LimitingTakesLoudnessAway) {
  const double rate = 48000;
  const testing::Channels x = {testing::noise(2 * 48000, 0.25, 2)};
  LoudnessMeter plain(1, rate);
  plain.add(x);
  LimitedLoudnessMeter limited(12, 1, -1.5, rate);
  limited.add(x);
  const double loud = limited.finish();
  EXPECT_LT(loud, plain.integratedLoudness() + 12 - 0.5);
  EXPECT_GT(loud, plain.integratedLoudness());
  // The delayed end was measured too: as many steps as the input has.
  EXPECT_EQ(limited.meter().stepEnergies().size(), plain.stepEnergies().size());
}

}  // namespace
}  // namespace tirlow
