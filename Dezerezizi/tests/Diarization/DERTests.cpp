/*
 * Checks DiarizationDER::compute against small hand-worked inputs, with segments given in seconds
 * and scored on a grid of step-sized frames. One table fixes the whole result for ordinary and
 * empty inputs, while further tests cover the collar, refused arguments and a hypothesis speaker
 * that meets no reference speech. The last test ties the hash of DERSpeakerSegment to its
 * equality. The tests share no state.
 */
#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

#include "Dezerezizi/Diarization/DiarizationDER.h"
#include "Dezerezizi/Diarization/Offline/OfflineDiarizationError.h"

namespace dezerezizi {
namespace {

using Segments = std::vector<DERSpeakerSegment>;

TEST(DiarizationDER, ScoresOnTheFrameGrid) {
  struct Case {
    const char* name;
    Segments reference, hypothesis;
    double step, collar;
    DERResult expected;
  };
  const Segments two{{"A", 0, 2}, {"B", 2, 4}};
  // Expected values run der, confusion, falseAlarm, miss, totalRefSpeech, mapping, with times in
  // seconds. der is the sum of the three errors over the reference speech: the tie case gives (1 +
  // 1 + 0) / 2 = 1. For an empty reference it is 0 despite 1 s of false alarm, as there is no
  // speech to divide by.
  const std::vector<Case> cases = {
      {"renamed", two, {{"x", 0, 2}, {"y", 2, 4}}, 0.5, 0, {0, 0, 0, 0, 4, {{"x", "A"}, {"y", "B"}}}},
      {"empty hypothesis", two, {}, 0.5, 0, {1, 0, 0, 4, 4, {}}},
      {"empty reference", {}, {{"x", 1, 2}}, 0.5, 0, {0, 0, 1, 0, 0, {}}},
      {"both empty", {}, {}, 0.5, 0, {}},
      // x and y overlap A equally; the tie maps x, so y is confusion over A
      // and false alarm beyond it.
      {"unmapped after a tie", {{"A", 0, 2}}, {{"x", 0, 1}, {"y", 1, 3}}, 0.5, 0, {1.0, 0.5 * 2, 0.5 * 2, 0, 2, {{"x", "A"}}}},
      {"overlapping reference", {{"A", 0, 2}, {"B", 0, 2}}, {{"x", 0, 2}}, 0.5, 0, {0.5, 0, 0, 2, 4, {{"x", "A"}}}},
      // 1.25 / 0.5 = 2.5 rounds to frame 2, so frames 2 and 3.
      {"nearest frame", {{"A", 1.25, 2.0}}, {{"x", 1.0, 2.0}}, 0.5, 0, {0, 0, 0, 0, 1.0, {{"x", "A"}}}},
      {"point segments still count as speakers", {{"A", 0, 1}, {"Z", 3, 3}}, {{"x", 0, 1}}, 0.5, 0,
       {0, 0, 0, 0, 1, {{"x", "A"}}}},
  };
  for (const auto& c : cases) {
    const auto result = DiarizationDER::compute(c.reference, c.hypothesis, c.step, c.collar);
    EXPECT_NEAR(result.der, c.expected.der, 1e-12) << c.name;
    EXPECT_NEAR(result.confusion, c.expected.confusion, 1e-12) << c.name;
    EXPECT_NEAR(result.falseAlarm, c.expected.falseAlarm, 1e-12) << c.name;
    EXPECT_NEAR(result.miss, c.expected.miss, 1e-12) << c.name;
    EXPECT_NEAR(result.totalRefSpeech, c.expected.totalRefSpeech, 1e-12) << c.name;
    EXPECT_EQ(result.mapping, c.expected.mapping) << c.name;
  }
}

TEST(DiarizationDER, CollarLeavesFramesAroundReferenceBoundariesUnscored) {
  // Boundary at 1.0 s, collar 0.5, step 0.1: frames 7 … 12 unscored.
  const Segments reference{{"A", 1.0, 3.0}};
  // With no hypothesis, all scored reference speech is miss, so der is still 1.4 / 1.4 = 1 once
  // the collar has removed its frames.
  const Segments hypothesis{};
  const auto scored = DiarizationDER::compute(reference, hypothesis, 0.1, 0);
  const auto collared = DiarizationDER::compute(reference, hypothesis, 0.1, 0.5);
  EXPECT_NEAR(scored.totalRefSpeech, 2.0, 1e-9);
  // Frames 10 … 12 after the start and 27 … 29 before the end leave the score.
  EXPECT_NEAR(collared.totalRefSpeech, 2.0 - 0.3 - 0.3, 1e-9);
  EXPECT_NEAR(collared.der, 1.0, 1e-12);
}

TEST(DiarizationDER, RejectsArgumentsItCannotScore) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Segments ok{{"A", 0, 1}};
  // The last entry is finite in every value but spans 1e9 / 1e-3 = 1e12 frames, so the size of the
  // grid alone has to get it refused.
  const std::vector<std::tuple<Segments, double, double>> cases = {
      {ok, 0, 0}, {ok, -1, 0}, {ok, nan, 0}, {ok, inf, 0}, {ok, 0.1, -1}, {ok, 0.1, nan},
      {{{"A", 0, inf}}, 0.1, 0}, {{{"A", nan, 1}}, 0.1, 0}, {{{"A", 0, 1e9}}, 1e-3, 0},
  };
  for (const auto& [segments, step, collar] : cases) {
    try {
      DiarizationDER::compute(segments, {}, step, collar);
      ADD_FAILURE() << "accepted step " << step << " collar " << collar;
    } catch (const OfflineDiarizationError& error) {
      EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::invalidConfiguration);
    }
  }
}

TEST(DiarizationDER, HypothesisSpeakerWithoutOverlapStaysUnmapped) {
  const auto result = DiarizationDER::compute({{"A", 0, 2}}, {{"x", 0, 2}, {"y", 3, 4}}, 0.5, 0);
  // y speaks from 3 to 4 s, where the reference is silent, so its 1 s is false alarm and not
  // confusion.
  EXPECT_EQ(result.mapping, (std::map<std::string, std::string>{{"x", "A"}}));
  EXPECT_NEAR(result.falseAlarm, 1.0, 1e-12);
  EXPECT_NEAR(result.confusion, 0.0, 1e-12);
}

TEST(DERSpeakerSegment, EqualSegmentsHashAlike) {
  // 0.0 equals -0.0 although their bits differ, so a hash over the raw bits could keep both A
  // segments and give a size of 3.
  std::unordered_set<DERSpeakerSegment> set{{"A", 0.0, 1.0}, {"A", -0.0, 1.0}, {"B", 0.0, 1.0}};
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace dezerezizi
