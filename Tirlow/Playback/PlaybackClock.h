// The clock that playback's ticker and waits run on: the continuous clock in
// the application, a clock advanced by hand in tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tirlow {

class PlaybackClock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~PlaybackClock() = default;
  virtual Instant now() const = 0;
  // Waits until `deadline` or until `token` is stopped, whichever is first;
  // false when stopped.
  virtual bool sleepUntil(Instant deadline, std::stop_token token) = 0;
  // Calls `work` once, on a thread of the clock's own, at `deadline`.
  virtual void at(Instant deadline, std::function<void()> work) = 0;
};

// The continuous clock, with one timer thread for `at`.
class SystemPlaybackClock final : public PlaybackClock {
 public:
  SystemPlaybackClock();
  ~SystemPlaybackClock() override;

  Instant now() const override { return std::chrono::steady_clock::now(); }
  bool sleepUntil(Instant deadline, std::stop_token token) override;
  void at(Instant deadline, std::function<void()> work) override;

 private:
  void run(std::stop_token token);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::multimap<Instant, std::function<void()>> timers_;
  std::jthread thread_;
};

// A clock that moves only when told. `advance` runs the timers that come due,
// in deadline order, on the caller's thread, and wakes the sleepers.
class ManualPlaybackClock final : public PlaybackClock {
 public:
  Instant now() const override;
  bool sleepUntil(Instant deadline, std::stop_token token) override;
  void at(Instant deadline, std::function<void()> work) override;

  void advance(Duration by);
  std::size_t pendingTimers() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  Instant now_{};
  std::multimap<Instant, std::function<void()>> timers_;
};

}  // namespace tirlow
