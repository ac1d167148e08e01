#include "Dezerezizi/ModelRegistry/RetryPolicy.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "Dezerezizi/ModelRegistry/ErrorObject.h"
#include "Dezerezizi/ModelRegistry/FailureClassification.h"
#include "Dezerezizi/ModelRegistry/HubText.h"
#include "platform/foundation/Concurrency/Cancellation.h"

namespace dezerezizi::RetryPolicy {

namespace {

void sleepOnCondition(std::chrono::nanoseconds duration, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, duration, [] { return false; });
  platform::throwIfCancelled(stop);
}

struct TimingCell {
  std::mutex mutex;
  Timing timing = systemTiming();
};

TimingCell& cell() {
  static TimingCell value;
  return value;
}

}  // namespace

RetryAfterHint::RetryAfterHint(std::exception_ptr underlying, double retryAfter)
    : underlying_(std::move(underlying)), retryAfter_(std::max(0.0, retryAfter)) {
  description_ = describe(underlying_) + " (retry after " + hubtext::fixed(retryAfter_, 1) + " s)";
}

Timing systemTiming() { return {sleepOnCondition, [] { return std::chrono::system_clock::now(); }}; }

Timing timing() {
  std::lock_guard lock(cell().mutex);
  return cell().timing;
}

Timing setTiming(Timing timing) {
  std::lock_guard lock(cell().mutex);
  std::swap(cell().timing, timing);
  return timing;
}

std::chrono::system_clock::time_point now() { return timing().now(); }

double retryDelay(int attempt, double baseDelay, double serverDelay, double longestServerWait) {
  return std::max(baseDelay * std::pow(2.0, attempt - 1), std::min(serverDelay, longestServerWait));
}

void runWithRetries(std::string_view label, int maxAttempts, double baseDelay, const AppLogger& logger,
                    const std::function<void(int)>& operation, std::stop_token stop) {
  for (int attempt = 1;; ++attempt) {
    std::exception_ptr underlying;
    double serverDelay = 0;
    try {
      operation(attempt);
      return;
    } catch (const RetryAfterHint& hint) {
      underlying = hint.underlying();
      serverDelay = hint.retryAfter();
    } catch (...) {
      underlying = std::current_exception();
    }
    if (attempt >= maxAttempts || !ModelHub::isTransientNetworkError(underlying)) std::rethrow_exception(underlying);

    const double backoff = retryDelay(attempt, baseDelay, 0);
    const double delay = retryDelay(attempt, baseDelay, serverDelay);
    std::string line = "Download attempt " + hubtext::decimal(attempt) + " for " + std::string(label) +
                       " failed: " + describe(underlying) + ". Retrying in " + hubtext::fixed(delay, 1) + "s";
    if (backoff < delay) line += " (server Retry-After)";
    line += ".";
    logger.warning(line);
    const auto nanoseconds = std::chrono::nanoseconds(static_cast<long long>(delay * 1e9));
    timing().sleep(nanoseconds, stop);
  }
}

}  // namespace dezerezizi::RetryPolicy
