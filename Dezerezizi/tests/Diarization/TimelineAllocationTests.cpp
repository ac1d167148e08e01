// A chunk through the timeline allocates nothing beyond the segments it
// emits: prediction storage, scratches and the speakers' tentative lists
// are reused from chunk to chunk. Counts every allocation of the program.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "Dezerezizi/Diarization/Timeline/DiarizerTimeline.h"

namespace {
std::atomic<long> allocations{0};
}

// The whole family is replaced: a library's nothrow or array new paired
// with a delete of ours (or the other way round) would mix two allocators.
namespace {
void* counted(std::size_t size, std::size_t alignment = 0) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}
void* countedOrThrow(std::size_t size, std::size_t alignment = 0) {
  if (void* p = counted(size, alignment)) return p;
  throw std::bad_alloc();
}
}  // namespace

__attribute__((noinline)) void* operator new(std::size_t size) { return countedOrThrow(size); }
__attribute__((noinline)) void* operator new[](std::size_t size) { return countedOrThrow(size); }
__attribute__((noinline)) void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
__attribute__((noinline)) void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
__attribute__((noinline)) void* operator new(std::size_t size, std::align_val_t a) {
  return countedOrThrow(size, std::size_t(a));
}
__attribute__((noinline)) void* operator new[](std::size_t size, std::align_val_t a) {
  return countedOrThrow(size, std::size_t(a));
}
__attribute__((noinline)) void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return counted(size, std::size_t(a));
}
__attribute__((noinline)) void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return counted(size, std::size_t(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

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
