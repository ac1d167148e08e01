// A changing set of ranges, each with an id, that finds the ranges near a
// span without scanning them all: entries are ordered by start, and a bound
// on the longest entry limits how far back a range can still reach.
// Ranges with a NaN bound are not stored.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <set>

#include "TirlowEngine/Model/TimeRange.h"
#include "platform/foundation/Ordering/TotalOrder.h"

namespace tirlow {

class OverlapSet {
 public:
  struct Entry {
    TimeRange range;
    std::size_t id;
  };

  void insert(const TimeRange& range, std::size_t id);
  void erase(const TimeRange& range, std::size_t id);

  // Calls visit(entry) for every entry that starts at or before `to` and
  // may end at or after `from`, in order of start; the caller applies its
  // exact test.
  template <class Visit>
  void forEachNear(double from, double to, Visit&& visit) const {
    if (entries_.empty() || std::isnan(from) || std::isnan(to)) return;
    // Rounding of from - longest may land a little late; step back further.
    const double slack = (std::fabs(from) + longest_) * 4 * DBL_EPSILON;
    double lowest = from - longest_ - slack;
    if (std::isnan(lowest)) lowest = -INFINITY;
    for (auto it = entries_.lower_bound(Entry{{lowest, lowest}, 0}); it != entries_.end(); ++it) {
      if (it->range.start > to) break;
      visit(*it);
    }
  }

 private:
  struct ByStart {
    bool operator()(const Entry& a, const Entry& b) const {
      const auto order = platform::compareNanLast(a.range.start, b.range.start);
      if (order != 0) return order < 0;
      return a.id < b.id;
    }
  };

  std::set<Entry, ByStart> entries_;
  double longest_ = 0;  // never shrinks, so it stays an upper bound
};

}  // namespace tirlow
