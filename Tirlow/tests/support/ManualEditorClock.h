// The editor's clock moved by hand: `advance` finishes the sleeps that come
// due, in deadline order, and lets the GUI thread run what they wake before
// the next one.
#pragma once

#include <chrono>
#include <map>

#include <QCoreApplication>

#include "Tirlow/Editor/EditorClock.h"

namespace tirlow::testing {

class ManualEditorClock final : public EditorClock {
 public:
  using ms = std::chrono::milliseconds;

  Task<void> sleep(ms delay) override {
    Completion<void> done;
    waiting_.emplace(now_ + delay, done);
    return done.task();
  }

  void advance(ms by) {
    const auto target = now_ + by;
    settle();
    while (!waiting_.empty() && waiting_.begin()->first <= target) {
      auto due = waiting_.begin();
      now_ = due->first;
      auto done = due->second;
      waiting_.erase(due);
      done.finish();
      settle();
    }
    now_ = target;
  }

  // Ends every sleep at once (a test's end): a frame asleep holds the clock
  // that holds its wake-up, so neither would ever be released.
  void wakeAll() {
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& [due, done] : waiting) done.finish();
    settle();
  }

  ms now() const { return now_; }
  std::size_t sleeping() const { return waiting_.size(); }

  // Runs what the GUI thread has queued, twice over for what that queues.
  static void settle() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
  }

 private:
  ms now_{0};
  std::multimap<ms, Completion<void>> waiting_;
};

}  // namespace tirlow::testing
