// The timeline: chunk application and the segment builder, retention and
// lookups, speaker slots, resets, rebuilds and snapshots, random streams
// against two references, and readers on other threads.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <thread>

#include "Dezerezizi/Diarization/Timeline/DiarizerTimeline.h"

namespace dezerezizi {
namespace timeline_tests {
namespace {

using Floats = std::vector<float>;
using Segments = std::vector<DiarizerSegment>;
using Frames = DiarizerTimelineConfig::Frames;

// Speaker, frames and activity of a segment.
struct Seg {
  // Frames are half-open: start 0 and end 2 cover frames 0 and 1. A start may be negative when an
  // onset pad reaches back before frame 0.
  std::int64_t speaker, start, end;
  float activity;
};

// The sizes are asserted before the loop because expected[i] is read with an index bounded by
// actual. A failed ASSERT leaves only this helper, so the calling test runs on. isFinalized isn't
// compared here; callers that care about it check it themselves.
void expectSegments(const Segments& actual, const std::vector<Seg>& expected, float tolerance = 1e-6f) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(actual[i].speakerIndex, expected[i].speaker);
    EXPECT_EQ(actual[i].startFrame, expected[i].start);
    EXPECT_EQ(actual[i].endFrame, expected[i].end);
    EXPECT_NEAR(actual[i].activity, expected[i].activity, tolerance);
  }
}

// Fills in a speaker count only where the case left it out, so a case that sets numSpeakers to 2
// keeps its two speakers.
DiarizerTimelineConfig oneSpeaker(Frames f = {}) {
  f.numSpeakers = f.numSpeakers.value_or(1);
  return DiarizerTimelineConfig(f);
}

// ---------------------------------------------------------------------------
// The segment builder

struct Chunk {
  // Both arrays are flat, frame after frame with one value per speaker. The tentative values are
  // the look-ahead that follows the finalized frames of the same chunk.
  Floats finalized, tentative;
};

// Every case gets a fresh timeline and feeds it chunk by chunk. Finalized segments are gathered
// over all updates, since each is reported once. Tentative ones are taken from the last update
// alone, because every chunk replaces them.
TEST(DiarizerTimeline, BuilderCases) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    Frames config;
    std::vector<Chunk> chunks;
    std::vector<Seg> finalized;  // over all updates, in order
    std::vector<Seg> tentative;  // of the last update
  };
  // Activity averages active frames only. In the bridged case frames 0 to 2 hold 0.9, 3 and 4 are
  // silent, 5 to 7 hold 0.8: the gap of 2 is within minFramesOff, so one segment 0 to 8 results
  // with (2.7 + 2.4) / 6 = 0.85. In the dropped case the single 0.95 at frame 6 is shorter than
  // minFramesOn, so it changes neither the end 4 nor the mean (0.9 + 0.7 + 0.8 + 0.6) / 4 = 0.75.
  // In the look-ahead case the 0.8 of the first chunk is gone from the second mean.
  const std::vector<Case> cases = {
      {"one region", {}, {{{0.9f, 0.9f, 0.1f}, {}}, {{}, {}}}, {{0, 0, 2, 0.9f}}, {}},
      {"an open region is tentative, closed at the block end",
       {}, {{{0.9f, 0.9f, 0.9f}, {}}}, {}, {{0, 0, 3, 0.9f}}},
      {"the next chunk continues the open region",
       {}, {{{0.9f, 0.9f, 0.9f}, {}}, {{0.7f, 0.1f}, {}}}, {{0, 0, 4, (0.9f * 3 + 0.7f) / 4}}, {}},
      {"the tentative pass sees the look-ahead without keeping it",
       {}, {{{0.9f}, {0.8f, 0.1f}}, {{0.9f}, {0.9f}}}, {}, {{0, 0, 3, (0.9f * 3) / 3}}},
      {"onset pad reaches before the stream", {.onsetPadFrames = 2},
       {{{0.9f, 0.1f, 0, 0, 0}, {}}}, {{0, -2, 1, 0.9f}}, {}},
      {"a gap of two frames is bridged", {.minFramesOff = 2},
       {{{0.9f, 0.9f, 0.9f, 0.1f, 0.1f, 0.8f, 0.8f, 0.8f, 0, 0, 0, 0}, {}}}, {{0, 0, 8, 0.85f}}, {}},
      {"a gap of three is not", {.minFramesOff = 2},
       {{{0.9f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.8f, 0.8f, 0, 0, 0, 0}, {}}},
       {{0, 0, 3, 0.9f}, {0, 6, 8, 0.8f}}, {}},
      {"two active frames are too few", {.minFramesOn = 3}, {{{0.9f, 0.9f, 0.1f, 0, 0}, {}}}, {}, {}},
      {"three are enough", {.minFramesOn = 3}, {{{0.9f, 0.9f, 0.6f, 0.1f, 0, 0}, {}}}, {{0, 0, 3, 2.4f / 3}}, {}},
      {"a short region bridged and dropped leaves the pending segment", {.minFramesOn = 3, .minFramesOff = 3},
       {{{0.9f, 0.7f, 0.8f, 0.6f, 0.1f, 0.1f, 0.95f, 0.1f, 0, 0, 0, 0, 0}, {}}}, {{0, 0, 4, 0.75f}}, {}},
      {"offset pad at the last finalized frame is tentative first", {.offsetPadFrames = 1},
       {{{0.9f, 0.9f, 0.1f}, {}}}, {}, {{0, 0, 3, 0.9f}}},
      {"and finalized later", {.offsetPadFrames = 1},
       {{{0.9f, 0.9f, 0.1f}, {}}, {{0.1f}, {}}, {{0.1f}, {}}}, {{0, 0, 3, 0.9f}}, {}},
      {"NaN is silence", {}, {{{nan, 0.9f, nan, 0.9f, 0.9f, 0.1f, nan, 0}, {}}}, {{0, 1, 2, 0.9f}, {0, 3, 5, 0.9f}}, {}},
      {"onset strictly above, offset at or above", {.onsetThreshold = 0.6f, .offsetThreshold = 0.4f},
       {{{0.6f, 0.61f, 0.4f, 0.39f, 0.6f, 0}, {}}}, {{0, 1, 3, 0.505f}}, {}},
      {"thresholds see the raw value, activity the logit", {.activityType = DiarizerActivityType::logits},
       {{{0.9f, 0.5f, 0.4f, 0}, {}}}, {{0, 0, 2, (logit(0.9f) + logit(0.5f)) / 2}}, {}},
      {"speakers interleave frame by frame", {.numSpeakers = 2},
       {{{0.9f, 0.1f, 0.9f, 0.9f, 0.1f, 0.9f, 0, 0}, {}}}, {{0, 0, 2, 0.9f}, {1, 1, 3, 0.9f}}, {}},
      {"a pending segment near the block end waits for bridging", {.minFramesOff = 2},
       {{{0.9f, 0.1f, 0.1f}, {}}, {{0.8f, 0.1f, 0, 0, 0}, {}}}, {{0, 0, 4, 0.85f}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiarizerTimeline timeline(oneSpeaker(c.config));
    Segments finalized;
    // Overwritten by each chunk, so after the loop it holds the update of the last one.
    DiarizerTimelineUpdate last;
    for (const Chunk& chunk : c.chunks) {
      last = timeline.addChunk(chunk.finalized, chunk.tentative);
      finalized.insert(finalized.end(), last.finalizedSegments.begin(), last.finalizedSegments.end());
    }
    expectSegments(finalized, c.finalized);
    expectSegments(last.tentativeSegments, c.tentative);
    for (const auto& s : finalized) EXPECT_TRUE(s.isFinalized);
    for (const auto& s : last.tentativeSegments) EXPECT_FALSE(s.isFinalized);
    // Stored segments are the update's.
    Segments storedFinalized, storedTentative;
    for (const auto& [index, speaker] : timeline.speakers()) {
      EXPECT_EQ(speaker->index(), index);
      for (const auto& s : speaker->finalizedSegments()) storedFinalized.push_back(s);
      for (const auto& s : speaker->tentativeSegments()) storedTentative.push_back(s);
    }
    // Stored segments come out speaker by speaker, while an update lists them in the order they
    // were finished, which can mix speakers. Sorting both sides compares their contents without
    // depending on either order.
    std::sort(storedFinalized.begin(), storedFinalized.end());
    Segments sortedFinalized = finalized;
    std::sort(sortedFinalized.begin(), sortedFinalized.end());
    EXPECT_EQ(storedFinalized, sortedFinalized);
    // Only the number is compared for the tentative part; its values were already checked on the
    // update itself.
    EXPECT_EQ(storedTentative.size(), last.tentativeSegments.size());
  }
}

// The region 0 to 2 has closed by frame 2, so no region is open that an empty chunk could report
// again as tentative. Compare the builder case with an open region, which shows up as tentative at
// the block end.
TEST(DiarizerTimeline, AnEmptyChunkAfterAClosedRegionChangesNothing) {
  DiarizerTimeline timeline(oneSpeaker());
  (void)timeline.addChunk({0.9f, 0.9f, 0.1f}, {});
  // The snapshot has to hold its own copy of the state, or the comparisons after the next chunk
  // would compare the timeline with itself.
  const auto before = timeline.snapshot();
  const auto update = timeline.addChunk({}, {});
  EXPECT_TRUE(update.finalizedSegments.empty());
  EXPECT_TRUE(update.tentativeSegments.empty());
  const auto after = timeline.snapshot();
  EXPECT_EQ(after.scratches, before.scratches);
  EXPECT_EQ(after.numFinalizedFrames, 3);
  EXPECT_EQ(after.speakers.at(0).finalizedSegments, before.speakers.at(0).finalizedSegments);
}

// A slot gets a speaker only once it has a segment. The first chunk stays silent in both slots and
// makes none; the second is active in slot 1 at frame 1 and makes that speaker alone.
TEST(DiarizerTimeline, UpdatesCarryTheChunkAndSpeakersAreMadeOnDemand) {
  DiarizerTimeline timeline(DiarizerTimelineConfig(2, 0.08f));
  EXPECT_TRUE(timeline.speakers().empty());
  (void)timeline.addChunk({0.1f, 0.1f}, {});
  EXPECT_TRUE(timeline.speakers().empty());
  const auto update = timeline.addChunk({0.1f, 0.9f, 0.1f, 0.1f}, {0.3f, 0.4f});
  // One frame was finalized by the chunk before, so this one starts at frame 1. Its four finalized
  // values are two frames of two speakers, and its two tentative values one frame.
  EXPECT_EQ(update.chunkResult.startFrame, 1);
  EXPECT_EQ(update.chunkResult.finalizedFrameCount, 2);
  EXPECT_EQ(update.chunkResult.tentativeFrameCount, 1);
  EXPECT_EQ(update.chunkResult.finalizedPredictions, (Floats{0.1f, 0.9f, 0.1f, 0.1f}));
  EXPECT_EQ(update.chunkResult.tentativePredictions, (Floats{0.3f, 0.4f}));
  const auto speakers = timeline.speakers();
  ASSERT_EQ(speakers.size(), 1u);
  EXPECT_EQ(speakers.at(1)->index(), 1);
  EXPECT_FALSE(speakers.at(1)->name().has_value());
  EXPECT_EQ(timeline.numFrames(), 4);
  // Three finalized frames and one tentative frame at 0.08 seconds each: 0.24 + 0.08 = 0.32.
  EXPECT_NEAR(timeline.duration(), 0.32f, 1e-6f);
  EXPECT_NEAR(timeline.finalizedDuration(), 0.24f, 1e-6f);
  EXPECT_NEAR(timeline.tentativeDuration(), 0.08f, 1e-6f);
  EXPECT_TRUE(timeline.hasSegments());
}

TEST(DiarizerTimeline, MisalignedArraysChangeNothing) {
  struct Case {
    Floats finalized, tentative;
    DiarizerTimelineError::Kind kind;
    std::int64_t count;
  };
  // With four speakers, 10 and 3 are no multiples of 4 while 8 is. The middle case breaks both
  // arrays and expects the finalized one to be named, which fixes the order of the two checks.
  for (const Case& c : {Case{Floats(10, 0.9f), {}, DiarizerTimelineError::Kind::misalignedFinalizedPredictions, 10},
                        Case{Floats(10, 0.9f), Floats(3, 0.9f),
                             DiarizerTimelineError::Kind::misalignedFinalizedPredictions, 10},
                        Case{Floats(8, 0.9f), Floats(3, 0.9f),
                             DiarizerTimelineError::Kind::misalignedTentativePredictions, 3}}) {
    // The timeline first receives two finalized frames and a tentative one, loud in all slots.
    // That leaves predictions, open regions and tentative segments in place, so a refused chunk
    // that altered part of them would be noticed.
    DiarizerTimeline timeline(DiarizerTimelineConfig(4, 0.08f));
    (void)timeline.addChunk(Floats(8, 0.9f), Floats(4, 0.9f));
    const auto before = timeline.snapshot();
    try {
      (void)timeline.addChunk(c.finalized, c.tentative);
      ADD_FAILURE() << "accepted";
    } catch (const DiarizerTimelineError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(e.count(), c.count);
      EXPECT_EQ(e.numSpeakers(), 4);
    }
    const auto after = timeline.snapshot();
    EXPECT_EQ(after.finalizedPredictions, before.finalizedPredictions);
    EXPECT_EQ(after.tentativePredictions, before.tentativePredictions);
    EXPECT_EQ(after.numFinalizedFrames, before.numFinalizedFrames);
    EXPECT_EQ(after.scratches, before.scratches);
    // Equal sizes are asserted first because the loop looks up each earlier index with at(), which
    // throws when the speaker is absent.
    ASSERT_EQ(after.speakers.size(), before.speakers.size());
    for (const auto& [index, speaker] : before.speakers) {
      EXPECT_EQ(after.speakers.at(index).tentativeSegments, speaker.tentativeSegments);
    }
  }
  DiarizerTimeline timeline(DiarizerTimelineConfig(4, 0.08f));
  try {
    (void)timeline.addChunk(Floats(10, 0.f), {});
    ADD_FAILURE();
  } catch (const DiarizerTimelineError& e) {
    // Pins the whole text, with both the offending count and the speaker count in it.
    EXPECT_STREQ(e.what(), "The number of finalized predictions (10) isn't a multiple of the speaker count (4).");
  }
  // validate() makes the same check without adding anything, so a caller can test arrays
  // beforehand.
  EXPECT_THROW(timeline.validate({}, Floats(5, 0.f)), DiarizerTimelineError);
  EXPECT_NO_THROW(timeline.validate(Floats(8, 0.f), Floats(4, 0.f)));
}

TEST(DiarizerTimeline, ProgrammingErrorsAreRefusedBeforeAnyChange) {
  for (std::int64_t n : {0, -1}) {
    EXPECT_THROW(DiarizerTimeline(DiarizerTimelineConfig(n, 0.08f)), std::invalid_argument) << n;
  }
  DiarizerTimelineConfig negative(2, 0.08f);
  negative.maxStoredFrames = -1;
  // The braces matter: with parentheses this statement would declare a variable named negative
  // instead of constructing a timeline from the config.
  EXPECT_THROW(DiarizerTimeline{negative}, std::invalid_argument);

  // A chunk whose counts disagree with its arrays would move the cursor
  // by one count while the builder numbers frames by the other.
  struct Counts {
    // Counts claimed by the caller. The arrays used below hold two finalized frames and one
    // tentative frame for two speakers, so 2 and 1 would be the matching pair, and each case
    // departs from it in one count.
    std::int64_t finalized, tentative;
  };
  for (const Counts& c : {Counts{3, 1}, Counts{2, 0}, Counts{-1, 1}}) {
    DiarizerTimeline timeline(DiarizerTimelineConfig(2, 0.08f));
    try {
      (void)timeline.addChunk(DiarizerChunkResult(0, Floats(4, 0.9f), c.finalized, Floats(2, 0.9f), c.tentative));
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      // The message has to contain the claimed finalized count, also in the case where the
      // tentative count is the one that disagrees.
      EXPECT_NE(std::string(e.what()).find(std::to_string(c.finalized)), std::string::npos) << e.what();
    }
    // The refusal has to come before the cursor moves and before any prediction is stored.
    EXPECT_EQ(timeline.numFrames(), 0);
    EXPECT_TRUE(timeline.finalizedPredictions().empty());
  }

  // Frame numbers beyond 64 bits.
  DiarizerTimeline padded(oneSpeaker({.onsetPadFrames = std::numeric_limits<std::int64_t>::max()}));
  // The region itself is ordinary; it is the huge onset pad that gets the chunk refused. Cursor,
  // predictions and speakers are checked separately because each could have been changed before
  // the exception.
  EXPECT_THROW((void)padded.addChunk({0.9f, 0.9f}, {}), std::invalid_argument);
  EXPECT_EQ(padded.numFrames(), 0);
  EXPECT_TRUE(padded.finalizedPredictions().empty());
  EXPECT_TRUE(padded.speakers().empty());

  DiarizerTimeline timeline(DiarizerTimelineConfig(2, 0.08f));
  // A snapshot carries one scratch per slot. Dropping one leaves a single scratch for two
  // speakers, which both restore() and the constructor must refuse.
  auto snapshot = timeline.snapshot();
  snapshot.scratches.pop_back();
  EXPECT_THROW(timeline.restore(snapshot, false), std::invalid_argument);
  EXPECT_THROW(DiarizerTimeline(snapshot, DiarizerTimelineConfig(2, 0.08f)), std::invalid_argument);
  auto misaligned = timeline.snapshot();
  // One value is half a frame for two speakers. The check after the refused restore makes sure
  // that the value wasn't taken over.
  misaligned.tentativePredictions = {0.5f};
  EXPECT_THROW(timeline.restore(misaligned, false), std::invalid_argument);
  EXPECT_TRUE(timeline.tentativePredictions().empty());
  auto beyondCursor = timeline.snapshot();
  // A whole frame this time, but the snapshot's cursor is still 0. There can't be more stored
  // finalized frames than frames finalized so far.
  beyondCursor.finalizedPredictions = {0.5f, 0.5f};
  EXPECT_THROW(timeline.restore(beyondCursor, false), std::invalid_argument);
  EXPECT_THROW(timeline.setSpeaker(nullptr, 0, false), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Retention, finalization and lookups

TEST(DiarizerTimeline, RetentionKeepsTheNewestFrames) {
  // Five frames of four speakers arrive in chunks of three and two. With room for two frames, only
  // frames 3 and 4 remain, which are the values from index 12 on. The cursor still counts all
  // five.
  DiarizerTimelineConfig config(4, 0.08f);
  config.maxStoredFrames = 2;
  DiarizerTimeline timeline(config);
  Floats frames;
  for (int i = 0; i < 20; ++i) frames.push_back(static_cast<float>(i) / 20);
  (void)timeline.addChunk(Floats(frames.begin(), frames.begin() + 12), {});
  (void)timeline.addChunk(Floats(frames.begin() + 12, frames.end()), {0.5f, 0.5f, 0.5f, 0.5f});
  EXPECT_EQ(timeline.finalizedPredictions(), Floats(frames.begin() + 12, frames.end()));
  EXPECT_EQ(timeline.numFinalizedFrames(), 5);
  // Frame numbers stay absolute after old frames are dropped: frame 2 is gone and gives NaN, while
  // speaker 0 at frame 4 is value 4 * 4 + 0 = 16 and speaker 3 at frame 3 is 3 * 4 + 3 = 15.
  EXPECT_TRUE(std::isnan(timeline.finalizedPrediction(0, 2)));
  EXPECT_EQ(timeline.finalizedPrediction(0, 4), frames[16]);
  EXPECT_EQ(timeline.finalizedPrediction(3, 3), frames[15]);
  EXPECT_TRUE(std::isnan(timeline.finalizedPrediction(4, 4)));
  // The speaker index must be checked on its own. In a flat array, speaker -1 at frame 4 would
  // land on index 15, which is a stored value of frame 3.
  EXPECT_TRUE(std::isnan(timeline.finalizedPrediction(-1, 4)));
  // Frame 5 exists but is tentative, so the finalized lookup must not answer for it.
  EXPECT_TRUE(std::isnan(timeline.finalizedPrediction(0, 5)));

  // Zero is a valid limit and means that no predictions are kept, unlike an absent limit, which
  // keeps them all. Frames are still counted.
  config.maxStoredFrames = 0;
  DiarizerTimeline none(config);
  (void)none.addChunk(frames, {});
  EXPECT_TRUE(none.finalizedPredictions().empty());
  EXPECT_EQ(none.numFinalizedFrames(), 5);
  for (std::int64_t f = 0; f < 6; ++f) EXPECT_TRUE(std::isnan(none.finalizedPrediction(0, f)));
}

TEST(DiarizerTimeline, TentativeLookups) {
  DiarizerTimeline timeline(DiarizerTimelineConfig(2, 0.08f));
  (void)timeline.addChunk({0.1f, 0.2f}, {0.3f, 0.4f, 0.5f, 0.6f});
  struct Case {
    std::int64_t speaker, frame;
    float value;
  };
  // Frame 0 is finalized, so the look-ahead holds frames 1 and 2. Speaker 2 at frame 1 would fall
  // on the 0.5 of the next frame if only the flat index were checked. The extreme frame numbers
  // catch arithmetic done before the range check, such as subtracting the cursor from the smallest
  // 64-bit value, which overflows.
  for (const Case& c : {Case{0, 1, 0.3f}, Case{1, 1, 0.4f}, Case{1, 2, 0.6f}, Case{0, 0, NAN}, Case{0, 3, NAN},
                        Case{2, 1, NAN}, Case{-1, 2, NAN}, Case{0, std::numeric_limits<std::int64_t>::min(), NAN},
                        Case{0, std::numeric_limits<std::int64_t>::max(), NAN}}) {
    const float got = timeline.tentativePrediction(c.speaker, c.frame);
    // NaN compares unequal even to itself, so the expected NaN needs its own branch.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(got)) << c.speaker << "@" << c.frame;
    } else {
      EXPECT_EQ(got, c.value) << c.speaker << "@" << c.frame;
    }
  }
  EXPECT_EQ(timeline.finalizedPrediction(1, 0), 0.2f);
  EXPECT_TRUE(std::isnan(timeline.finalizedPrediction(0, std::numeric_limits<std::int64_t>::min())));
}

// Speaker 0 is active in frame 0 and closed by frame 1, so its segment is already final. Speaker 1
// is active only in frames 2 and 3, which are look-ahead, so its segment 2 to 4 is tentative until
// finalize() moves it.
TEST(DiarizerTimeline, FinalizeFoldsTheTentativePart) {
  DiarizerTimeline timeline(DiarizerTimelineConfig(2, 0.08f));
  (void)timeline.addChunk({0.9f, 0.1f, 0.1f, 0.1f}, {0.1f, 0.9f, 0.1f, 0.9f, 0.1f, 0.1f});
  EXPECT_EQ(timeline.numTentativeFrames(), 3);
  // Taken before finalize() to show that folding the look-ahead leaves the builder's state for
  // each slot as it was.
  const auto scratches = timeline.snapshot().scratches;
  timeline.finalize();
  EXPECT_EQ(timeline.numFinalizedFrames(), 5);
  EXPECT_EQ(timeline.numTentativeFrames(), 0);
  EXPECT_TRUE(timeline.tentativePredictions().empty());
  // Two finalized and three tentative frames of two speakers make 5 * 2 = 10 values.
  EXPECT_EQ(timeline.finalizedPredictions().size(), 10u);
  EXPECT_EQ(timeline.snapshot().scratches, scratches);
  const auto speakers = timeline.speakers();
  const Segments zero = speakers.at(0)->finalizedSegments();
  const Segments one = speakers.at(1)->finalizedSegments();
  ASSERT_EQ(zero.size(), 1u);
  EXPECT_TRUE(zero[0].isFinalized);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], DiarizerSegment(1, 2, 4, false, 0.08f, 0));
  // The segment changes lists but keeps its flag. After finalize(), the list a segment is in and
  // its isFinalized can therefore disagree, and code must not infer one from the other.
  EXPECT_FALSE(one[0].isFinalized);
  EXPECT_EQ(speakers.at(1)->tentativeSegmentCount(), 0);
}

// With storeSegments off the update is the only place where segments appear. Frame 0 gives a
// finalized one, closed by frame 1, and the look-ahead frame 2 a tentative one, but no speaker is
// made for either.
TEST(DiarizerTimeline, WithoutStoredSegmentsUpdatesStillListThem) {
  DiarizerTimeline timeline(oneSpeaker({.storeSegments = false}));
  const auto update = timeline.addChunk({0.9f, 0.1f}, {0.9f});
  EXPECT_EQ(update.finalizedSegments.size(), 1u);
  EXPECT_EQ(update.tentativeSegments.size(), 1u);
  EXPECT_TRUE(timeline.speakers().empty());
  EXPECT_FALSE(timeline.hasSegments());
}

// ---------------------------------------------------------------------------
// Speaker slots, resets and snapshots

TEST(DiarizerTimeline, NamingSlots) {
  // existing lists the slots taken beforehand. An absent index leaves the choice to the timeline,
  // which takes the lowest free slot: with 0 and 2 taken that is 1, not 3.
  struct Case {
    const char* name;
    std::vector<std::int64_t> existing;
    std::optional<std::int64_t> index;
    std::optional<std::int64_t> placed;  // absent: refused
  };
  for (const Case& c : {Case{"first free slot", {0, 1}, std::nullopt, 2},
                        Case{"a gap comes first", {0, 2}, std::nullopt, 1},
                        Case{"full", {0, 1, 2, 3}, std::nullopt, std::nullopt},
                        Case{"past the end", {}, 4, std::nullopt}, Case{"negative", {}, -1, std::nullopt},
                        Case{"an existing slot", {0}, 0, 0}, Case{"a free slot", {}, 3, 3}}) {
    SCOPED_TRACE(c.name);
    DiarizerTimeline timeline(DiarizerTimelineConfig(4, 0.08f));
    for (auto i : c.existing) ASSERT_TRUE(timeline.nameSpeaker(std::nullopt, i));
    const auto before = timeline.speakers();
    const auto speaker = timeline.nameSpeaker("Host", c.index);
    if (!c.placed) {
      // A refusal returns null instead of throwing and leaves the same speaker objects in the same
      // slots.
      EXPECT_EQ(speaker, nullptr);
      EXPECT_EQ(timeline.speakers(), before);
      continue;
    }
    ASSERT_NE(speaker, nullptr);
    EXPECT_EQ(speaker->index(), *c.placed);
    EXPECT_EQ(speaker->name(), "Host");
    EXPECT_EQ(timeline.speakers().at(*c.placed), speaker);
    // Naming a taken slot renames the speaker that is there, so its id must survive.
    if (before.contains(*c.placed)) {
      EXPECT_EQ(before.at(*c.placed)->id(), speaker->id());
    }
  }
  DiarizerTimeline timeline(DiarizerTimelineConfig(4, 0.08f));
  // Indices outside the slots and an empty slot inside them are treated alike: nothing is removed
  // and null comes back.
  EXPECT_EQ(timeline.removeSpeaker(-1, true), nullptr);
  EXPECT_EQ(timeline.removeSpeaker(4, true), nullptr);
  EXPECT_EQ(timeline.removeSpeaker(2, true), nullptr);
  const auto two = timeline.nameSpeaker("Two", 2);
  // The removed speaker is handed back as the same object, so the caller can go on using it or
  // place it again.
  EXPECT_EQ(timeline.removeSpeaker(2, false), two);
  EXPECT_TRUE(timeline.speakers().empty());
  EXPECT_EQ(timeline.setSpeaker(std::make_shared<DiarizerSpeaker>("X", 0, std::nullopt), 4, true), nullptr);
}

// Slot 1 of two speaks from frame 2 on, into the tentative part.
std::unique_ptr<DiarizerTimeline> speakingInSlotOne() {
  // The active frame 2 is finalized and frame 3 is look-ahead. The region is therefore open in the
  // scratch of slot 1, and the tentative segment 2 to 4 is built from both parts. The tests below
  // depend on this split.
  auto timeline = std::make_unique<DiarizerTimeline>(DiarizerTimelineConfig(2, 0.08f));
  (void)timeline->addChunk({0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.9f}, {0.1f, 0.9f});
  return timeline;
}

TEST(DiarizerTimeline, SetSpeakerInheritsOrForgetsTheOpenRegion) {
  {
    // With true as the last argument the new speaker takes over the segments and the open region
    // of the one it replaces.
    auto holder = speakingInSlotOne();
    auto& timeline = *holder;
    const auto old = timeline.speakers().at(1);
    ASSERT_EQ(old->tentativeSegments(), (Segments{DiarizerSegment(1, 2, 4, false, 0.08f, 0)}));
    auto fresh = std::make_shared<DiarizerSpeaker>("NEW", 7, "Guest");
    EXPECT_EQ(timeline.setSpeaker(fresh, 1, true), fresh);
    // The speaker was made with index 7; being placed in slot 1 overwrites that.
    EXPECT_EQ(fresh->index(), 1);
    EXPECT_EQ(fresh->tentativeSegments(), (Segments{DiarizerSegment(1, 2, 4, false, 0.08f, 0)}));
    // The segments are moved, not copied. The replaced speaker is still held here, so one left
    // with its old list would show.
    EXPECT_FALSE(old->hasSegments());
    EXPECT_EQ(timeline.speakers().at(1), fresh);
    // The scratch kept the region open: the next chunk extends it.
    const auto update = timeline.addChunk({0.1f, 0.9f, 0.1f, 0.1f}, {});
    // Frame 3 is active and frame 4 silent, so the region that began at frame 2, in the earlier
    // chunk, closes as 2 to 4. Without the kept scratch it would begin at 3.
    expectSegments(update.finalizedSegments, {{1, 2, 4, 0.9f}});
    EXPECT_EQ(fresh->finalizedSegments(), (Segments{DiarizerSegment(1, 2, 4, true, 0.08f, 0)}));
    EXPECT_FALSE(old->hasSegments());
  }
  {
    auto holder = speakingInSlotOne();
    auto& timeline = *holder;
    auto fresh = std::make_shared<DiarizerSpeaker>("NEW", 7, std::nullopt);
    (void)timeline.setSpeaker(fresh, 1, false);
    EXPECT_FALSE(fresh->hasSegments());
    // With false the slot's builder state goes back to its default, or the new speaker would later
    // receive a segment begun by the old one.
    EXPECT_EQ(timeline.snapshot().scratches[1], DiarizerTimeline::SegmentScratch{});
    // The region is forgotten; the next active frame starts anew.
    const auto update = timeline.addChunk({0.1f, 0.9f, 0.1f, 0.1f}, {});
    // The same chunk as above now gives 3 to 4: frame 2 was forgotten with the scratch.
    expectSegments(update.finalizedSegments, {{1, 3, 4, 0.9f}});
  }
  {
    // Not speaking: nothing moves, the scratch stays.
    DiarizerTimeline timeline(DiarizerTimelineConfig(2, 0.08f));
    (void)timeline.addChunk({0.1f, 0.9f, 0.1f, 0.1f}, {});
    const auto scratches = timeline.snapshot().scratches;
    auto fresh = std::make_shared<DiarizerSpeaker>("NEW", 0, std::nullopt);
    (void)timeline.setSpeaker(fresh, std::nullopt, true);
    // No index was asked for. Slot 1 is taken, so the speaker goes to slot 0, the lowest free one,
    // and slot 1 keeps its finished segment.
    EXPECT_EQ(fresh->index(), 0);
    EXPECT_FALSE(fresh->hasSegments());
    EXPECT_EQ(timeline.speakers().at(1)->finalizedSegmentCount(), 1);
    EXPECT_EQ(timeline.snapshot().scratches, scratches);
  }
}

TEST(DiarizerTimeline, ResetsKeepNamesAndIdsWhereAsked) {
  auto holder = speakingInSlotOne();
  auto& timeline = *holder;
  const auto host = timeline.nameSpeaker("Host", 0);
  const auto one = timeline.speakers().at(1);
  // Segments, predictions, cursor and scratches are cleared, while the speakers stay in their
  // slots as the same objects, which is why pointers are compared below.
  timeline.reset(true);
  EXPECT_FALSE(timeline.hasSegments());
  EXPECT_EQ(timeline.numFrames(), 0);
  EXPECT_TRUE(timeline.finalizedPredictions().empty());
  EXPECT_EQ(timeline.snapshot().scratches, std::vector<DiarizerTimeline::SegmentScratch>(2));
  EXPECT_EQ(timeline.speakers().at(0), host);
  EXPECT_EQ(host->name(), "Host");
  EXPECT_EQ(timeline.speakers().at(1), one);

  (void)timeline.addChunk({0.9f, 0.9f}, {});
  // The predicate answers whether to keep a speaker. Slot 1 has no name and goes; the host stays
  // but loses its segments like every kept speaker.
  timeline.reset([](const DiarizerSpeaker& s) { return s.name().has_value(); });
  EXPECT_EQ(timeline.speakers(), (DiarizerTimeline::SpeakerMap{{0, host}}));
  EXPECT_FALSE(host->hasSegments());
  EXPECT_EQ(timeline.numFrames(), 0);

  // The predicate visits speakers in index order; one that throws changes nothing.
  (void)timeline.nameSpeaker(std::nullopt, 1);
  (void)timeline.addChunk({0.9f, 0.9f}, {});
  std::vector<std::int64_t> visited;
  // It answers false for slot 0 and then throws at slot 1. Slot 0 must still be there afterwards,
  // so all answers have to be collected before the first speaker is removed or any state is
  // cleared.
  EXPECT_THROW(timeline.reset([&](const DiarizerSpeaker& s) -> bool {
    visited.push_back(s.index());
    if (s.index() == 1) throw std::runtime_error("no");
    return false;
  }),
               std::runtime_error);
  EXPECT_EQ(visited, (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(timeline.speakers().size(), 2u);
  EXPECT_EQ(timeline.numFrames(), 1);
  EXPECT_TRUE(timeline.hasSegments());

  timeline.reset(false);
  EXPECT_TRUE(timeline.speakers().empty());
}

// restore() brings back the state of speakers that are in both the snapshot and the timeline. It
// never creates a speaker, so one removed since the snapshot stays away even though the snapshot
// lists it.
TEST(DiarizerTimeline, RestoreRollsBackWithoutRevivingOrCreating) {
  DiarizerTimeline timeline(DiarizerTimelineConfig(4, 0.08f));
  const auto zero = timeline.nameSpeaker("Zero", 0);
  const auto one = timeline.nameSpeaker("One", 1);
  const auto three = timeline.nameSpeaker(std::nullopt, 3);
  (void)timeline.addChunk({0.9f, 0.1f, 0.1f, 0.1f}, {0.9f, 0.1f, 0.1f, 0.1f});
  const auto snapshot = timeline.snapshot();
  ASSERT_EQ(snapshot.speakers.size(), 3u);

  // After the snapshot: a new speaker 2, a rename, one removal, more audio.
  const auto two = timeline.nameSpeaker("Two", 2);
  zero->rename("Renamed");
  (void)timeline.removeSpeaker(3, false);
  (void)timeline.addChunk({0.1f, 0.9f, 0.9f, 0.1f}, {});

  // Speaker 2 came after the snapshot and is dropped; speaker 3 was removed after it and isn't
  // revived. What remains is 0 and 1, as the same objects with their old names. Slot 3 is silent
  // in the chunk added before, so that chunk didn't make it anew.
  timeline.restore(snapshot, false);
  EXPECT_EQ(timeline.speakers(), (DiarizerTimeline::SpeakerMap{{0, zero}, {1, one}}));
  EXPECT_EQ(zero->name(), "Zero");
  EXPECT_EQ(zero->finalizedSegments(), snapshot.speakers.at(0).finalizedSegments);
  EXPECT_EQ(zero->tentativeSegments(), snapshot.speakers.at(0).tentativeSegments);
  EXPECT_EQ(one->tentativeSegments(), snapshot.speakers.at(1).tentativeSegments);
  EXPECT_EQ(timeline.numFinalizedFrames(), snapshot.numFinalizedFrames);
  EXPECT_EQ(timeline.finalizedPredictions(), snapshot.finalizedPredictions);
  EXPECT_EQ(timeline.tentativePredictions(), snapshot.tentativePredictions);
  // The scratches have to go back together with the segment lists. Otherwise the next chunk would
  // continue a region that the restored lists don't know.
  EXPECT_EQ(timeline.snapshot().scratches, snapshot.scratches);

  // Preserving: names and extra speakers stay, lists are still replaced.
  const auto again = timeline.nameSpeaker("Again", 2);
  zero->rename("Kept");
  (void)timeline.addChunk({0.1f, 0.9f, 0.9f, 0.1f}, {});
  // The flag protects names and additional speakers only. Segments of the speakers in the snapshot
  // are rolled back as before, and slot 3 still doesn't return.
  timeline.restore(snapshot, true);
  EXPECT_EQ(timeline.speakers(), (DiarizerTimeline::SpeakerMap{{0, zero}, {1, one}, {2, again}}));
  EXPECT_EQ(zero->name(), "Kept");
  EXPECT_EQ(zero->finalizedSegments(), snapshot.speakers.at(0).finalizedSegments);
  EXPECT_EQ(zero->tentativeSegments(), snapshot.speakers.at(0).tentativeSegments);
  EXPECT_EQ(one->tentativeSegments(), snapshot.speakers.at(1).tentativeSegments);
}

TEST(DiarizerTimeline, SnapshotConstructors) {
  auto holder = speakingInSlotOne();
  auto& source = *holder;
  (void)source.nameSpeaker("Host", 0);
  const auto snapshot = source.snapshot();
  // This form takes the config along with the snapshot, so the copy needs nothing else from the
  // source.
  DiarizerTimeline copy(DiarizerTimeline::ConfiguredSnapshot{source.config(), snapshot});
  EXPECT_EQ(copy.config(), source.config());
  ASSERT_EQ(copy.speakers().size(), 2u);
  EXPECT_EQ(copy.speakers().at(0)->name(), "Host");
  // The copy has speakers of its own: names and segments match, ids don't.
  EXPECT_NE(copy.speakers().at(0)->id(), source.speakers().at(0)->id());
  EXPECT_EQ(copy.speakers().at(1)->tentativeSegments(), source.speakers().at(1)->tentativeSegments());
  // Both continue alike.
  const auto a = source.addChunk({0.1f, 0.9f, 0.1f, 0.1f}, {});
  const auto b = copy.addChunk({0.1f, 0.9f, 0.1f, 0.1f}, {});
  EXPECT_EQ(a.finalizedSegments, b.finalizedSegments);

  // Restoring into a config that doesn't store segments drops the snapshot's speakers, named ones
  // included, but keeps its frames and predictions.
  DiarizerTimelineConfig unstored(2, 0.08f);
  unstored.storeSegments = false;
  DiarizerTimeline bare(snapshot, unstored);
  EXPECT_TRUE(bare.speakers().empty());
  EXPECT_EQ(bare.numFinalizedFrames(), snapshot.numFinalizedFrames);
  EXPECT_EQ(bare.tentativePredictions(), snapshot.tentativePredictions);
}

TEST(DiarizerTimeline, RebuildFromWholeArrays) {
  DiarizerTimeline timeline(DiarizerTimelineConfig(2, 0.08f));
  const auto host = timeline.nameSpeaker("Host", 0);
  (void)timeline.addChunk({0.9f, 0.9f}, {});
  const Floats finalized = {0.9f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f};
  const Floats tentative = {0.1f, 0.9f, 0.1f, 0.9f};
  // A rebuild replaces the stream instead of adding to it: the frame added before is discarded,
  // numbering starts at 0 and the total is 3 + 2 = 5 frames, not 6. With both flags set, the
  // speakers stay and the look-ahead is folded into the finalized part.
  const auto update = timeline.rebuild(finalized, tentative, true, true);
  expectSegments(update.finalizedSegments, {{0, 0, 2, 0.9f}});
  // The update still separates the two kinds. Speaker 1 is active in frames 3 and 4, which came as
  // look-ahead, so 3 to 5 is listed as tentative although the timeline files it under its
  // finalized segments.
  expectSegments(update.tentativeSegments, {{1, 3, 5, 0.9f}});
  EXPECT_EQ(update.chunkResult.startFrame, 0);
  EXPECT_EQ(update.chunkResult.finalizedFrameCount, 3);
  EXPECT_EQ(update.chunkResult.tentativeFrameCount, 2);
  EXPECT_EQ(timeline.numTentativeFrames(), 0);
  EXPECT_EQ(timeline.numFinalizedFrames(), 5);
  EXPECT_EQ(timeline.speakers().at(0), host);
  EXPECT_EQ(host->name(), "Host");
  EXPECT_EQ(host->finalizedSegmentCount(), 1);
  EXPECT_EQ(timeline.speakers().at(1)->finalizedSegmentCount(), 1);

  const auto before = timeline.snapshot();
  // The arrays are checked before anything is cleared, so a bad rebuild keeps both the old stream
  // and the old speakers.
  EXPECT_THROW((void)timeline.rebuild({0.5f}, {}, false, false), DiarizerTimelineError);
  EXPECT_EQ(timeline.snapshot().numFinalizedFrames, before.numFinalizedFrames);
  EXPECT_EQ(timeline.speakers().at(0), host);

  (void)timeline.rebuild(finalized, tentative, false, false);
  // host still owns the old speaker, so a new one can't happen to reuse its address and the
  // pointer comparison is reliable.
  EXPECT_NE(timeline.speakers().at(0), host);
  EXPECT_EQ(timeline.numTentativeFrames(), 2);

  EXPECT_THROW(DiarizerTimeline(DiarizerTimelineConfig(2, 0.08f), Floats{0.5f}, false), DiarizerTimelineError);
  // The last argument false leaves the look-ahead tentative: two frames stay open to change, and
  // speaker 1's segment with them.
  DiarizerTimeline whole(DiarizerTimelineConfig(2, 0.08f), finalized, tentative, false);
  EXPECT_EQ(whole.numTentativeFrames(), 2);
  EXPECT_EQ(whole.speakers().at(1)->tentativeSegmentCount(), 1);
}

// ---------------------------------------------------------------------------
// Random streams against two references

// Plain batch segmentation: raw regions run from a frame above the onset
// threshold to the first frame below the offset threshold (or the end of
// the stream); those with at least minFramesOn frames count, padded on both
// sides; padded ranges leaving a gap of at most minFramesOff frames join,
// and a segment's activity averages the active frames of its regions.
std::vector<Seg> batchSegments(const DiarizerTimelineConfig& c, const Floats& predictions) {
  // Segments are produced speaker by speaker and in time order within each. storedSegments() below
  // gathers them in the same order, so the two lists can be compared index by index.
  const std::int64_t n = c.numSpeakers;
  const std::int64_t frames = static_cast<std::int64_t>(predictions.size()) / n;
  std::vector<Seg> out;
  for (std::int64_t s = 0; s < n; ++s) {
    // open refers to a segment that later regions may still join, not to a raw region. It is
    // written out once a region fails to join it, or at the end of the stream.
    bool open = false;
    std::int64_t start = 0, end = 0, count = 0;
    float sum = 0;
    auto addRegion = [&](std::int64_t on, std::int64_t off, float regionSum, std::int64_t regionCount) {
      // The length is measured without the pads, so padding can't lift a short region over the
      // limit.
      if (off - on < c.minFramesOn) return;
      const std::int64_t u = on - c.onsetPadFrames, e = off + c.offsetPadFrames;
      // The comparison uses padded edges. With onset pad 1, offset pad 2 and minFramesOff 1, a
      // region 0 to 3 ends at 5 and one from frame 7 starts at 6: 5 + 1 >= 6, so they join.
      if (open && end + c.minFramesOff >= u) {
        // No maximum is needed: regions come in time order with the same offset pad, so a later
        // one always ends later.
        end = e;
      } else {
        // count can't be 0 here, because every region that reaches addRegion has at least its
        // opening frame.
        if (open) out.push_back({s, start, end, sum / static_cast<float>(count)});
        open = true;
        start = u;
        end = e;
        sum = 0;
        count = 0;
      }
      sum += regionSum;
      count += regionCount;
    };
    std::int64_t k = 0;
    while (k < frames) {
      const float p = predictions[static_cast<std::size_t>(k * n + s)];
      // Written as a negated comparison so that NaN counts as silence. With p <= onsetThreshold,
      // NaN would compare false and open a region.
      if (!(p > c.onsetThreshold)) {
        ++k;
        continue;
      }
      const std::int64_t on = k;
      // Thresholds are compared with the raw prediction; only the activity goes through the
      // transform.
      float regionSum = activityTransform(c.activityType, p);
      std::int64_t regionCount = 1;
      ++k;
      // A NaN fails this comparison too and so ends the region like a silent frame.
      while (k < frames && predictions[static_cast<std::size_t>(k * n + s)] >= c.offsetThreshold) {
        regionSum += activityTransform(c.activityType, predictions[static_cast<std::size_t>(k * n + s)]);
        ++regionCount;
        ++k;
      }
      addRegion(on, k, regionSum, regionCount);
      // This shows when the offset threshold is above the onset one. With onset 0.3, offset 0.7
      // and three frames of 0.5, frame 0 opens a region, frame 1 closes it and is skipped, and
      // frame 2 opens another: regions 0 to 1 and 2 to 3.
      if (k < frames) ++k;  // the offset frame never starts a region
    }
    // The last segment has no later region to push it out, so it is written here.
    if (open) out.push_back({s, start, end, sum / static_cast<float>(count)});
  }
  return out;
}

// Meant for timelines whose look-ahead has been folded in: a tentative segment left over is
// reported as a failure, not added to the list.
Segments storedSegments(const DiarizerTimeline& timeline) {
  Segments all;
  for (const auto& [index, speaker] : timeline.speakers()) {
    EXPECT_EQ(speaker->tentativeSegmentCount(), 0);
    for (const auto& s : speaker->finalizedSegments()) all.push_back(s);
  }
  return all;
}

TEST(DiarizerTimeline, RandomStreamsMatchBothReferences) {
  // A fixed seed makes every run draw the same sequence, so a failing trial number can be looked
  // at again.
  std::mt19937 rng(57);
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  // The upper bound is included: upTo(3) gives 0 to 3, and upTo(4) == 0 holds one time in five.
  auto upTo = [&](int hi) { return std::uniform_int_distribution<int>(0, hi)(rng); };
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    // The thresholds are drawn independently, so the offset may lie above the onset. Retention is
    // unlimited in two of three trials and otherwise 0 to 5 frames, which must not influence the
    // segments.
    DiarizerTimelineConfig config(DiarizerTimelineConfig::Frames{
        .numSpeakers = 1 + upTo(3), .onsetThreshold = uniform(0.2f, 0.8f), .offsetThreshold = uniform(0.2f, 0.8f),
        .onsetPadFrames = upTo(3), .offsetPadFrames = upTo(3), .minFramesOn = upTo(4), .minFramesOff = upTo(4),
        .activityType = upTo(1) ? DiarizerActivityType::logits : DiarizerActivityType::sigmoids,
        .maxStoredFrames = upTo(2) ? std::optional<std::int64_t>() : std::optional<std::int64_t>(upTo(5))});
    const std::int64_t n = config.numSpeakers;
    // Zero frames are possible, so the empty stream is covered as well.
    const std::int64_t frames = upTo(120);
    Floats predictions(static_cast<std::size_t>(frames * n));
    // Runs of speech and silence, so that regions, gaps and bridges occur.
    for (std::int64_t s = 0; s < n; ++s) {
      bool loud = upTo(1) != 0;
      for (std::int64_t k = 0; k < frames; ++k) {
        if (upTo(4) == 0) loud = !loud;
        // The two ranges overlap between 0.3 and 0.7, so thresholds are also crossed within a run
        // and not just where it flips. One value in sixteen then becomes NaN.
        float p = loud ? uniform(0.3f, 1.0f) : uniform(0.0f, 0.7f);
        if (upTo(15) == 0) p = NAN;
        predictions[static_cast<std::size_t>(k * n + s)] = p;
      }
    }

    DiarizerTimeline streamed(config);
    std::vector<Segments> finalizedSoFar(static_cast<std::size_t>(n));
    // Number of frames handed over as finalized so far. Look-ahead doesn't advance it, so those
    // frames are sent again later as finalized ones.
    std::int64_t at = 0;
    while (true) {
      // The last chunk's look-ahead is the rest of the stream.
      const bool last = upTo(5) == 0;
      // Can be 0, which gives chunks without finalized frames in the middle of the stream.
      const std::int64_t take = std::min<std::int64_t>(upTo(9), frames - at);
      const std::int64_t look = last ? frames - at - take : std::min<std::int64_t>(upTo(7), frames - at - take);
      // Positions are counted in frames and multiplied by n, so a chunk never splits the values of
      // one frame.
      Floats fin(predictions.begin() + at * n, predictions.begin() + (at + take) * n);
      Floats ten(predictions.begin() + (at + take) * n, predictions.begin() + (at + take + look) * n);
      // A look-ahead that is not the stream's own must not leave a trace.
      if (!last && upTo(3) == 0) {
        for (float& v : ten) v = uniform(0.0f, 1.0f);
      }
      const auto update = streamed.addChunk(std::move(fin), std::move(ten));
      for (const auto& s : update.finalizedSegments) {
        EXPECT_TRUE(s.isFinalized);
        finalizedSoFar[static_cast<std::size_t>(s.speakerIndex)].push_back(s);
      }
      at += take;
      if (last) {
        EXPECT_EQ(streamed.numFrames(), frames);
        break;
      }
      // No frames are left here, so this chunk had no look-ahead either and the folding below has
      // nothing false to pick up. When the loop goes on instead, the remaining chunks are empty.
      if (at == frames && upTo(1)) break;
    }
    // Folds the last look-ahead, so segments still tentative at the end of the stream count as
    // well. The batch reference likewise closes its open segment there.
    streamed.finalize();

    const auto expected = batchSegments(config, predictions);
    Segments actual = storedSegments(streamed);
    expectSegments(actual, expected);

    // No segment reported as finalized changes later.
    for (const auto& [index, speaker] : streamed.speakers()) {
      const Segments all = speaker->finalizedSegments();
      // What the updates reported must be the beginning of the stored list. The list may be
      // longer, since finalize() adds the segments that were tentative until then.
      const Segments& reported = finalizedSoFar[static_cast<std::size_t>(index)];
      ASSERT_LE(reported.size(), all.size());
      for (std::size_t i = 0; i < reported.size(); ++i) {
        EXPECT_EQ(all[i].id(), reported[i].id());
        EXPECT_EQ(all[i], reported[i]);
        // Compared exactly, without a tolerance: a segment's mean must be settled when it is first
        // reported.
        EXPECT_EQ(all[i].activity, reported[i].activity);
      }
    }

    // The second reference is the timeline itself, given the whole stream at once.
    const DiarizerTimeline whole(config, predictions, true);
    const Segments rebuilt = storedSegments(whole);
    ASSERT_EQ(rebuilt.size(), actual.size());
    for (std::size_t i = 0; i < rebuilt.size(); ++i) {
      EXPECT_EQ(rebuilt[i], actual[i]);
      // Exact again, so cutting the stream into chunks may not alter even the rounding of the
      // sums.
      EXPECT_EQ(rebuilt[i].activity, actual[i].activity);
    }
    // The count covers every frame, whatever the retention limit has dropped.
    EXPECT_EQ(whole.numFinalizedFrames(), frames);
    EXPECT_EQ(streamed.numFinalizedFrames(), frames);
  }
}

// ---------------------------------------------------------------------------
// Readers on other threads

TEST(DiarizerTimeline, OtherThreadsReadRenameAndPopWhileChunksArrive) {
  DiarizerTimeline timeline(DiarizerTimelineConfig(4, 0.08f));
  // All four slots are filled before the snapshot named start is taken. The restores below remove
  // speakers that aren't in it, so this is what keeps the final count at four.
  for (std::int64_t i = 0; i < 4; ++i) (void)timeline.nameSpeaker(std::nullopt, i);
  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    // t is captured by value because the loop variable changes while the thread runs. The rest is
    // captured by reference and outlives the threads, which are joined before the test ends.
    readers.emplace_back([&, t] {
      int i = 0;
      while (!done.load()) {
        for (const auto& [index, speaker] : timeline.speakers()) {
          speaker->rename("Name " + std::to_string(i++));
          (void)speaker->displayName();
          (void)speaker->speechDuration();
          // Only one reader removes segments, so the writer meets lists that have shrunk since its
          // last chunk, while the other two readers only rename and read.
          if (t == 0) (void)speaker->popLastStartingAtOrAfter(0);
        }
        (void)timeline.snapshot();
        (void)timeline.hasSegments();
        (void)timeline.finalizedPrediction(0, 0);
        // Counted after a complete pass, so the writer waits for finished work and not just for
        // started threads.
        rounds.fetch_add(1);
      }
    });
  }
  std::mt19937 rng(1);
  // Six frames of four speakers: the first 12 values are sent as three finalized frames, the other
  // 12 as three frames of look-ahead.
  Floats chunk(24);
  const auto start = timeline.snapshot();
  // Keep going until every reader has run alongside for a while.
  for (int i = 0; i < 400 || rounds.load() < 30; ++i) {
    for (float& v : chunk) v = std::uniform_real_distribution<float>(0, 1)(rng);
    (void)timeline.addChunk(Floats(chunk.begin(), chunk.begin() + 12), Floats(chunk.begin() + 12, chunk.end()));
    // Every fiftieth chunk rolls back to the empty start, alternating the flag: true after chunk
    // 50, false after chunk 100, and so on.
    if (i % 50 == 49) timeline.restore(start, i % 100 == 49);
    if (i % 70 == 69) (void)timeline.snapshot();
  }
  // Has to be set before the joins, since the readers loop until they see it.
  done = true;
  for (auto& r : readers) r.join();
  // Names and segments depend on how the threads interleave; the number of slots in use doesn't,
  // so it is what can be checked here.
  EXPECT_EQ(timeline.speakers().size(), 4u);
}

}  // namespace
}  // namespace timeline_tests
}  // namespace dezerezizi
