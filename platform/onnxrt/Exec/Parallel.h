// The intra-op threads of a session: kernels split their loops over them.
// With one thread everything runs inline on the caller's thread.
//
// Every session of the process shares one pool: a oneTBB arena sized to
// the cores the process may run on (`processCores()`, from its affinity
// mask, so `taskset -c 0,1` means 2). Sessions that run side by side take
// their chunks from that one pool, so two models never start more threads
// than there are cores; a session asking for fewer threads than the pool
// has gets an arena of its own of that size, still fed by the same oneTBB
// workers. Loops started inside a `BackgroundWork` scope run in arenas of
// low priority instead (one of the pool's size, or of the session's own):
// the workers serve the other arenas first and take background chunks only
// when those have none. OpenBLAS keeps one thread: the runtime splits its products over
// the pool itself, and a second pool of OpenBLAS's own would compete with
// it.
#pragma once

#include <cstdint>
#include <memory>

namespace platform::onnxrt {

// The cores this process may run on (at least 1), read once.
int processCores() noexcept;

// Marks the current thread's loops as background work while it lives
// (scopes nest; the mark is this thread's only, and the chunks a worker
// runs for such a loop carry it). Results do not change: only which threads
// run the chunks, and when.
class BackgroundWork {
 public:
  BackgroundWork() noexcept;
  ~BackgroundWork();
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  // Whether the current thread is inside a scope.
  static bool active() noexcept;

 private:
  bool previous_;
};

class Parallel {
 public:
  // `threads` is capped at the shared pool's size.
  explicit Parallel(int threads = 1);
  ~Parallel();
  Parallel(const Parallel&) = delete;
  Parallel& operator=(const Parallel&) = delete;

  int threads() const noexcept { return threads_; }

  // The arena a loop started from the current thread runs in (null when it
  // runs inline), as an identity to compare.
  const void* arenaForThisThread() const noexcept;

  // Calls body(begin, end) over [0, count) in chunks of at least `grain`
  // items, spread over the threads.
  template <class F>
  void forRange(std::int64_t count, std::int64_t grain, F&& body) const {
    if (count <= 0) return;
    if (threads_ <= 1 || count <= grain) {
      body(std::int64_t{0}, count);
      return;
    }
    run(count, grain, [](void* context, std::int64_t b, std::int64_t e) { (*static_cast<F*>(context))(b, e); },
        &body);
  }

 private:
  void run(std::int64_t count, std::int64_t grain, void (*call)(void*, std::int64_t, std::int64_t),
           void* context) const;
  int threads_;
  struct Arena;
  std::unique_ptr<Arena> own_;  // only for a count below the shared pool's
};

}  // namespace platform::onnxrt
