#include "TirlowEngine/Model/OverlapSet.h"

#include <algorithm>
#include <limits>

namespace tirlow {

void OverlapSet::insert(const TimeRange& range, std::size_t id) {
  if (std::isnan(range.start) || std::isnan(range.end)) return;
  const double length = range.end - range.start;
  // inf - inf is NaN: such an entry may reach anywhere.
  longest_ = std::isnan(length) ? std::numeric_limits<double>::infinity() : std::max(longest_, length);
  entries_.insert(Entry{range, id});
}

void OverlapSet::erase(const TimeRange& range, std::size_t id) { entries_.erase(Entry{range, id}); }

}  // namespace tirlow
