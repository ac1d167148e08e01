#include "Dezerezizi/ModelRegistry/StallWatchdog.h"

#include <pthread.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace dezerezizi::ModelHub {

struct StallWatchdogQueue::Core {
  using Clock = std::chrono::steady_clock;
  struct Timer {
    Clock::time_point next;
    std::chrono::nanoseconds interval;
    std::shared_ptr<std::function<void()>> handler;
  };

  std::mutex mutex;
  std::condition_variable changed;
  std::map<TimerID, Timer> timers;
  TimerID nextID = 1;
  bool stopping = false;
  std::thread thread;

  void run() {
    pthread_setname_np(pthread_self(), "dz-stall-watch");
    std::unique_lock lock(mutex);
    while (!stopping) {
      auto soonest = timers.end();
      for (auto it = timers.begin(); it != timers.end(); ++it) {
        if (soonest == timers.end() || it->second.next < soonest->second.next) soonest = it;
      }
      if (soonest == timers.end()) {
        changed.wait(lock);
        continue;
      }
      // A copy: the timer may be cancelled while the lock is released.
      const Clock::time_point deadline = soonest->second.next;
      if (deadline > Clock::now()) {
        changed.wait_until(lock, deadline);
        continue;
      }
      soonest->second.next += soonest->second.interval;
      auto handler = soonest->second.handler;
      lock.unlock();
      (*handler)();
      lock.lock();
    }
  }
};

StallWatchdogQueue& StallWatchdogQueue::shared() {
  static StallWatchdogQueue queue;
  return queue;
}

StallWatchdogQueue::StallWatchdogQueue() : core_(new Core) {
  core_->thread = std::thread([core = core_] { core->run(); });
}

StallWatchdogQueue::~StallWatchdogQueue() {
  {
    std::lock_guard lock(core_->mutex);
    core_->stopping = true;
  }
  core_->changed.notify_all();
  core_->thread.join();
  delete core_;
}

StallWatchdogQueue::TimerID StallWatchdogQueue::schedule(std::chrono::nanoseconds interval,
                                                         std::function<void()> handler) {
  std::lock_guard lock(core_->mutex);
  const TimerID id = core_->nextID++;
  core_->timers.emplace(id, Core::Timer{Core::Clock::now() + interval, interval,
                                        std::make_shared<std::function<void()>>(std::move(handler))});
  core_->changed.notify_all();
  return id;
}

void StallWatchdogQueue::cancel(TimerID id) {
  std::lock_guard lock(core_->mutex);
  core_->timers.erase(id);
  core_->changed.notify_all();
}

}  // namespace dezerezizi::ModelHub
