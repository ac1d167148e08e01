// The one timer queue of the stall watchdogs: a thread that fires repeating
// timers, one handler at a time, with no leeway.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace dezerezizi::ModelHub {

class StallWatchdogQueue {
 public:
  using TimerID = std::uint64_t;

  // Made on first use; its thread is named after the queue's label,
  // "com.dezerezizi.download.stall-watchdog".
  static StallWatchdogQueue& shared();

  // First fires `interval` from now, then every `interval`.
  TimerID schedule(std::chrono::nanoseconds interval, std::function<void()> handler);
  // After it returns the handler is not started again; a handler running
  // on the queue's thread at that moment may still finish.
  void cancel(TimerID id);

  ~StallWatchdogQueue();

 private:
  StallWatchdogQueue();
  struct Core;
  Core* core_;
};

}  // namespace dezerezizi::ModelHub
