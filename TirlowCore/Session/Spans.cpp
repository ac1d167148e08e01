#include "TirlowCore/Session/Spans.h"

#include <algorithm>
#include <cmath>

namespace tirlow {

namespace {

bool finite(const TimeRange& range) { return std::isfinite(range.start) && std::isfinite(range.end); }

Spans build(std::vector<std::pair<TimeRange, std::int64_t>> entries) {
  // Only finite ranges get here, so plain comparisons are a strict order.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    if (a.first.start != b.first.start) return a.first.start < b.first.start;
    if (a.first.end != b.first.end) return a.first.end < b.first.end;
    return a.second < b.second;
  });
  Spans spans;
  spans.ranges.reserve(entries.size());
  spans.positions.reserve(entries.size());
  for (const auto& [range, position] : entries) {
    spans.ranges.push_back(range);
    spans.positions.push_back(position);
    spans.longest = std::max(spans.longest, std::max(0.0, range.end - range.start));
  }
  return spans;
}

}  // namespace

Spans Spans::of(std::span<const TimeRange> ranges) {
  std::vector<std::pair<TimeRange, std::int64_t>> entries;
  entries.reserve(ranges.size());
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (finite(ranges[i])) entries.emplace_back(ranges[i], static_cast<std::int64_t>(i));
  }
  return build(std::move(entries));
}

Spans Spans::of(std::span<const Suggestion> suggestions, SuggestionKind kind) {
  std::vector<std::pair<TimeRange, std::int64_t>> entries;
  for (std::size_t i = 0; i < suggestions.size(); ++i) {
    if (suggestions[i].kind == kind && finite(suggestions[i].range)) {
      entries.emplace_back(suggestions[i].range, static_cast<std::int64_t>(i));
    }
  }
  return build(std::move(entries));
}

std::pair<std::size_t, std::size_t> Spans::window(const TimeRange& q) const {
  if (!finite(q)) return {0, 0};
  const double from = q.start - longest;
  const auto lo = std::lower_bound(ranges.begin(), ranges.end(), from,
                                   [](const TimeRange& range, double value) { return range.start < value; });
  auto hi = std::upper_bound(ranges.begin(), ranges.end(), q.end,
                             [](double value, const TimeRange& range) { return value < range.start; });
  if (hi < lo) hi = lo;
  return {static_cast<std::size_t>(lo - ranges.begin()), static_cast<std::size_t>(hi - ranges.begin())};
}

std::optional<std::int64_t> Spans::match(const TimeRange& q, const std::function<bool(std::int64_t)>& claimed) const {
  if (!finite(q) || q.end < q.start) return std::nullopt;
  const double length = q.end - q.start;
  const auto [lo, hi] = window(q);
  std::optional<std::size_t> best;
  double bestOverlap = 0;
  for (std::size_t i = lo; i < hi; ++i) {
    const TimeRange& c = ranges[i];
    const double overlap = std::min(q.end, c.end) - std::max(q.start, c.start);
    const bool acceptable = length > 0 ? overlap >= length * 0.5 : (c.start <= q.start && q.start <= c.end);
    if (!acceptable) continue;
    if (claimed && claimed(positions[i])) continue;
    if (!best || overlap > bestOverlap) {
      best = i;
      bestOverlap = overlap;
    }
  }
  if (!best) return std::nullopt;
  return positions[*best];
}

}  // namespace tirlow
