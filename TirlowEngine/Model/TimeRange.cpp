#include "TirlowEngine/Model/TimeRange.h"

#include "platform/foundation/Ordering/Hashing.h"
#include "platform/foundation/Ordering/TotalOrder.h"

namespace tirlow {

platform::json::Value TimeRange::toJson(const platform::json::Encoder& encoder) const {
  return platform::json::ObjectWriter(encoder).field("start", start).field("end", end).done();
}

TimeRange TimeRange::fromJson(const platform::json::Decoder& decoder) {
  const double start = decoder.required<double>("start");
  const double end = decoder.required<double>("end");
  return {start, end};
}

std::weak_ordering compareNanLast(const TimeRange& a, const TimeRange& b) {
  return platform::compareNanLastSeq(a.start, b.start, a.end, b.end);
}

}  // namespace tirlow

std::size_t std::hash<tirlow::TimeRange>::operator()(const tirlow::TimeRange& range) const noexcept {
  std::size_t seed = 0;
  platform::hashCombine(seed, platform::hashDouble(range.start));
  platform::hashCombine(seed, platform::hashDouble(range.end));
  return seed;
}
