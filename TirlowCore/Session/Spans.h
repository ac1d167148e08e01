// A sorted interval index used to carry an edit over to a new analysis:
// every query is two binary searches and a scan of the window they give,
// never a comparison of every old item with every new one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "TirlowEngine/Model/Suggestion.h"
#include "TirlowEngine/Model/TimeRange.h"

namespace tirlow {

struct Spans {
  // Sorted by start, then end, then position in the list they came from.
  std::vector<TimeRange> ranges;
  std::vector<std::int64_t> positions;
  double longest = 0;  // greatest length, reversed ranges counting 0

  // Ranges with finite ends (reversed ones included).
  static Spans of(std::span<const TimeRange> ranges);
  // The suggestions of one kind; positions are in the whole list.
  static Spans of(std::span<const Suggestion> suggestions, SuggestionKind kind);

  // [lo, hi): every indexed range that can overlap q or hold its point.
  std::pair<std::size_t, std::size_t> window(const TimeRange& q) const;

  // The overlap rule: the acceptable candidate in q's window with the
  // greatest overlap, the first met winning ties. A positive-length q needs
  // an overlap of at least half its own length; a zero-length q needs to lie
  // inside the candidate. Candidates `claimed` says yes to are passed over.
  // Returns the candidate's position.
  std::optional<std::int64_t> match(const TimeRange& q,
                                    const std::function<bool(std::int64_t position)>& claimed = {}) const;
};

}  // namespace tirlow
