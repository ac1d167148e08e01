#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "TirlowEngine/Model/EditPlanner.h"

using namespace tirlow;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

Word wordAt(double start, double end) { return Word("w", start, end, 1.0f, false, 0); }

Suggestion filler(const std::string& id, double start, double end) {
  return Suggestion(id, SuggestionKind::filler, TimeRange(start, end), 0);
}
Suggestion pause(const std::string& id, double start, double end) {
  return Suggestion(id, SuggestionKind::pause, TimeRange(start, end), 0);
}

// One planning problem; the session's minimum pause is the default.
struct Problem {
  std::vector<Word> words;
  std::vector<Suggestion> suggestions;
  Decisions decisions;
  std::vector<TimeRange> deleted;
  std::vector<TimeRange> sounds;
  double pauseLimit = 0.75;
  double minimumPause = 0.12;
  double duration = 10;

  EditPlan plan() const {
    return EditPlanner::plan(words, suggestions, decisions, deleted, sounds, pauseLimit, minimumPause, duration);
  }
};

void expectSegments(const EditPlan& plan, const std::vector<KeptSegment>& expected) {
  ASSERT_EQ(plan.kept.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(plan.kept[i].source.start, expected[i].source.start, 1e-9) << "segment " << i;
    EXPECT_NEAR(plan.kept[i].source.end, expected[i].source.end, 1e-9) << "segment " << i;
    EXPECT_NEAR(plan.kept[i].roomToneAfter, expected[i].roomToneAfter, 1e-9) << "segment " << i;
  }
}

}  // namespace

TEST(EditPlanner, BadDurationGivesAnEmptyPlan) {
  for (double duration : {0.0, -0.0, -5.0, notANumber, inf}) {
    Problem problem;
    problem.words = {wordAt(1, 2)};
    problem.duration = duration;
    const EditPlan plan = problem.plan();
    EXPECT_TRUE(plan.kept.empty()) << duration;
    EXPECT_EQ(plan.duration(), 0);
  }
}

TEST(EditPlanner, NothingRemovedKeepsTheWholeRecording) {
  Problem problem;
  problem.words = {wordAt(1, 1.5), wordAt(2.3, 2.8)};
  problem.suggestions = {filler("filler-1800", 1.8, 2.1)};
  problem.decisions = {{"filler-1800", Decision::keep}, {"unknown", Decision::remove}};
  expectSegments(problem.plan(), {{TimeRange(0, 10), 0}});
}

TEST(EditPlanner, RemovedFillerLeavesTheLongerGapHalfOnEachSide) {
  Problem problem;
  problem.words = {wordAt(1.0, 1.5), wordAt(2.3, 2.8)};
  problem.suggestions = {filler("filler-1800", 1.8, 2.1)};
  problem.decisions = {{"filler-1800", Decision::remove}};
  expectSegments(problem.plan(), {{TimeRange(0, 1.65), 0}, {TimeRange(2.15, 10), 0}});
}

TEST(EditPlanner, RoomToneMakesUpTheMinimumPause) {
  Problem problem;
  problem.words = {wordAt(1.0, 1.5), wordAt(1.87, 2.3)};
  problem.suggestions = {filler("filler-1550", 1.55, 1.85)};
  problem.decisions = {{"filler-1550", Decision::remove}};
  const EditPlan plan = problem.plan();
  expectSegments(plan, {{TimeRange(0, 1.55), 0.05}, {TimeRange(1.85, 10), 0}});
  EXPECT_NEAR(plan.duration(), 10 - 0.3 + 0.05, 1e-9);
}

TEST(EditPlanner, RemovedPauseIsShortenedToThePauseLimit) {
  Problem problem;
  problem.words = {wordAt(2, 3), wordAt(5, 6)};
  problem.suggestions = {pause("pause-3000", 3, 5)};
  problem.decisions = {{"pause-3000", Decision::remove}};
  expectSegments(problem.plan(), {{TimeRange(0, 3.375), 0}, {TimeRange(4.625, 10), 0}});
}

TEST(EditPlanner, KeptOrUndecidedPauseIsNotShortened) {
  Problem problem;
  problem.words = {wordAt(2, 3), wordAt(5, 6)};
  problem.suggestions = {pause("pause-3000", 3, 5)};
  expectSegments(problem.plan(), {{TimeRange(0, 10), 0}});
  problem.decisions = {{"pause-3000", Decision::keep}};
  expectSegments(problem.plan(), {{TimeRange(0, 10), 0}});
}

TEST(EditPlanner, CutAtTheStartLeavesNoRoomToneInFront) {
  Problem problem;
  problem.words = {wordAt(2.5, 3), wordAt(3.2, 4)};
  problem.deleted = {TimeRange(0, 2.0)};
  expectSegments(problem.plan(), {{TimeRange(2.0, 10), 0}});
}

TEST(EditPlanner, CutReachingTheEndLeavesNoRoomToneAfter) {
  Problem problem;
  problem.words = {wordAt(1, 2), wordAt(8.5, 9)};
  problem.deleted = {TimeRange(8.0, 12)};
  const EditPlan plan = problem.plan();
  ASSERT_FALSE(plan.kept.empty());
  EXPECT_EQ(plan.kept.back().roomToneAfter, 0);
  EXPECT_LT(plan.kept.back().source.end, 8.5);
}

TEST(EditPlanner, NaNPauseLimitOnlyRaisesPausesToTheMinimum) {
  Problem problem;
  problem.words = {wordAt(1.0, 1.5), wordAt(1.87, 2.3), wordAt(4, 5), wordAt(8, 9)};
  problem.suggestions = {filler("f", 1.55, 1.85), pause("p", 5, 8)};
  problem.decisions = {{"f", Decision::remove}, {"p", Decision::remove}};
  problem.pauseLimit = notANumber;
  // The removed pause 5-8 stays whole; the filler still gets its room tone.
  expectSegments(problem.plan(), {{TimeRange(0, 1.55), 0.05}, {TimeRange(1.85, 10), 0}});
}

TEST(EditPlanner, HalfCrossedOutWordIsNoBarrier) {
  Problem problem;
  problem.words = {wordAt(1, 2), wordAt(2.1, 3), wordAt(3.1, 4)};
  // Exactly half of the middle word crossed out: the silence before the cut
  // is measured from the first word, and half of the kept pause goes there.
  problem.deleted = {TimeRange(2.55, 3.0)};
  expectSegments(problem.plan(), {{TimeRange(0, 2.45), 0}, {TimeRange(3.0, 10), 0}});
  // A little less: the word stays speech, the cut starts inside it and only
  // the minimum pause is kept, partly as room tone.
  problem.deleted = {TimeRange(2.56, 3.0)};
  expectSegments(problem.plan(), {{TimeRange(0, 2.56), 0.02}, {TimeRange(3.0, 10), 0}});
}

TEST(EditPlanner, PointInsideSpeechCutsNothing) {
  Problem problem;
  problem.words = {wordAt(1, 2)};
  problem.deleted = {TimeRange(1.5, 1.505)};
  expectSegments(problem.plan(), {{TimeRange(0, 10), 0}});
}

TEST(EditPlanner, PointBetweenWordsWidensTowardsTheSpeech) {
  // An instant in a 0.4 s gap widens up to 0.02 s from the words; the pause
  // heard is what the instant measured to each side, mostly as room tone.
  Problem problem;
  problem.words = {wordAt(1, 1.5), wordAt(1.9, 2.5)};
  problem.deleted = {TimeRange(1.7, 1.7)};
  expectSegments(problem.plan(), {{TimeRange(0, 1.52), 0.16}, {TimeRange(1.88, 10), 0}});
}

TEST(EditPlanner, CrossedOutWordTakesItsSilenceWithIt) {
  // The pause heard is the longer of the two silences around the word.
  Problem problem;
  problem.words = {wordAt(1, 2), wordAt(2.2, 3), wordAt(3.5, 4.5)};
  problem.deleted = {TimeRange(2.2, 3)};
  expectSegments(problem.plan(), {{TimeRange(0, 2.2), 0}, {TimeRange(3.2, 10), 0}});
  // A silence longer than the pause limit beside it stays whole.
  problem.words[2] = wordAt(4, 5);
  expectSegments(problem.plan(), {{TimeRange(0, 2.2), 0}, {TimeRange(3, 10), 0}});
}

TEST(EditPlanner, PauseLimitCutNeedsBarriersOnBothSides) {
  Problem problem;
  problem.words = {wordAt(2, 3)};
  problem.suggestions = {pause("before", 0, 2), pause("after", 3, 10)};
  problem.decisions = {{"before", Decision::remove}, {"after", Decision::remove}};
  expectSegments(problem.plan(), {{TimeRange(0, 10), 0}});
}

TEST(EditPlanner, RemovedPauseNextToARemovalIsLeftToTheCluster) {
  // A removed filler right after the pause: the cluster shortens the pause
  // on its side, so the pause is not cut a second time.
  Problem problem;
  problem.words = {wordAt(2, 3), wordAt(5.5, 6)};
  problem.suggestions = {pause("p", 3, 5), filler("f", 5, 5.4)};
  problem.decisions = {{"p", Decision::remove}, {"f", Decision::remove}};
  // 0.65 s of the pause before the filler and the 0.1 s after it: the limit.
  expectSegments(problem.plan(), {{TimeRange(0, 3.65), 0}, {TimeRange(5.4, 10), 0}});
}

TEST(EditPlanner, LongSilenceInsideAClusterSplitsItIntoGroups) {
  Problem problem;
  problem.words = {wordAt(1, 2), wordAt(6, 7)};
  problem.deleted = {TimeRange(2.5, 3), TimeRange(4.5, 5)};
  expectSegments(problem.plan(), {{TimeRange(0, 2.5), 0}, {TimeRange(3, 4.5), 0}, {TimeRange(5, 10), 0}});
}

TEST(EditPlanner, RemovedPauseAfterACutIsShortenedWithIt) {
  Problem problem;
  problem.words = {wordAt(1, 2), wordAt(5, 6)};
  problem.suggestions = {pause("p", 3.2, 5)};
  problem.decisions = {{"p", Decision::remove}};
  problem.deleted = {TimeRange(3, 3.2)};
  // The kept second before the cut stays; the pause after it keeps 0.75 s.
  expectSegments(problem.plan(), {{TimeRange(0, 3), 0}, {TimeRange(4.25, 10), 0}});
}

TEST(EditPlanner, InvalidSpansAreSkipped) {
  Problem problem;
  problem.words = {wordAt(1, 1.5), wordAt(2.3, 2.8), wordAt(notANumber, 3), wordAt(5, 4)};
  problem.suggestions = {filler("a", notANumber, 2), filler("b", 3, 2), filler("c", 11, 12), filler("d", -2, -1),
                         pause("e", -inf, 3)};
  problem.decisions = {{"a", Decision::remove}, {"b", Decision::remove}, {"c", Decision::remove},
                       {"d", Decision::remove}, {"e", Decision::remove}};
  problem.deleted = {TimeRange(notANumber, notANumber), TimeRange(inf, inf), TimeRange(3, 2)};
  problem.sounds = {TimeRange(notANumber, 1)};
  expectSegments(problem.plan(), {{TimeRange(0, 10), 0}});
}

TEST(EditPlanner, PlanSegmentsAreOrderedAndDisjoint) {
  Problem problem;
  for (int i = 0; i < 40; ++i) problem.words.push_back(wordAt(i * 0.25, i * 0.25 + 0.2));
  for (int i = 0; i < 40; i += 3) {
    const std::string id = "f" + std::to_string(i);
    problem.suggestions.push_back(filler(id, i * 0.25 + 0.05, i * 0.25 + 0.22));
    problem.decisions[id] = Decision::remove;
  }
  problem.deleted = {TimeRange(3, 4.1), TimeRange(4.0, 4.3), TimeRange(7.77, 7.78)};
  problem.pauseLimit = 0.1;
  const EditPlan plan = problem.plan();
  ASSERT_FALSE(plan.kept.empty());
  for (std::size_t i = 0; i < plan.kept.size(); ++i) {
    EXPECT_GT(plan.kept[i].source.end - plan.kept[i].source.start, 1e-9);
    EXPECT_GE(plan.kept[i].roomToneAfter, 0);
    if (i > 0) {
      EXPECT_GT(plan.kept[i].source.start, plan.kept[i - 1].source.end);
    }
  }
  EXPECT_GE(plan.kept.front().source.start, 0);
  EXPECT_LE(plan.kept.back().source.end, 10);
}
