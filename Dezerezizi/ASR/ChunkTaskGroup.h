// A group of tasks, each on a thread of its own, whose results the owner
// collects one at a time in the order they finish. A stop of the owner's
// token reaches every task. Leaving the group (normally or by an error)
// stops the tasks still running and waits for all of them, so no task
// outlives the call that started it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "platform/foundation/Concurrency/Cancellation.h"

namespace dezerezizi::detail {

template <class R>
class ChunkTaskGroup {
 public:
  explicit ChunkTaskGroup(std::stop_token outer) : outer_(outer), link_(outer, Stopper{&source_}) {}
  ChunkTaskGroup(const ChunkTaskGroup&) = delete;
  ChunkTaskGroup& operator=(const ChunkTaskGroup&) = delete;
  ~ChunkTaskGroup() { cancelAndWait(); }

  void start(std::function<R(std::stop_token)> work) {
    const std::size_t id = nextId_++;
    std::stop_token token = source_.get_token();
    std::lock_guard lock(mutex_);
    threads_.emplace(id, std::thread([this, id, token, work = std::move(work)]() mutable {
      Finished finished{id, std::nullopt, nullptr};
      try {
        finished.value.emplace(work(token));
      } catch (...) {
        finished.error = std::current_exception();
      }
      std::lock_guard inner(mutex_);
      finished_.push_back(std::move(finished));
      wake_.notify_all();
    }));
    ++inFlight_;
  }

  std::size_t inFlight() const noexcept { return inFlight_; }

  // The next finished task's result; its error is rethrown. Only the owner
  // calls it, and only with a task in flight.
  R next() {
    Finished finished;
    std::thread thread;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return !finished_.empty(); });
      finished = std::move(finished_.front());
      finished_.pop_front();
      auto entry = threads_.find(finished.id);
      thread = std::move(entry->second);
      threads_.erase(entry);
    }
    thread.join();
    --inFlight_;
    if (finished.error) std::rethrow_exception(finished.error);
    return std::move(*finished.value);
  }

  bool stopRequested() const noexcept { return outer_.stop_requested(); }

  void cancelAndWait() {
    source_.request_stop();
    std::map<std::size_t, std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& [id, thread] : threads) thread.join();
    std::lock_guard lock(mutex_);
    finished_.clear();
    inFlight_ = 0;
  }

 private:
  struct Finished {
    std::size_t id = 0;
    std::optional<R> value;
    std::exception_ptr error;
  };
  struct Stopper {
    std::stop_source* source;
    void operator()() const { source->request_stop(); }
  };

  std::stop_source source_;
  std::stop_token outer_;
  std::stop_callback<Stopper> link_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::size_t, std::thread> threads_;
  std::deque<Finished> finished_;
  std::size_t inFlight_ = 0;
  std::size_t nextId_ = 0;
};

}  // namespace dezerezizi::detail
