// One speaker slot: names, segment lists, durations and the pops the
// timeline uses to move an open segment.

#include <gtest/gtest.h>

#include <stdexcept>

#include "Dezerezizi/Diarization/Timeline/DiarizerSpeaker.h"

namespace dezerezizi {
namespace speaker_tests {
namespace {

// Builds a segment for speaker 0 with 0.08 s frames, so the duration tests can work from frame
// numbers: frames 0 to 10 last 0.8 s.
DiarizerSegment seg(std::int64_t start, std::int64_t end, bool finalized, float activity = 0.5f) {
  return DiarizerSegment(0, start, end, finalized, 0.08f, activity);
}

using Segments = std::vector<DiarizerSegment>;

// The default name is worked out from the current index and not stored: removing a name brings it
// back, and setIndex changes it.
TEST(DiarizerSpeaker, DisplayNameFollowsRenames) {
  DiarizerSpeaker speaker("ID", 3, std::nullopt);
  EXPECT_EQ(speaker.id(), "ID");
  EXPECT_EQ(speaker.displayName(), "Speaker 3");
  speaker.rename("Host");
  EXPECT_EQ(speaker.displayName(), "Host");
  EXPECT_EQ(speaker.name(), "Host");
  speaker.rename(std::nullopt);
  EXPECT_EQ(speaker.displayName(), "Speaker 3");
  speaker.setIndex(0);
  EXPECT_EQ(speaker.index(), 0);
  EXPECT_EQ(speaker.displayName(), "Speaker 0");
}

TEST(DiarizerSpeaker, AppendsGoWhereTheyAreTold) {
  DiarizerSpeaker speaker("ID", 0, std::nullopt);
  // append picks the list from the segment's own flag, whereas appendFinalized and appendTentative
  // ignore the flag. The flags below are deliberately at odds with the lists to show the
  // difference.
  speaker.append(seg(0, 2, false));
  speaker.appendFinalized(seg(0, 2, false));
  speaker.append(seg(3, 4, true));
  speaker.appendTentative(seg(5, 6, true));
  EXPECT_EQ(speaker.tentativeSegments(), (Segments{seg(0, 2, false), seg(5, 6, true)}));
  EXPECT_EQ(speaker.finalizedSegments(), (Segments{seg(0, 2, false), seg(3, 4, true)}));
  // The flags travel unchanged.
  EXPECT_FALSE(speaker.finalizedSegments()[0].isFinalized);
  EXPECT_TRUE(speaker.tentativeSegments()[1].isFinalized);
  EXPECT_EQ(speaker.segmentCount(), 4);
  EXPECT_EQ(speaker.finalizedSegmentCount(), 2);
  EXPECT_EQ(speaker.tentativeSegmentCount(), 2);
  EXPECT_EQ(speaker.lastSegment(), seg(5, 6, true));

  // The tentative segments go behind the finalized ones in their existing order. Nothing is sorted
  // or merged, so the segment from 0 to 2 now appears twice.
  speaker.finalizeTentativeSegments();
  EXPECT_EQ(speaker.finalizedSegments(),
            (Segments{seg(0, 2, false), seg(3, 4, true), seg(0, 2, false), seg(5, 6, true)}));
  EXPECT_TRUE(speaker.tentativeSegments().empty());
  EXPECT_EQ(speaker.lastSegment(), seg(5, 6, true));
  speaker.clearSegments();
  EXPECT_FALSE(speaker.hasSegments());
  EXPECT_FALSE(speaker.lastSegment().has_value());
}

TEST(DiarizerSpeaker, DurationsAndFrameCounts) {
  DiarizerSpeaker speaker("ID", 0, std::nullopt);
  speaker.setFinalizedSegments({seg(0, 10, true)});
  speaker.setTentativeSegments({seg(20, 25, false)});
  // Ten finalized and five tentative frames of 0.08 s give 0.8 + 0.4 = 1.2 s. The end frame is
  // exclusive, so 20 to 25 counts as 5 frames.
  EXPECT_NEAR(speaker.speechDuration(), 1.2f, 1e-6f);
  EXPECT_NEAR(speaker.finalizedSpeechDuration(), 0.8f, 1e-6f);
  EXPECT_NEAR(speaker.tentativeSpeechDuration(), 0.4f, 1e-6f);
  EXPECT_EQ(speaker.frameCount(), 15);
  EXPECT_EQ(speaker.finalizedFrameCount(), 10);
  EXPECT_EQ(speaker.tentativeFrameCount(), 5);
  // Each segment counts at its own frame duration.
  speaker.appendTentative(DiarizerSegment(0, 0, 4, false, 0.5f, 0));
  // The added segment has 4 frames of 0.5 s, so the sum is 1.2 + 2.0 = 3.2 s. Multiplying all 19
  // frames by 0.08 would give 1.52.
  EXPECT_NEAR(speaker.speechDuration(), 3.2f, 1e-5f);
}

// Runs each pop on a new speaker and compares the returned segment as well as both lists, so a pop
// that takes from the wrong list, or removes without returning, is caught.
TEST(DiarizerSpeaker, Pops) {
  struct Case {
    const char* name;
    Segments finalized, tentative;
    std::function<std::optional<DiarizerSegment>(DiarizerSpeaker&)> pop;
    std::optional<DiarizerSegment> popped;
    Segments finalizedAfter, tentativeAfter;
  };
  // A pop without a named list looks at a single candidate: the last tentative segment, or the
  // last finalized one if nothing is tentative. It doesn't search further when that candidate is
  // refused. With a limit of 10, the tentative start at 9 is refused and the finalized segment at
  // 12 stays, although it would qualify.
  const std::vector<Case> cases = {
      {"popLast takes the finalized one when nothing is tentative", {seg(0, 2, true)}, {},
       [](DiarizerSpeaker& s) { return s.popLast(); }, seg(0, 2, true), {}, {}},
      {"popLast prefers the tentative list", {seg(0, 2, true)}, {seg(4, 6, false)},
       [](DiarizerSpeaker& s) { return s.popLast(); }, seg(4, 6, false), {seg(0, 2, true)}, {}},
      {"popLast of nothing", {}, {}, [](DiarizerSpeaker& s) { return s.popLast(); }, std::nullopt, {}, {}},
      {"starting at or after 10 refuses a tentative start at 9", {seg(12, 14, true)}, {seg(9, 11, false)},
       [](DiarizerSpeaker& s) { return s.popLastStartingAtOrAfter(10); }, std::nullopt, {seg(12, 14, true)},
       {seg(9, 11, false)}},
      {"starting at or after 9", {seg(12, 14, true)}, {seg(9, 11, false)},
       [](DiarizerSpeaker& s) { return s.popLastStartingAtOrAfter(9); }, seg(9, 11, false), {seg(12, 14, true)}, {}},
      {"starting at or after, finalized candidate", {seg(1, 2, true), seg(12, 14, true)}, {},
       [](DiarizerSpeaker& s) { return s.popLastStartingAtOrAfter(12); }, seg(12, 14, true), {seg(1, 2, true)}, {}},
      {"popLast(finalized: true)", {seg(1, 2, true)}, {seg(3, 4, false)},
       [](DiarizerSpeaker& s) { return s.popLast(true); }, seg(1, 2, true), {}, {seg(3, 4, false)}},
      {"popLast(finalized: false)", {seg(1, 2, true)}, {seg(3, 4, false)},
       [](DiarizerSpeaker& s) { return s.popLast(false); }, seg(3, 4, false), {seg(1, 2, true)}, {}},
      {"popLastTentative of an empty list", {seg(1, 2, true)}, {},
       [](DiarizerSpeaker& s) { return s.popLastTentative(); }, std::nullopt, {seg(1, 2, true)}, {}},
      {"popLastFinalized", {seg(1, 2, true), seg(5, 6, true)}, {seg(3, 4, false)},
       [](DiarizerSpeaker& s) { return s.popLastFinalized(); }, seg(5, 6, true), {seg(1, 2, true)},
       {seg(3, 4, false)}},
      {"a predicate that refuses", {}, {seg(3, 4, false)},
       [](DiarizerSpeaker& s) { return s.popLastWhere([](const DiarizerSegment&) { return false; }); },
       std::nullopt, {}, {seg(3, 4, false)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiarizerSpeaker speaker("ID", 0, std::nullopt);
    speaker.setFinalizedSegments(c.finalized);
    speaker.setTentativeSegments(c.tentative);
    // The pop has to run before the list checks, as they describe the state it leaves behind.
    EXPECT_EQ(c.pop(speaker), c.popped);
    EXPECT_EQ(speaker.finalizedSegments(), c.finalizedAfter);
    EXPECT_EQ(speaker.tentativeSegments(), c.tentativeAfter);
  }
}

TEST(DiarizerSpeaker, APredicateThatThrowsRemovesNothingAndReleasesTheLock) {
  DiarizerSpeaker speaker("ID", 0, std::nullopt);
  speaker.setTentativeSegments({seg(3, 4, false)});
  // The predicate runs before anything is removed, so an exception passes to the caller with the
  // lists unchanged.
  EXPECT_THROW(speaker.popLastWhere([](const DiarizerSegment&) -> bool { throw std::runtime_error("no"); }),
               std::runtime_error);
  // Would deadlock if the lock were still held.
  EXPECT_EQ(speaker.tentativeSegments(), (Segments{seg(3, 4, false)}));
  // The segment is still there and can be popped as usual after the failed attempt.
  EXPECT_EQ(speaker.popLast(), seg(3, 4, false));
}

TEST(DiarizerSpeaker, SnapshotsCarryEverythingButTheId) {
  DiarizerSpeaker speaker("ID", 2, "Guest");
  speaker.setFinalizedSegments({seg(0, 3, true)});
  speaker.setTentativeSegments({seg(5, 7, false)});
  // The snapshot is a separate copy: the speaker is renamed and cleared further down, and the
  // snapshot still serves to restore it.
  const DiarizerSpeaker::Snapshot snap = speaker.snapshot();
  EXPECT_EQ(snap.name, "Guest");
  EXPECT_EQ(snap.index, 2);

  // Two speakers are built from one snapshot to show that each gets a new id. Reusing the old one
  // would make copies indistinguishable from the original.
  const DiarizerSpeaker a(snap), b(snap);
  EXPECT_NE(a.id(), b.id());
  EXPECT_NE(a.id(), "ID");
  for (const DiarizerSpeaker* s : {&a, &b}) {
    EXPECT_EQ(s->name(), "Guest");
    EXPECT_EQ(s->index(), 2);
    EXPECT_EQ(s->finalizedSegments(), snap.finalizedSegments);
    EXPECT_EQ(s->tentativeSegments(), snap.tentativeSegments);
    // Segment ids, unlike the speaker's, do travel with the snapshot, so a segment can be
    // recognised in the copy.
    EXPECT_EQ(s->finalizedSegments()[0].id(), snap.finalizedSegments[0].id());
  }

  speaker.rename("Other");
  speaker.setIndex(5);
  speaker.clearSegments();
  // The flag decides only about the name: true keeps the current one, here "Other", while index
  // and segments come from the snapshot. With false, further down, the name is taken back as well.
  speaker.restore(snap, true);
  EXPECT_EQ(speaker.name(), "Other");
  EXPECT_EQ(speaker.index(), 2);
  EXPECT_EQ(speaker.finalizedSegments(), snap.finalizedSegments);
  EXPECT_EQ(speaker.tentativeSegments(), snap.tentativeSegments);
  speaker.restore(snap, false);
  EXPECT_EQ(speaker.name(), "Guest");
  // Restoring works on the existing speaker, so its id survives, in contrast to construction from
  // a snapshot.
  EXPECT_EQ(speaker.id(), "ID");
}

// Both flag values must empty the tentative list and leave the finalized one alone. The kept
// storage itself is not observed here, only that the list can be filled again afterwards.
TEST(DiarizerSpeaker, ClearingTentativeSegmentsKeepsStorageOnlyWhenAsked) {
  DiarizerSpeaker speaker("ID", 0, std::nullopt);
  speaker.setTentativeSegments({seg(0, 1, false), seg(2, 3, false)});
  speaker.setFinalizedSegments({seg(0, 1, true)});
  speaker.clearTentativeSegments(true);
  EXPECT_EQ(speaker.tentativeSegmentCount(), 0);
  EXPECT_EQ(speaker.finalizedSegmentCount(), 1);
  speaker.appendTentative(seg(4, 5, false));
  speaker.clearTentativeSegments(false);
  // size() converts to bool, so this passes only for an empty list.
  EXPECT_FALSE(speaker.tentativeSegments().size());
  EXPECT_TRUE(speaker.hasSegments());
}

}  // namespace
}  // namespace speaker_tests
}  // namespace dezerezizi
