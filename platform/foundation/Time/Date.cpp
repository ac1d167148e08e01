#include "platform/foundation/Time/Date.h"

namespace platform {

Date Date::fromTimespec(const struct timespec& time) {
  // Whole seconds are shifted first so the nanoseconds keep their precision.
  const double seconds = static_cast<double>(time.tv_sec - static_cast<std::time_t>(kReferenceUnixSeconds));
  return Date{seconds + static_cast<double>(time.tv_nsec) * 1e-9};
}

Date Date::fromSystemClock(std::chrono::system_clock::time_point time) {
  const auto since = time.time_since_epoch();
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto fraction = std::chrono::duration_cast<std::chrono::nanoseconds>(since - whole);
  struct timespec parts{};
  parts.tv_sec = static_cast<std::time_t>(whole.count());
  parts.tv_nsec = static_cast<long>(fraction.count());
  return fromTimespec(parts);
}

Date Date::now() { return fromSystemClock(std::chrono::system_clock::now()); }

}  // namespace platform
