// A chunk through the timeline allocates nothing beyond the segments it
// emits: prediction storage, scratches and the speakers' tentative lists
// are reused from chunk to chunk. Counts every allocation of the program.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "Dezerezizi/Diarization/Timeline/DiarizerTimeline.h"
#include "platform/foundation/tests/support/CountedAllocations.h"

namespace {
std::atomic<long>& allocations = platform::counting::countedAllocations;
}

namespace dezerezizi {
namespace {

constexpr std::int64_t kSpeakers = 4, kFinalized = 6, kTentative = 7;

// Reallocations of a vector grown one element at a time from empty.
long growthOf(std::size_t n) {
  long count = 0;
  for (std::size_t capacity = 0; capacity < n; capacity = capacity ? capacity * 2 : 1) ++count;
  return count;
}

struct Counted {
  long allocations;
  DiarizerTimelineUpdate update;
};

Counted countedChunk(DiarizerTimeline& timeline, float finalizedLevel, float tentativeLevel) {
  std::vector<float> finalized(kFinalized * kSpeakers, finalizedLevel);
  std::vector<float> tentative(kTentative * kSpeakers, tentativeLevel);
  const long before = allocations.load();
  auto update = timeline.addChunk(std::move(finalized), std::move(tentative));
  return {allocations.load() - before, std::move(update)};
}


TEST(TimelineAllocations, SilentChunksAllocateNothing) {
  DiarizerTimelineConfig config;
  config.maxStoredFrames = 1000;
  DiarizerTimeline timeline(config);
  // Speech once, so every speaker object exists with its lists; then
  // enough silence to fill the retained predictions.
  for (int i = 0; i < 3; ++i) (void)countedChunk(timeline, 0.9f, 0.9f);
  for (int i = 0; i < 400; ++i) (void)countedChunk(timeline, 0.1f, 0.1f);
  ASSERT_EQ(timeline.speakers().size(), 4u);
  for (int i = 0; i < 50; ++i) {
    const auto counted = countedChunk(timeline, 0.1f, 0.1f);
    EXPECT_TRUE(counted.update.finalizedSegments.empty());
    EXPECT_TRUE(counted.update.tentativeSegments.empty());
    EXPECT_EQ(counted.allocations, 0) << "chunk " << i;
  }
}

TEST(TimelineAllocations, SpeechChunksAllocateOnlyForTheirSegments) {
  DiarizerTimelineConfig config;
  config.maxStoredFrames = 1000;
  DiarizerTimeline timeline(config);
  for (int i = 0; i < 400; ++i) (void)countedChunk(timeline, 0.9f, 0.9f);
  // Every speaker's region stays open: each chunk rebuilds one tentative
  // segment per speaker. A segment costs its id and the speaker's copy of
  // it; the update's list grows as it fills.
  for (int i = 0; i < 50; ++i) {
    const auto counted = countedChunk(timeline, 0.9f, 0.9f);
    const std::size_t emitted = counted.update.finalizedSegments.size() + counted.update.tentativeSegments.size();
    EXPECT_EQ(counted.update.tentativeSegments.size(), 4u);
    const long bound = 2 * static_cast<long>(emitted) + growthOf(counted.update.finalizedSegments.size()) +
                       growthOf(counted.update.tentativeSegments.size());
    EXPECT_LE(counted.allocations, bound) << "chunk " << i;
  }
}

}  // namespace
}  // namespace dezerezizi
