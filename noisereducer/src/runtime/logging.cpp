#include "noisereducer/src/runtime/logging.h"

#include <mutex>

namespace noisereducer::logging {

namespace detail {
std::atomic<int> max_level_value{static_cast<int>(level::off)};
}

namespace {

std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

logger& sink() {
  static logger installed;
  return installed;
}

}  // namespace

void set_logger(logger new_sink) {
  std::lock_guard lock(sink_mutex());
  sink() = std::move(new_sink);
}

void set_max_level(level max) { detail::max_level_value.store(static_cast<int>(max), std::memory_order_relaxed); }

level max_level() noexcept { return static_cast<level>(detail::max_level_value.load(std::memory_order_relaxed)); }

void write(level at, std::string_view target, std::string_view message) {
  if (!enabled(at) || at == level::off) return;
  std::lock_guard lock(sink_mutex());
  if (sink()) sink()(at, target, message);
}

}  // namespace noisereducer::logging
