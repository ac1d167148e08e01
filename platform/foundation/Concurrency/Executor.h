// Executors: where a piece of work runs. `SerialExecutor` runs its work one
// item at a time, in order, on its own thread, for classes whose work must not
// overlap. `ManualExecutor` only queues; its owner drains it (the main queue
// in tests).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

namespace platform {

class Executor {
 public:
  virtual ~Executor() = default;
  virtual void post(std::function<void()> work) = 0;

  // Runs `work` on the executor; the future carries its result or exception.
  template <class F>
  auto submit(F work) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
    auto future = task->get_future();
    post([task] { (*task)(); });
    return future;
  }
};

class SerialExecutor final : public Executor {
 public:
  SerialExecutor();
  // Runs what is already queued, then stops the thread.
  ~SerialExecutor() override;

  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  void post(std::function<void()> work) override;
  // Blocks until everything posted before the call has run.
  void waitIdle();
  bool isCurrent() const noexcept { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

class ManualExecutor final : public Executor {
 public:
  void post(std::function<void()> work) override;
  // Runs queued work, including work queued while draining; returns the count.
  std::size_t runPending();
  // Runs at most one item; false when the queue was empty.
  bool runOne();
  std::size_t pendingCount() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace platform
