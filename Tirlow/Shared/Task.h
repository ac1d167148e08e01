// Work of the GUI thread that suspends while it waits: a coroutine that starts
// at once, resumes only on the GUI thread, and whose result any number of
// callers may await (each gets a copy). `cancel` asks the work to stop; the
// work reads its stop token with `co_await currentStopToken`.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Tirlow/Shared/MainExecutor.h"
#include "platform/foundation/Concurrency/DetachedThreads.h"

namespace tirlow {

namespace detail {

// The resumption of a suspended frame, which owns the frame until it runs.
// Dropped without running (its event dropped undelivered as the
// application ends, or a waiter of work that was itself ended), it destroys
// the frame: its locals are released and its own waiters ended in turn,
// where the frame would otherwise stay suspended with no owner.
inline std::function<void()> resumption(std::coroutine_handle<> handle) {
  struct Owner {
    explicit Owner(std::coroutine_handle<> h) : handle(h) {}
    ~Owner() {
      if (handle) handle.destroy();
    }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;
    std::coroutine_handle<> handle;
  };
  auto owner = std::make_shared<Owner>(handle);
  return [owner] { std::exchange(owner->handle, nullptr).resume(); };
}

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
struct TaskState {
  std::optional<Stored<T>> value;
  std::exception_ptr error;
  bool done = false;
  std::vector<std::function<void()>> waiters;
  std::stop_source stop;

  void complete() {
    done = true;
    auto pending = std::move(waiters);
    for (auto& waiter : pending) postToMain(std::move(waiter));
  }
  // Left unfinished for good: the waiters are dropped unrun, which ends
  // their frames (moved out first, as ending them may reach this state).
  void abandon() {
    if (done) return;
    auto ended = std::move(waiters);
    waiters.clear();
  }
};

}  // namespace detail

struct CurrentStopToken {};
inline constexpr CurrentStopToken currentStopToken{};

template <class T>
class Task;

namespace detail {

template <class T>
struct PromiseBase {
  std::shared_ptr<TaskState<T>> state = std::make_shared<TaskState<T>>();

  PromiseBase() = default;
  PromiseBase(const PromiseBase&) = delete;
  PromiseBase& operator=(const PromiseBase&) = delete;
  // A frame that ends done has already handed its waiters on. One destroyed
  // while suspended never completes: its waiters, frames that would wait
  // forever, are ended with it.
  ~PromiseBase() { state->abandon(); }

  std::suspend_never initial_suspend() noexcept { return {}; }
  std::suspend_never final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept {
    state->error = std::current_exception();
    state->complete();
  }

  auto await_transform(CurrentStopToken) noexcept {
    struct Ready {
      std::stop_token token;
      bool await_ready() const noexcept { return true; }
      void await_suspend(std::coroutine_handle<>) const noexcept {}
      std::stop_token await_resume() const noexcept { return token; }
    };
    return Ready{state->stop.get_token()};
  }
  template <class A>
  A&& await_transform(A&& awaitable) noexcept {
    return std::forward<A>(awaitable);
  }
};

template <class T>
struct Promise : PromiseBase<T> {
  Task<T> get_return_object();
  template <class U>
  void return_value(U&& value) {
    this->state->value.emplace(std::forward<U>(value));
    this->state->complete();
  }
};

template <>
struct Promise<void> : PromiseBase<void> {
  Task<void> get_return_object();
  void return_void() {
    state->value.emplace();
    state->complete();
  }
};

}  // namespace detail

template <class T = void>
class Task {
 public:
  using promise_type = detail::Promise<T>;

  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  bool isValid() const { return state_ != nullptr; }
  bool isDone() const { return state_ && state_->done; }
  void cancel() const {
    if (state_) state_->stop.request_stop();
  }
  bool isCancelled() const { return state_ && state_->stop.stop_requested(); }
  // Task identity: two handles of one piece of work compare equal.
  bool operator==(const Task& other) const { return state_ == other.state_; }

  // The result once done (rethrows the work's error).
  detail::Stored<T> result() const {
    if (state_->error) std::rethrow_exception(state_->error);
    return *state_->value;
  }

  // Runs `then` on the GUI thread once the work is done (at once when it is).
  void whenDone(std::function<void()> then) const {
    if (state_->done)
      postToMain(std::move(then));
    else
      state_->waiters.push_back(std::move(then));
  }

  auto operator co_await() const noexcept {
    struct Awaiter {
      std::shared_ptr<detail::TaskState<T>> state;
      bool await_ready() const noexcept { return state->done; }
      void await_suspend(std::coroutine_handle<> handle) const {
        state->waiters.push_back(detail::resumption(handle));
      }
      T await_resume() const {
        if (state->error) std::rethrow_exception(state->error);
        if constexpr (!std::is_void_v<T>) return *state->value;
      }
    };
    return Awaiter{state_};
  }

  // A task that is already done with `value`.
  template <class U = T>
    requires(!std::is_void_v<U>)
  static Task ready(U value) {
    auto state = std::make_shared<detail::TaskState<T>>();
    state->value.emplace(std::move(value));
    state->done = true;
    return Task(state);
  }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

template <class T>
Task<T> detail::Promise<T>::get_return_object() {
  return Task<T>(this->state);
}
inline Task<void> detail::Promise<void>::get_return_object() { return Task<void>(state); }

// The producing side of a task that a callback completes: `task()` is
// awaited, `finish` or `fail` (on the GUI thread) ends it once. Should every
// copy be dropped unfinished (the callback discarded, the timer gone with the
// application), the task can never end: the frames awaiting it are ended on
// the GUI thread, or at once where there is no application left.
template <class T>
class Completion {
 public:
  Task<T> task() const { return Task<T>(producer_->state); }
  template <class U = T>
    requires(!std::is_void_v<U>)
  void finish(U value) const {
    auto& state = producer_->state;
    if (state->done) return;
    state->value.emplace(std::move(value));
    state->complete();
  }
  void finish() const
    requires std::is_void_v<T>
  {
    auto& state = producer_->state;
    if (state->done) return;
    state->value.emplace();
    state->complete();
  }
  void fail(std::exception_ptr error) const {
    auto& state = producer_->state;
    if (state->done) return;
    state->error = std::move(error);
    state->complete();
  }

 private:
  // Ends the waiters of a task left unfinished, run or dropped.
  struct Abandoned {
    explicit Abandoned(std::shared_ptr<detail::TaskState<T>> s) : state(std::move(s)) {}
    ~Abandoned() { state->abandon(); }
    Abandoned(const Abandoned&) = delete;
    Abandoned& operator=(const Abandoned&) = delete;
    std::shared_ptr<detail::TaskState<T>> state;
  };
  struct Producer {
    Producer() = default;
    Producer(const Producer&) = delete;
    Producer& operator=(const Producer&) = delete;
    ~Producer() {
      if (state->done) return;
      auto abandoned = std::make_shared<Abandoned>(state);
      postToMain([abandoned] {});
    }
    std::shared_ptr<detail::TaskState<T>> state = std::make_shared<detail::TaskState<T>>();
  };
  std::shared_ptr<Producer> producer_ = std::make_shared<Producer>();
};

// Runs `work` on a thread of its own and resumes the awaiting task on the GUI
// thread with its result or error. For blocking engine calls and file work.
template <class F>
auto onBackground(F work) {
  using R = std::invoke_result_t<F>;
  struct Awaiter {
    F work;
    std::optional<detail::Stored<R>> value;
    std::exception_ptr error;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
      // Counted, so that the program's end waits for work its owner left running.
      platform::detachedThreads::start([this, handle] {
        try {
          if constexpr (std::is_void_v<R>) {
            work();
            value.emplace();
          } else {
            value.emplace(work());
          }
        } catch (...) {
          error = std::current_exception();
        }
        postToMain(detail::resumption(handle));
      });
    }
    R await_resume() {
      if (error) std::rethrow_exception(error);
      if constexpr (!std::is_void_v<R>) return std::move(*value);
    }
  };
  return Awaiter{std::move(work), std::nullopt, nullptr};
}

// Resumes on the GUI thread after one turn of its event queue.
inline auto yieldToMain() {
  struct Awaiter {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const {
      postToMain(detail::resumption(handle));
    }
    void await_resume() const noexcept {}
  };
  return Awaiter{};
}

}  // namespace tirlow
