// The render thread neither allocates nor waits for a lock. This program
// replaces operator new and wraps pthread_mutex_lock at link time; both
// count only while the render callback runs.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <new>
#include <random>

#include "PlaybackTestSupport.h"
#include "Tirlow/Playback/PlaybackEngine.h"

using namespace tirlow;
using namespace tirlow::testing;

namespace {
// One flag per thread, so what producer threads allocate or lock while a render is under way is
// not charged to it.
thread_local bool insideRender = false;
std::atomic<long> renderAllocations{0};
std::atomic<long> renderLocks{0};

// Returns null on failure and leaves it to the caller to throw or not. An alignment of 0 means the
// default one.
void* allocate(std::size_t size, std::size_t alignment = 0) {
  if (insideRender) renderAllocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which the throwing forms would take for a lack of memory.
  if (size == 0) size = 1;
  // aligned_alloc is given a size rounded up to a multiple of the alignment: 100 bytes at 64
  // become (100 + 63) / 64 × 64 = 128.
  void* p = alignment > alignof(std::max_align_t) ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                                                 : std::malloc(size);
  return p;
}
}  // namespace

void* operator new(std::size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) {
  if (void* p = allocate(size, std::size_t(a))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t a) {
  if (void* p = allocate(size, std::size_t(a))) return p;
  throw std::bad_alloc();
}
// Memory from malloc and from aligned_alloc both goes back through free, so every form of delete
// can do the same. They have to be replaced together with the forms of new above.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

extern "C" int __real_pthread_mutex_lock(pthread_mutex_t* mutex);
// The linker's wrap option sends calls to pthread_mutex_lock here and binds the __real_ name to
// the library's function, so the lock is still taken after it is counted.
extern "C" int __wrap_pthread_mutex_lock(pthread_mutex_t* mutex) {
  if (insideRender) renderLocks.fetch_add(1, std::memory_order_relaxed);
  return __real_pthread_mutex_lock(mutex);
}

namespace {

// A manual output whose render calls are marked as the render thread's.
class MarkedOutput final : public platform::audio::OfflineAudioOutput {
 public:
  using OfflineAudioOutput::OfflineAudioOutput;

 protected:
  // The flag covers just the callback. The vectors renderManual returns are allocated outside it
  // and do not count.
  void callRenderer(std::size_t frames, float* const* buffers, std::size_t count) noexcept override {
    insideRender = true;
    OfflineAudioOutput::callRenderer(frames, buffers, count);
    insideRender = false;
  }
};

struct Counts {
  long allocations;
  long locks;
};

// Returns differences, so counts from earlier work do not matter. The std::function is built
// before the flag goes up, which keeps its own allocation out. The work must not throw, or the
// flag stays set on this thread.
Counts counted(const std::function<void()>& work) {
  const long a = renderAllocations, l = renderLocks;
  insideRender = true;
  work();
  insideRender = false;
  return {renderAllocations - a, renderLocks - l};
}

}  // namespace

// Proves that both hooks are in effect. Without this, the zeros in the next test could just mean
// that nothing was being counted.
TEST(PlaybackRealtimeTest, TheCountersSeeWhatTheyCount) {
  std::mutex mutex;
  const Counts c = counted([&] {
    static int* volatile kept;
    kept = new int(1);  // through a volatile, so the pair is not elided
    delete kept;
    mutex.lock();
    mutex.unlock();
    if (mutex.try_lock()) mutex.unlock();  // a try never waits: not counted
  });
  EXPECT_EQ(c.allocations, 1);
  EXPECT_EQ(c.locks, 1);
}

TEST(PlaybackRealtimeTest, ThirtySecondsOfRenderingNeitherAllocateNorWait) {
  platform::ManualExecutor main;
  auto clock = std::make_shared<ManualPlaybackClock>();
  auto builder = std::make_shared<TestBuilder>();
  PlaybackEngine::Output output;
  output.kind = PlaybackEngine::Output::Kind::manual;
  output.maximumFrames = 512;
  output.makeBackEnd = [] { return std::make_unique<MarkedOutput>(512); };
  auto engine = PlaybackEngine::make(builder, planOf(60), RenderSettings(), output, 0, {&main, clock});
  ASSERT_TRUE(eventually(main, [&] { return engine->hasGraphs(); }));
  engine->play();
  // A fixed seed, so each run draws the same sequence of numbers.
  std::mt19937 random(11);
  const long allocationsBefore = renderAllocations, locksBefore = renderLocks;
  std::int64_t rendered = 0;
  int swaps = 0;
  int lastActive = engine->core().activeBankID;
  while (rendered < 30 * 44100) {
    // Draws 0 to 2 act and 3 to 7 do nothing, so on average five turns in eight just play on.
    switch (random() % 8) {
      case 0:
        // Seeks reach 49.99 s at most and updates keep at least 50 s, so a seek lands inside the
        // edit whatever its current length.
        engine->seek(double(random() % 5000) / 100.0);
        break;
      case 1:
        engine->update(planOf(50 + double(random() % 100) / 10.0), RenderSettings());
        break;
      case 2:
        engine->setMode(random() % 2 ? RenderMode::original : RenderMode::cleaned);
        break;
      default:
        break;
    }
    if (!engine->isPlaying()) engine->play();
    // Let the newest bank buffer, as a device's producers would in time.
    ASSERT_TRUE(eventually(main, [&] {
      clock->advance(std::chrono::milliseconds(4));
      const auto ids = engine->bankIDs();
      PlaybackBank* bank = ids.empty() ? nullptr : engine->bank(ids.back());
      // Having no bank counts as ready, otherwise the wait would run into its limit. 4410 frames
      // are enough for the 8 × 512 = 4096 rendered next.
      return bank == nullptr || bank->available() >= 4410 || bank->isDone();
    }));
    for (int i = 0; i < 8; ++i) {
      // Three channels, the default of TestBuilder.
      ASSERT_EQ(engine->renderManual(512).size(), 3u);
      rendered += 512;
    }
    // Looked at once per batch, so several changes within one count as one. Thirty seconds are
    // 1,323,000 frames, or 323 batches of 4096.
    if (engine->core().activeBankID != lastActive) {
      ++swaps;
      lastActive = engine->core().activeBankID;
    }
  }
  EXPECT_EQ(renderAllocations - allocationsBefore, 0);
  EXPECT_EQ(renderLocks - locksBefore, 0);
  EXPECT_GT(swaps, 20) << "the run went through many bank changes";
  engine->close();
  engine.reset();
  expectNoThreadsLeft();
}
