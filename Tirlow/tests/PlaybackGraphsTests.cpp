#include <gtest/gtest.h>

#include "Tirlow/Playback/PlaybackGraphs.h"

using namespace tirlow;

TEST(PlaybackGraphsTest, NeedsRoomToneOnlyWhenASegmentAddsAFrame) {
  const TimeRange r(0, 1);
  struct Case {
    const char* name;
    std::vector<KeptSegment> kept;
    bool expected;
  };
  const Case cases[] = {
      {"empty plan", {}, false},
      {"0.48 frames rounds to none", {KeptSegment(r, 0.00001)}, false},
      {"the second reaches 0.96, one frame", {KeptSegment(r, 0.00001), KeptSegment(TimeRange(1, 2), 0.00001)}, true},
      {"negative counts as none", {KeptSegment(r, -1), KeptSegment(TimeRange(1, 2), 0.00001)}, false},
      {"a whole second", {KeptSegment(r, 1)}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(PlaybackGraphs::needsRoomTone(EditPlan(c.kept), 48000), c.expected) << c.name;
}
