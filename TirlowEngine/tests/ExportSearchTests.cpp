#include <gtest/gtest.h>

#include <optional>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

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

// A search told where to start renders there first and goes on as one that
// had trimmed: the same trimmed target and top gain, its points measured
// before the trim, done at once within the aim.
TEST(ExportSearch, AChosenStartGoesOnAsATrimmedSearch) {
  ExportSearch trimmed(-16, true, -20);
  ASSERT_TRUE(trimmed.record(4, -16.0, -1.2));
  struct Case {
    double loudness;  // of the first render, as written
    std::optional<double> next;
  };
  for (const Case& c : {Case{-16.1, std::nullopt}, Case{-16.6, 5.2}}) {
    SCOPED_TRACE(c.loudness);
    ExportSearch started(-16, true, -20);
    started.startFrom(4.6, -0.6);
    EXPECT_EQ(started.firstGain(), 4.6);
    EXPECT_NEAR(started.trimDB, trimmed.trimDB, 1e-12);
    EXPECT_NEAR(started.search.target, trimmed.search.target, 1e-12);
    EXPECT_NEAR(started.search.largestGain(), trimmed.search.largestGain(), 1e-12);
    const auto next = started.record(4.6, c.loudness, -1.9);
    ASSERT_EQ(next.has_value(), c.next.has_value());
    if (next) {
      EXPECT_NEAR(*next, *c.next, 1e-9);
    }
    EXPECT_NEAR(started.search.points.back().loudness, c.loudness + 0.6, 1e-12);
    EXPECT_EQ(started.renders, 1);
    EXPECT_EQ(started.gainDB(), 4.6);
  }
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

// Loudness that rises with gain until the noise in the pauses passes the
// loudness gate at `falls` dB, and drops there.
struct GatedCurve {
  double plainLoudness;  // at the plain gain
  double slope;
  double falls;
  double drop;
  double plain;
  double operator()(double gain) const {
    const double l = plainLoudness + slope * (gain - plain);
    return gain < falls ? l : l - drop;
  }
};

struct Run {
  std::vector<double> gains;
  ExportSearch search;
};

// Runs a whole search, measuring each render with `loudness` and `peak`.
Run run(ExportSearch search, const std::function<double(double)>& loudness,
        const std::function<double(int)>& peak = [](int) { return -2.0; }) {
  Run r{{}, search};
  std::optional<double> gain = r.search.firstGain();
  while (gain) {
    r.gains.push_back(*gain);
    gain = r.search.record(*gain, loudness(*gain), peak(int(r.gains.size())));
  }
  return r;
}

TEST(ExportSearch, LoudnessThatFallsWithGain) {
  struct Case {
    const char* name;
    bool lossy;
    GatedCurve curve;
    LoudnessFit::Outcome outcome;
    double keptGain;
  };
  // The plain gain is 16 dB in every case (measured −32 LUFS, target −16).
  const Case cases[] = {
      // The third render lands past the fall; the second was within reach.
      {"third past the fall", false, {-16.76, 0.55, 17.0, 2.0, 16}, LoudnessFit::Outcome::reached, 16.76},
      // The second lands past it; the third goes back between the first two.
      {"second past the fall", true, {-16.6, 0.5, 16.5, 2.0, 16}, LoudnessFit::Outcome::reached, 16.3},
      // Every gain too quiet and the loudness falls: out of reach.
      {"out of reach", true, {-17.6, 0.4, 16.9, 2.0, 16}, LoudnessFit::Outcome::needsTooMuchLimiting, 16.8},
      // Far short at the plain gain, falling just above it.
      {"falls at once", false, {-17.2, 1.0, 16.5, 3.0, 16}, LoudnessFit::Outcome::needsTooMuchLimiting, 16.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run(ExportSearch(-16, c.lossy, -32), c.curve);
    ASSERT_GE(r.gains.size(), 2u);
    // Once a render has fallen, no later one goes to its gain or past it.
    std::optional<double> fallen;
    for (std::size_t i = 0; i < r.gains.size(); ++i) {
      if (fallen) {
        EXPECT_LT(r.gains[i], *fallen) << "render " << i + 1;
      }
      for (std::size_t j = 0; j < i; ++j) {
        if (r.gains[j] < r.gains[i] && c.curve(r.gains[j]) > c.curve(r.gains[i])) {
          fallen = std::min(fallen.value_or(r.gains[i]), r.gains[i]);
        }
      }
      EXPECT_GE(r.gains[i], 16 - 1e-9);
      EXPECT_LE(r.gains[i], r.search.search.largestGain() + 1e-9);
    }
    EXPECT_LE(r.search.renders, 3);
    // The kept render is the closest of all.
    ASSERT_TRUE(r.search.kept);
    for (const double g : r.gains) {
      EXPECT_LE(std::fabs(r.search.kept->loudness + 16), std::fabs(c.curve(g) + 16) + 1e-12);
    }
    EXPECT_NEAR(r.search.gainDB(), c.keptGain, 1e-9);
    EXPECT_EQ(r.search.outcome(), c.outcome);
  }
}

// Loudness that rises slowly with gain, with the wobble a lossy encoder and
// the meter's rounding add between close gains (at most `wobble` LU).
struct WobblyCurve {
  double plainLoudness;  // without the wobble, at the plain gain
  double slope;
  double wobble;
  double period;  // dB
  double plain;
  double operator()(double gain) const {
    return plainLoudness + slope * (gain - plain) + wobble * std::cos(2 * M_PI * (gain - plain) / period);
  }
};

// A wobble is no fall: the search climbs on and gives up only where no gain
// it may use comes within 0.5 LU, as a sweep over every such gain shows.
TEST(ExportSearch, AWobbleIsNoFall) {
  struct Case {
    const char* name;
    bool lossy;
    WobblyCurve curve;
    LoudnessFit::Outcome outcome;
  };
  // The plain gain is 16 dB in every case (measured −32 LUFS, target −16).
  const Case cases[] = {
      // The second render measures 0.013 LU below the first (a per-speaker
      // MP3 of speech): within reach further up.
      {"lossy, second render a hair quieter", true, {-16.62, 0.15, 0.05, 1.24, 16}, LoudnessFit::Outcome::reached},
      {"lossless, second render a hair quieter", false, {-16.62, 0.15, 0.05, 1.24, 16}, LoudnessFit::Outcome::reached},
      // Wobbling and short of the target everywhere.
      {"out of reach", true, {-17.3, 0.1, 0.04, 0.9, 16}, LoudnessFit::Outcome::needsTooMuchLimiting},
      {"out of reach, lossless", false, {-17.3, 0.1, 0.04, 0.9, 16}, LoudnessFit::Outcome::needsTooMuchLimiting},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run(ExportSearch(-16, c.lossy, -32), c.curve);
    // The oracle: every allowed gain, 0.01 dB apart.
    const double top = r.search.search.largestGain();
    bool reachable = false;
    double loudest = -inf;
    for (double gain = 16; gain <= top + 1e-9; gain += 0.01) {
      reachable = reachable || std::fabs(c.curve(gain) + 16) <= LoudnessFit::reachedTolerance;
      loudest = std::max(loudest, c.curve(gain));
    }
    EXPECT_EQ(reachable, c.outcome == LoudnessFit::Outcome::reached);
    EXPECT_EQ(r.search.outcome(), c.outcome);
    EXPECT_FALSE(r.search.fallingGain());
    if (c.outcome == LoudnessFit::Outcome::needsTooMuchLimiting) {
      // It gave up at the top gain, with the loudest render there is near.
      EXPECT_NEAR(r.gains.back(), top, 1e-9);
      EXPECT_NEAR(r.search.kept->loudness, loudest, 0.1);
    }
  }
  // A fall larger than the margin still counts.
  ExportSearch falling(-16, false, -32);
  falling.record(16, -16.9, -2);
  falling.record(16.9, -16.9 - ExportSearch::fallMargin - 0.01, -2);
  EXPECT_EQ(falling.fallingGain(), 16.9);
  ExportSearch wobbling(-16, false, -32);
  wobbling.record(16, -16.9, -2);
  wobbling.record(16.9, -16.9 - ExportSearch::fallMargin + 0.01, -2);
  EXPECT_FALSE(wobbling.fallingGain());
}

TEST(ExportSearch, TheKeptRenderRespectsTheCeiling) {
  // A lossy first render on target but over the ceiling, a trimmed second
  // one under it and 0.4 LU short: the second is kept.
  ExportSearch search(-16, true, -20);
  const auto second = search.record(4, -16.0, -1.2);
  ASSERT_TRUE(second);
  search.record(*second, -16.4, -1.7);
  EXPECT_EQ(search.keptRender, 2);
  EXPECT_EQ(search.gainDB(), *second);
  EXPECT_FALSE(search.peakOverCeiling());
  EXPECT_EQ(search.outcome(), LoudnessFit::Outcome::reached);

  // None under the ceiling: the latest, most trimmed render is kept.
  ExportSearch peaky(-16, true, -20);
  const auto next = peaky.record(4, -16.0, -1.0);
  ASSERT_TRUE(next);
  peaky.record(*next, -16.1, -1.3);
  EXPECT_EQ(peaky.keptRender, 2);
  EXPECT_TRUE(peaky.peakOverCeiling());
}

}  // namespace
}  // namespace tirlow
