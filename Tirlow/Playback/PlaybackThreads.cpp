#include "Tirlow/Playback/PlaybackThreads.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/foundation/Concurrency/DetachedThreads.h"

namespace tirlow::playbackThreads {

namespace {
std::mutex lock;
std::condition_variable changed;
int count = 0;
}  // namespace

void startDetached(std::function<void()> work) {
  {
    std::lock_guard guard(lock);
    ++count;
  }
  // Counted among the process's detached threads too, which its end waits for.
  platform::detachedThreads::start([work = std::move(work)]() mutable {
    work();
    work = nullptr;  // what the work holds goes before the count drops
    std::lock_guard guard(lock);
    --count;
    changed.notify_all();
  });
}

int running() {
  std::lock_guard guard(lock);
  return count;
}

bool waitUntilNoneRunning(std::chrono::milliseconds limit) {
  std::unique_lock guard(lock);
  return changed.wait_for(guard, limit, [] { return count == 0; });
}

}  // namespace tirlow::playbackThreads
