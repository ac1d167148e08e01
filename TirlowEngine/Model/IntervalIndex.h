// Answers in logarithmic time whether any of a fixed list of ranges reaches
// past a point: the ranges sorted by start (then end), the running maximum
// of their ends, and all ends sorted. Ranges with a NaN bound are left out,
// so every query stays well defined.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "TirlowEngine/Model/TimeRange.h"

namespace tirlow {

class IntervalIndex {
 public:
  IntervalIndex() = default;
  explicit IntervalIndex(std::vector<TimeRange> ranges);

  bool empty() const { return sorted_.empty(); }
  std::size_t size() const { return sorted_.size(); }
  const std::vector<TimeRange>& sorted() const { return sorted_; }
  const std::vector<double>& runningEnd() const { return runningEnd_; }

  // Number of ranges whose start is less than t.
  std::size_t countStartingBefore(double t) const;
  // Largest end among the ranges that start before t; minus infinity if none.
  double maxEndBefore(double t) const;
  // Some range starts before b and ends after a.
  bool overlaps(double a, double b) const { return maxEndBefore(b) > a; }
  // First start that is not less than t.
  std::optional<double> firstStartAtOrAfter(double t) const;
  // Largest end that is at most t.
  std::optional<double> lastEndAtOrBefore(double t) const;

 private:
  std::vector<TimeRange> sorted_;
  std::vector<double> starts_;
  std::vector<double> runningEnd_;
  std::vector<double> ends_;
};

}  // namespace tirlow
