#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "TirlowEngine/Export/ExportSearch.h"
#include "TirlowEngine/SoundChain/LoudnessTarget.h"

namespace tirlow {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

TEST(ExportSearch, LosslessWorkedExample) {
  ExportSearch search(-16, false, -20);
  EXPECT_EQ(search.limiterCeiling, -1.5);
  EXPECT_EQ(search.firstGain(), 4);
  const auto second = search.record(4, -16.6, -1.6);
  ASSERT_TRUE(second);
  EXPECT_NEAR(*second, 4.6, 1e-12);
  EXPECT_FALSE(search.record(4.6, -16.1, -1.6));
  EXPECT_EQ(search.renders, 2);
  EXPECT_EQ(search.outcome(), LoudnessFit::Outcome::reached);
  EXPECT_EQ(search.gainDB(), 4.6);
  EXPECT_FALSE(search.peakOverCeiling());
}

TEST(ExportSearch, LossyTrimWorkedExample) {
  ExportSearch search(-16, true, -20);
  EXPECT_EQ(search.limiterCeiling, -1.8);
  EXPECT_NEAR(search.search.extraMakeUpDB, 0.3, 1e-12);
  const auto next = search.record(4, -16.0, -1.2);
  EXPECT_NEAR(search.trimDB, -0.6, 1e-12);
  EXPECT_NEAR(search.search.target, -15.4, 1e-12);
  EXPECT_NEAR(search.search.extraMakeUpDB, 0.9, 1e-12);
  EXPECT_NEAR(search.search.largestGain(), 4 + 2.9, 1e-12);
  // The stored point is the loudness before the trim.
  EXPECT_NEAR(search.search.points.back().loudness, -16.0, 1e-12);
  ASSERT_TRUE(next);
  EXPECT_NEAR(*next, 4.6, 1e-12);
}

TEST(ExportSearch, FirstRenderWithinAimIsTheOnlyOne) {
  ExportSearch search(-16, false, -20);
  EXPECT_FALSE(search.record(4, -16.2, -3));
  EXPECT_EQ(search.renders, 1);
}

TEST(ExportSearch, RenderBudgets) {
  // Lossless: three renders at most, even when still off target.
  ExportSearch lossless(-16, false, -20);
  EXPECT_TRUE(lossless.record(4, -17.5, -1.6));
  EXPECT_TRUE(lossless.record(5, -17.0, -1.6));
  EXPECT_FALSE(lossless.record(5.5, -16.8, -1.6));
  EXPECT_EQ(lossless.outcome(), LoudnessFit::Outcome::missed);

  // Lossy without trims: three.
  ExportSearch lossy(-16, true, -20);
  EXPECT_TRUE(lossy.record(4, -17.5, -3));
  EXPECT_TRUE(lossy.record(5, -17.0, -3));
  EXPECT_FALSE(lossy.record(5.5, -16.8, -3));

  // Lossy peaking over −1.5 dBTP every time: trimmed three times, rendered
  // a fourth time, and then done whatever it peaks.
  ExportSearch peaky(-16, true, -20);
  double gain = peaky.firstGain();
  for (int n = 1; n <= 3; ++n) {
    const auto next = peaky.record(gain, -16.0, -1.0);
    ASSERT_TRUE(next) << n;
    gain = *next;
  }
  EXPECT_NEAR(peaky.trimDB, -2.4, 1e-9);
  EXPECT_FALSE(peaky.record(gain, -16.0, -1.0));
  EXPECT_EQ(peaky.renders, 4);
  EXPECT_TRUE(peaky.peakOverCeiling());
}

TEST(ExportSearch, SilenceIsRenderedOnceAtZeroGain) {
  ExportSearch search(-16, false, -inf);
  EXPECT_EQ(search.firstGain(), 0);
  EXPECT_FALSE(search.record(0, -inf, -inf));
  EXPECT_EQ(search.outcome(), LoudnessFit::Outcome::noLoudness);
  EXPECT_EQ(search.gainDB(), 0);
  EXPECT_EQ(search.renders, 1);
  ExportSearch none(-16, false, -inf);
  EXPECT_EQ(none.outcome(), LoudnessFit::Outcome::noLoudness);
  EXPECT_EQ(none.gainDB(), 0);
  EXPECT_FALSE(none.peakOverCeiling());
}

TEST(ExportSearch, TopGainAndOutcomes) {
  // Too quiet even at plain + 2 dB: the search stops there.
  ExportSearch quiet(-16, false, -20);
  const auto top = quiet.record(4, -19, -1.5);
  ASSERT_TRUE(top);
  EXPECT_EQ(*top, 6);
  EXPECT_FALSE(quiet.record(6, -18.5, -1.5));
  EXPECT_EQ(quiet.outcome(), LoudnessFit::Outcome::needsTooMuchLimiting);

  struct Case {
    double loudness;
    LoudnessFit::Outcome outcome;
  };
  for (const auto& c : {Case{-16.3, LoudnessFit::Outcome::reached}, Case{-15.7, LoudnessFit::Outcome::reached},
                        Case{-16.6, LoudnessFit::Outcome::missed}, Case{-15.4, LoudnessFit::Outcome::missed}}) {
    ExportSearch search(-16, false, -20);
    search.record(4, -17, -3);
    search.record(5, -16.9, -3);
    search.record(5.2, c.loudness, -3);
    EXPECT_EQ(search.outcome(), c.outcome) << c.loudness;
  }
}

TEST(ExportSearch, CustomTargetsAreClamped) {
  EXPECT_EQ(LoudnessTarget::custom(-40).lufs(), -30);
  EXPECT_EQ(LoudnessTarget::custom(-5).lufs(), -10);
  EXPECT_EQ(ExportSearch(LoudnessTarget::custom(-40).lufs(), false, -35).firstGain(), 5);
}

}  // namespace
}  // namespace tirlow
