/*
 * Runs timed callbacks and stoppable waits, on steady time or on a time moved by hand. Each clock
 * keeps its timers in a multimap ordered by deadline, under a mutex that is released before any
 * callback runs, so a callback may call `at` again. The system clock calls back on its one timer
 * thread, the manual one inside `advance`.
 */
#include "Tirlow/Playback/PlaybackClock.h"

#include <vector>

namespace tirlow {

// `thread_` is the last member declared, so the mutex, condition and map exist before `run`
// touches them.
SystemPlaybackClock::SystemPlaybackClock() : thread_([this](std::stop_token token) { run(token); }) {}

SystemPlaybackClock::~SystemPlaybackClock() {
  thread_.request_stop();
  wake_.notify_all();
}

bool SystemPlaybackClock::sleepUntil(Instant deadline, std::stop_token token) {
  std::mutex m;
  std::unique_lock lock(m);
  std::condition_variable_any cv;
  cv.wait_until(lock, token, deadline, [] { return false; });
  return !token.stop_requested();
}

void SystemPlaybackClock::at(Instant deadline, std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    timers_.emplace(deadline, std::move(work));
  }
  wake_.notify_all();
}

void SystemPlaybackClock::run(std::stop_token token) {
  std::unique_lock lock(mutex_);
  while (!token.stop_requested()) {
    if (timers_.empty()) {
      wake_.wait(lock, token, [&] { return !timers_.empty(); });
      continue;
    }
    const Instant first = timers_.begin()->first;
    if (std::chrono::steady_clock::now() < first) {
      // Waiting for 100 ms, a timer added at 40 ms ends the wait early and the loop starts over;
      // one added at 150 ms does not.
      wake_.wait_until(lock, token, first, [&] { return timers_.empty() || timers_.begin()->first < first; });
      continue;
    }
    auto work = std::move(timers_.begin()->second);
    timers_.erase(timers_.begin());
    lock.unlock();
    work();
    lock.lock();
  }
}

PlaybackClock::Instant ManualPlaybackClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

bool ManualPlaybackClock::sleepUntil(Instant deadline, std::stop_token token) {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, token, [&] { return now_ >= deadline; });
  return !token.stop_requested();
}

void ManualPlaybackClock::at(Instant deadline, std::function<void()> work) {
  std::lock_guard lock(mutex_);
  timers_.emplace(deadline, std::move(work));
}

void ManualPlaybackClock::advance(Duration by) {
  // Due work is collected first, so a timer that a callback adds waits for the next `advance`,
  // even if already due.
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(mutex_);
    now_ += by;
    while (!timers_.empty() && timers_.begin()->first <= now_) {
      due.push_back(std::move(timers_.begin()->second));
      timers_.erase(timers_.begin());
    }
  }
  wake_.notify_all();
  for (auto& work : due) work();
}

std::size_t ManualPlaybackClock::pendingTimers() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

}  // namespace tirlow
