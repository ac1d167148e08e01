// An instant as seconds since 2001-01-01 00:00:00 UTC, the epoch the stored
// documents use for dates.
#pragma once

#include <chrono>
#include <compare>
#include <ctime>

#include "platform/foundation/Json/JsonCoding.h"

namespace platform {

struct Date {
  // 2001-01-01 00:00:00 UTC in Unix seconds.
  static constexpr double kReferenceUnixSeconds = 978307200.0;

  double secondsSinceReference = 0;

  static Date fromUnixSeconds(double seconds) { return Date{seconds - kReferenceUnixSeconds}; }
  static Date fromTimespec(const struct timespec& time);
  static Date fromSystemClock(std::chrono::system_clock::time_point time);
  static Date now();

  double unixSeconds() const { return secondsSinceReference + kReferenceUnixSeconds; }

  bool operator==(const Date&) const = default;
  auto operator<=>(const Date&) const = default;
};

}  // namespace platform

namespace platform::json {
// Written as the number of seconds since the reference date.
template <>
struct Codec<Date> {
  static Value encode(const Date& date, const Encoder& encoder) { return encoder.number(date.secondsSinceReference); }
  static Date decode(const Decoder& decoder) { return Date{decoder.decode<double>()}; }
};
}  // namespace platform::json
