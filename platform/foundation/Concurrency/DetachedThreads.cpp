#include "platform/foundation/Concurrency/DetachedThreads.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace platform::detachedThreads {

namespace {

struct Tally {
  std::mutex lock;
  std::condition_variable changed;
  int count = 0;
};

// Never destroyed: a thread may count itself out while the process ends.
Tally& tally() {
  static Tally* instance = new Tally;
  return *instance;
}

}  // namespace

void start(std::function<void()> work) {
  auto& t = tally();
  {
    std::lock_guard guard(t.lock);
    ++t.count;
  }
  try {
    std::thread([work = std::move(work)]() mutable {
      work();
      work = nullptr;  // what the work holds goes before the count drops
      auto& t = tally();
      std::lock_guard guard(t.lock);
      --t.count;
      t.changed.notify_all();
    }).detach();
  } catch (...) {
    std::lock_guard guard(t.lock);
    --t.count;
    t.changed.notify_all();
    throw;
  }
}

int running() {
  auto& t = tally();
  std::lock_guard guard(t.lock);
  return t.count;
}

bool waitUntilNoneRunning(std::chrono::milliseconds limit) {
  auto& t = tally();
  std::unique_lock guard(t.lock);
  return t.changed.wait_for(guard, limit, [&] { return t.count == 0; });
}

void waitBeforeExit(int code, std::chrono::milliseconds limit) {
  if (waitUntilNoneRunning(limit)) return;
  std::fprintf(stderr, "%d background threads still running at exit\n", running());
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace platform::detachedThreads
