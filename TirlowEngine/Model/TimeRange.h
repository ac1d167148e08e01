// A span of source time in seconds. Nothing checks it: a range may be empty,
// reversed, negative or not finite, and each consumer applies its own rule.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>

#include "platform/foundation/Json/JsonCoding.h"

namespace tirlow {

struct TimeRange {
  double start = 0;
  double end = 0;

  TimeRange() = default;
  TimeRange(double start, double end) : start(start), end(end) {}

  bool operator==(const TimeRange&) const = default;

  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  static TimeRange fromJson(const platform::json::Decoder& decoder);
};

// Orders by start, then end, with NaN after every number: a strict weak
// order for sorting ranges and for keys of ordered maps.
std::weak_ordering compareNanLast(const TimeRange& a, const TimeRange& b);

struct TimeRangeNanLastLess {
  bool operator()(const TimeRange& a, const TimeRange& b) const { return compareNanLast(a, b) < 0; }
};

}  // namespace tirlow

template <>
struct std::hash<tirlow::TimeRange> {
  std::size_t operator()(const tirlow::TimeRange& range) const noexcept;
};
