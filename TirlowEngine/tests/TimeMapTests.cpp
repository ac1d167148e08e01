#include <gtest/gtest.h>

#include <limits>

#include "TirlowEngine/Model/TimeMap.h"

using namespace tirlow;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

EditPlan planOf(std::vector<KeptSegment> segments) { return EditPlan(std::move(segments)); }

}  // namespace

TEST(TimeMap, BridgeMapsACutIntoItsRoomTone) {
  const TimeMap map(planOf({{TimeRange(0, 10), 0.5}, {TimeRange(12, 20), 0}}));
  ASSERT_EQ(map.pieces.size(), 3u);
  const double expected[3][4] = {{0, 10, 0, 10}, {10, 2, 10, 0.5}, {12, 8, 10.5, 8}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(map.pieces[i].sourceStart, expected[i][0]);
    EXPECT_DOUBLE_EQ(map.pieces[i].sourceLength, expected[i][1]);
    EXPECT_DOUBLE_EQ(map.pieces[i].editedStart, expected[i][2]);
    EXPECT_DOUBLE_EQ(map.pieces[i].editedLength, expected[i][3]);
  }
  EXPECT_DOUBLE_EQ(map.editedEnd, 18.5);
  EXPECT_DOUBLE_EQ(map.editedTime(11), 10.25);
  EXPECT_DOUBLE_EQ(map.sourceTime(10.25), 11);
  EXPECT_DOUBLE_EQ(map.editedTime(12), 10.5);
  EXPECT_DOUBLE_EQ(map.editedTime(25), 18.5);
  EXPECT_DOUBLE_EQ(map.editedTime(5), 5);
  EXPECT_DOUBLE_EQ(map.sourceTime(15), 16.5);
}

TEST(TimeMap, CutWithoutToneCollapsesOntoTheNextSegment) {
  const TimeMap map(planOf({{TimeRange(2, 5), 0}, {TimeRange(7, 9), 1}}));
  EXPECT_DOUBLE_EQ(map.sourceStart, 2);
  EXPECT_DOUBLE_EQ(map.sourceEnd, 9);
  EXPECT_DOUBLE_EQ(map.lastSegmentEditedEnd, 5);
  EXPECT_DOUBLE_EQ(map.editedEnd, 6);
  EXPECT_DOUBLE_EQ(map.editedTime(1), 0);
  EXPECT_DOUBLE_EQ(map.editedTime(6), 3);
  EXPECT_DOUBLE_EQ(map.sourceTime(3), 7);  // the later of two pieces starting at 3
  EXPECT_DOUBLE_EQ(map.sourceTime(5.5), 9);
  EXPECT_DOUBLE_EQ(map.editedTime(9), 6);
  EXPECT_DOUBLE_EQ(map.sourceTime(0), 2);
  EXPECT_DOUBLE_EQ(map.sourceTime(-1), 2);
}

TEST(TimeMap, RoundTripsInsideKeptSegments) {
  const TimeMap map(planOf({{TimeRange(0.5, 3), 0.2}, {TimeRange(4, 6), 0}, {TimeRange(6.5, 9), 0.3}}));
  for (double t : {0.6, 1.0, 2.9, 4.0, 4.5, 5.99, 6.5, 7.25, 8.9}) {
    EXPECT_NEAR(map.sourceTime(map.editedTime(t)), t, 1e-12) << t;
  }
}

TEST(TimeMap, EmptyPlanAndNaNMapToZero) {
  const TimeMap empty{EditPlan()};
  EXPECT_TRUE(empty.pieces.empty());
  EXPECT_EQ(empty.editedEnd, 0);
  for (double t : {-1.0, 0.0, 5.0, notANumber}) {
    EXPECT_EQ(empty.editedTime(t), 0);
    EXPECT_EQ(empty.sourceTime(t), 0);
  }
  const TimeMap map(planOf({{TimeRange(1, 2), 0}}));
  EXPECT_EQ(map.editedTime(notANumber), 0);
  EXPECT_EQ(map.sourceTime(notANumber), 0);
}
