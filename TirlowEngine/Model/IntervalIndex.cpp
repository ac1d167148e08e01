#include "TirlowEngine/Model/IntervalIndex.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/foundation/Ordering/TotalOrder.h"

namespace tirlow {

IntervalIndex::IntervalIndex(std::vector<TimeRange> ranges) : sorted_(std::move(ranges)) {
  std::erase_if(sorted_, [](const TimeRange& range) { return std::isnan(range.start) || std::isnan(range.end); });
  const auto byStartThenEnd = [](const TimeRange& a, const TimeRange& b) { return compareNanLast(a, b) < 0; };
  // Callers mostly pass ranges already in order.
  if (!std::is_sorted(sorted_.begin(), sorted_.end(), byStartThenEnd)) {
    std::sort(sorted_.begin(), sorted_.end(), byStartThenEnd);
  }
  starts_.reserve(sorted_.size());
  runningEnd_.reserve(sorted_.size());
  ends_.reserve(sorted_.size());
  double running = -std::numeric_limits<double>::infinity();
  for (const auto& range : sorted_) {
    starts_.push_back(range.start);
    running = std::max(running, range.end);
    runningEnd_.push_back(running);
    ends_.push_back(range.end);
  }
  if (!std::is_sorted(ends_.begin(), ends_.end())) std::sort(ends_.begin(), ends_.end());
}

std::size_t IntervalIndex::countStartingBefore(double t) const {
  // No start is less than NaN.
  return static_cast<std::size_t>(std::lower_bound(starts_.begin(), starts_.end(), t) - starts_.begin());
}

double IntervalIndex::maxEndBefore(double t) const {
  const std::size_t count = countStartingBefore(t);
  return count == 0 ? -std::numeric_limits<double>::infinity() : runningEnd_[count - 1];
}

std::optional<double> IntervalIndex::firstStartAtOrAfter(double t) const {
  if (std::isnan(t)) return std::nullopt;
  const auto it = std::lower_bound(starts_.begin(), starts_.end(), t);
  if (it == starts_.end()) return std::nullopt;
  return *it;
}

std::optional<double> IntervalIndex::lastEndAtOrBefore(double t) const {
  if (std::isnan(t)) return std::nullopt;
  const auto it = std::upper_bound(ends_.begin(), ends_.end(), t);
  if (it == ends_.begin()) return std::nullopt;
  return *(it - 1);
}

}  // namespace tirlow
