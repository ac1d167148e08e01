// Running one hub transfer up to a number of attempts: exponential backoff,
// the server's Retry-After hint honoured up to 30 s, and only passing network
// trouble retried. Waits go through a process-wide sleeper and clock that
// tests replace.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "Dezerezizi/Foundation/AppLogger.h"

namespace dezerezizi::RetryPolicy {

// Thrown in place of a rate-limit error when the server said how long to
// wait; the retry loop takes its wait from it and rethrows the underlying
// error, never the hint.
class RetryAfterHint : public std::exception {
 public:
  RetryAfterHint(std::exception_ptr underlying, double retryAfter);
  const std::exception_ptr& underlying() const noexcept { return underlying_; }
  // Seconds, never negative.
  double retryAfter() const noexcept { return retryAfter_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  std::exception_ptr underlying_;
  double retryAfter_;
  std::string description_;
};

// Sleeps for the duration; throws platform::Cancelled when the token is
// stopped first.
using Sleeper = std::function<void(std::chrono::nanoseconds, std::stop_token)>;
using Clock = std::function<std::chrono::system_clock::time_point()>;

struct Timing {
  Sleeper sleep;
  Clock now;
};

// The real sleeper and the system clock.
Timing systemTiming();
Timing timing();
// Replaces the process's timing; returns the one before.
Timing setTiming(Timing timing);
std::chrono::system_clock::time_point now();

// Seconds to wait after try `attempt` (from 1) failed: `baseDelay` doubled
// for each try before it, or the server's `serverDelay` up to
// `longestServerWait` when that is longer.
double retryDelay(int attempt, double baseDelay, double serverDelay, double longestServerWait = 30);

// The loop without a result. `operation` gets the attempt number from 1.
void runWithRetries(std::string_view label, int maxAttempts, double baseDelay, const AppLogger& logger,
                    const std::function<void(int)>& operation, std::stop_token stop = {});

template <class F>
auto withRetries(std::string_view label, int maxAttempts, double baseDelay, const AppLogger& logger, F&& operation,
                 std::stop_token stop = {}) -> std::invoke_result_t<F&, int> {
  using Result = std::invoke_result_t<F&, int>;
  if constexpr (std::is_void_v<Result>) {
    runWithRetries(label, maxAttempts, baseDelay, logger, [&](int attempt) { operation(attempt); }, stop);
  } else {
    std::optional<Result> result;
    runWithRetries(label, maxAttempts, baseDelay, logger, [&](int attempt) { result.emplace(operation(attempt)); },
                   stop);
    return std::move(*result);
  }
}

}  // namespace dezerezizi::RetryPolicy
