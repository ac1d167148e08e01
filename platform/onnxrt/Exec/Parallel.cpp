#include "platform/onnxrt/Exec/Parallel.h"

#include <sched.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform::onnxrt {

namespace {

// oneTBB hands the loop to its workers and waits for them inside libtbb,
// which the thread sanitizer does not see: it would take every read of a
// kernel's input on a worker and of its output after the loop for a race.
// These say what the handover guarantees: what the caller wrote before the
// loop happens before each chunk, and each chunk before the caller goes on.
// Chunks get no order among themselves, so a race between two of them
// still reports.
#if defined(__SANITIZE_THREAD__)
// The sanitizer only takes the address as a key; it writes nothing there.
void handOver(const void* sync) { __tsan_release(const_cast<void*>(sync)); }
void takeOver(const void* sync) { __tsan_acquire(const_cast<void*>(sync)); }
#else
void handOver(const void*) {}
void takeOver(const void*) {}
#endif

int affinityCores() noexcept {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return std::max(1, CPU_COUNT(&allowed));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

thread_local bool backgroundMark = false;

// Sets the mark for a scope, and puts back what was there on every way out.
struct MarkAs {
  explicit MarkAs(bool background) noexcept : previous(backgroundMark) { backgroundMark = background; }
  ~MarkAs() { backgroundMark = previous; }
  MarkAs(const MarkAs&) = delete;
  MarkAs& operator=(const MarkAs&) = delete;
  bool previous;
};

// An arena for ordinary loops and one for background loops, of one size.
// A oneTBB arena makes its internals on first use: an unused one costs
// nothing.
struct ArenaPair {
  explicit ArenaPair(int threads) : normal(threads), background(threads, 1, tbb::task_arena::priority::low) {}
  tbb::task_arena& forThisThread() noexcept { return backgroundMark ? background : normal; }
  tbb::task_arena normal;
  tbb::task_arena background;
};

// The one pool: oneTBB's workers capped at the pool's size (they serve
// every arena of the process), and the arenas sessions share.
struct SharedPool {
  SharedPool()
      : size(processCores()),
        control(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(size)),
        arenas(size) {}
  int size;
  tbb::global_control control;
  ArenaPair arenas;
};

std::once_flag poolMade;
SharedPool* pool = nullptr;

SharedPool& sharedPool() {
  std::call_once(poolMade, [] { pool = new SharedPool();  /* lives as long as the process */ });
  return *pool;
}

}  // namespace

int processCores() noexcept {
  static const int cores = affinityCores();
  return cores;
}

BackgroundWork::BackgroundWork() noexcept : previous_(backgroundMark) { backgroundMark = true; }

BackgroundWork::~BackgroundWork() { backgroundMark = previous_; }

bool BackgroundWork::active() noexcept { return backgroundMark; }

struct Parallel::Arena : ArenaPair {
  using ArenaPair::ArenaPair;
};

Parallel::Parallel(int threads) : threads_(std::max(1, threads)) {
  if (threads_ <= 1) return;
  SharedPool& shared = sharedPool();
  threads_ = std::min(threads_, shared.size);
  if (threads_ > 1 && threads_ < shared.size) own_ = std::make_unique<Arena>(threads_);
}

Parallel::~Parallel() = default;

const void* Parallel::arenaForThisThread() const noexcept {
  if (threads_ <= 1) return nullptr;
  return &(own_ ? static_cast<ArenaPair&>(*own_) : sharedPool().arenas).forThisThread();
}

namespace {

using Range = tbb::blocked_range<std::int64_t>;

#if defined(__SANITIZE_THREAD__)
// tbb::parallel_for, built from its own (oneTBB 2021) parts so that the
// wait is seen. The worker that finishes the last chunk folds the task tree
// into a wait node on the stack of the thread that started the loop, after
// every annotation of ours, and that thread wakes up inside libtbb: the
// sanitizer takes the stack's next use, by any code, for a race with the
// fold, and by then the fold's own stack may be gone from its history, so
// no suppression can name it. When the wait is over no worker touches the
// node again (oneTBB's guarantee): acquiring what was released at the
// node's addresses orders every chunk, and its fold, before the loop
// returns. The node's fields are not ours to name.
template <typename Body>
void parallelFor(const Range& range, const Body& body) {
  namespace d1 = tbb::detail::d1;
  using Root = d1::start_for<Range, Body, const tbb::simple_partitioner>;
  if (range.empty()) return;
  d1::task_group_context context(tbb::detail::d0::PARALLEL_FOR);
  const tbb::simple_partitioner partitioner;
  d1::small_object_allocator alloc{};
  Root& root = *alloc.new_object<Root>(range, body, partitioner, alloc);
  d1::wait_node done;
  root.my_parent = &done;
  d1::execute_and_wait(root, context, done.m_wait, context);
  const char* at = reinterpret_cast<const char*>(&done);
  for (std::size_t i = 0; i < sizeof done; i += alignof(std::atomic<int>)) takeOver(at + i);
}
#else
template <typename Body>
void parallelFor(const Range& range, const Body& body) {
  tbb::parallel_for(range, body, tbb::simple_partitioner());
}
#endif

// The loop as the arena's worker runs it. Its fields are written by the
// caller and read by the worker: the worker takes the handover on the
// body's own address (`this`, which it has without reading memory) before
// it reads any of them.
struct LoopBody {
  std::int64_t count;
  std::int64_t chunk;
  void (*call)(void*, std::int64_t, std::int64_t);
  void* context;
  char* finished;
  bool background;

  void operator()() const {
    takeOver(this);
    parallelFor(Range(0, count, chunk), [this](const Range& r) {
      takeOver(this);
      // A loop a chunk starts goes where its caller's went.
      const MarkAs mark(background);
      call(context, r.begin(), r.end());
    });
    // Every chunk is ordered before this point, and this thread may be a
    // worker the arena handed the loop to: the caller takes it from here.
    handOver(finished);
  }
};

}  // namespace

void Parallel::run(std::int64_t count, std::int64_t grain, void (*call)(void*, std::int64_t, std::int64_t),
                   void* context) const {
  // Chunks no smaller than the grain, and not many more than the threads.
  const std::int64_t chunk = std::max(grain, (count + threads_ * 4 - 1) / (threads_ * 4));
  char finished = 0;
  const LoopBody body{count, chunk, call, context, &finished, backgroundMark};
  handOver(&body);
  tbb::task_arena& arena = (own_ ? static_cast<ArenaPair&>(*own_) : sharedPool().arenas).forThisThread();
  arena.execute(body);
  takeOver(&finished);
}

}  // namespace platform::onnxrt
