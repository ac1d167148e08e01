#include <gtest/gtest.h>

#include <limits>

#include "TirlowEngine/Model/EditPlan.h"

using namespace tirlow;

namespace {

Word wordAt(double start, double end) { return Word("w", start, end, 1.0f, false, 0); }

}  // namespace

TEST(EditPlan, DurationCountsAudioAndToneButNothingNegative) {
  const EditPlan plan({{TimeRange(0, 2), 0.5}, {TimeRange(3, 2.5), -1}, {TimeRange(4, 5), 0}});
  EXPECT_DOUBLE_EQ(plan.duration(), 3.5);
  EXPECT_EQ(EditPlan().duration(), 0);
}

TEST(EditPlan, RemovesWordWhenLessThanHalfIsKept) {
  const EditPlan plan({{TimeRange(0, 1), 0}, {TimeRange(2, 3), 0}});
  const struct {
    double start, end;
    bool removed;
  } cases[] = {
      {0.2, 0.8, false},  // wholly kept
      {1.2, 1.8, true},   // wholly cut
      {0.5, 1.5, false},  // exactly half kept
      {0.6, 1.5, true},   // less than half
      {1.5, 2.6, false},  // more than half, in the later segment
      {0.9, 2.1, true},   // 0.2 of 1.2 kept
      {0.5, 0.5, false},  // no length, inside a segment
      {1.5, 1.5, true},   // no length, in the cut
      {3.5, 3.5, true},   // after the end
      {2.0, 2.0, false},  // at a segment's start
      {1.0, 1.0, false},  // at a segment's end, where the cut begins
      {3.0, 3.0, false},  // at the last segment's end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plan.removesWord(wordAt(c.start, c.end)), c.removed) << c.start << "-" << c.end;
  }
}

TEST(EditPlan, ExcerptTakesTheWindowOnTheEditedAxis) {
  const EditPlan plan({{TimeRange(0, 2), 0.5}, {TimeRange(5, 7), 0}, {TimeRange(10, 12), 1}});
  // Edited axis: [0,2] audio, [2,2.5] tone, [2.5,4.5] audio, [4.5,6.5] audio, [6.5,7.5] tone.
  const auto window = plan.excerpt(1.5, 3);
  ASSERT_EQ(window.size(), 2u);
  EXPECT_EQ(window[0], KeptSegment(TimeRange(1.5, 2), 0.5));
  EXPECT_EQ(window[1], KeptSegment(TimeRange(5, 5.5), 0));
  const auto cutTone = plan.excerpt(1.0, 2.2);
  ASSERT_EQ(cutTone.size(), 1u);
  EXPECT_NEAR(cutTone[0].roomToneAfter, 0.2, 1e-12);
  const auto tail = plan.excerpt(6, 100);
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_EQ(tail[0], KeptSegment(TimeRange(11.5, 12), 1));
}

TEST(EditPlan, ExcerptLeavesOutSegmentsWhoseToneAloneReachesIn) {
  const EditPlan plan({{TimeRange(0, 2), 0.5}, {TimeRange(5, 7), 0}});
  EXPECT_TRUE(plan.excerpt(2.1, 2.4).empty());
}

TEST(EditPlan, ExcerptOfAnEmptyOrBadWindowIsEmpty) {
  constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
  const EditPlan plan({{TimeRange(0, 10), 0}});
  EXPECT_TRUE(plan.excerpt(3, 3).empty());
  EXPECT_TRUE(plan.excerpt(4, 3).empty());
  EXPECT_TRUE(plan.excerpt(notANumber, 3).empty());
  EXPECT_TRUE(plan.excerpt(1, notANumber).empty());
}
