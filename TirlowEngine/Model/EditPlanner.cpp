#include "TirlowEngine/Model/EditPlanner.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "TirlowEngine/Model/IntervalIndex.h"
#include "TirlowEngine/Model/SuggestionBuilder.h"
#include "platform/foundation/Ordering/TotalOrder.h"

namespace tirlow::EditPlanner {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double tiny = 1e-9;               // lengths at or below this are nothing
constexpr double joinGap = 0.02;            // removals this close are one removal
constexpr double pointLength = 0.010000001; // a removal this short marks an instant
constexpr double edgeSlack = 0.01;          // how far into speech an edge may reach
constexpr double widenReach = 0.25;         // how far a point widens each way
constexpr double speechMargin = 0.02;       // a widened point stays this far from speech
constexpr double limitTolerance = 1e-6;
constexpr double shortestBarrier = 0.01;

struct Cut {
  double start;
  double end;
  double room;
};

enum class GapClass { plainGap, keptGap, removedPause };

// One side of a cut: how the silence there is treated, what of it is kept
// and how long it is.
struct Side {
  GapClass gapClass = GapClass::plainGap;
  double kept = 0;
  double raw = 0;
};

bool isPoint(const TimeRange& range) { return range.end - range.start <= pointLength; }
double middle(const TimeRange& range) { return (range.start + range.end) / 2; }

bool byStartThenEnd(const TimeRange& a, const TimeRange& b) { return compareNanLast(a, b) < 0; }

std::vector<TimeRange> joinRanges(std::vector<TimeRange> ranges) {
  if (!std::is_sorted(ranges.begin(), ranges.end(), byStartThenEnd)) {
    std::sort(ranges.begin(), ranges.end(), byStartThenEnd);
  }
  std::vector<TimeRange> joined;
  joined.reserve(ranges.size());
  for (const auto& range : ranges) {
    if (!joined.empty() && range.start - joined.back().end <= joinGap) {
      joined.back().end = std::max(joined.back().end, range.end);
    } else {
      joined.push_back(range);
    }
  }
  return joined;
}

class Planner {
 public:
  Planner(double total, double minimum, double limit) : total_(total), minimum_(minimum), limit_(limit) {}

  bool isValid(const TimeRange& range) const {
    return std::isfinite(range.start) && std::isfinite(range.end) && range.start <= range.end && range.end >= 0 &&
           range.start <= total_;
  }

  TimeRange clamped(const TimeRange& range) const {
    return {range.start <= 0 ? 0.0 : range.start, range.end > total_ ? total_ : range.end};
  }

  std::vector<KeptSegment> run(std::span<const Word> words, std::span<const Suggestion> suggestions,
                               const Decisions& decisions, std::span<const TimeRange> deleted,
                               std::span<const TimeRange> sounds) {
    std::vector<TimeRange> removedPauses;
    std::vector<TimeRange> keptPauses;
    std::vector<TimeRange> removedFillers;
    std::vector<TimeRange> keptFillers;
    for (const auto& suggestion : suggestions) {
      if (!isValid(suggestion.range)) continue;
      const TimeRange range = clamped(suggestion.range);
      const auto decision = decisions.find(suggestion.id);
      const bool removed = decision != decisions.end() && decision->second == Decision::remove;
      if (suggestion.kind == SuggestionKind::pause) {
        (removed ? removedPauses : keptPauses).push_back(range);
      } else {
        (removed ? removedFillers : keptFillers).push_back(range);
      }
    }

    std::vector<TimeRange> removals = std::move(removedFillers);
    for (const auto& range : deleted) {
      if (isValid(range)) removals.push_back(clamped(range));
    }
    removals_ = joinRanges(std::move(removals));

    removedPauses_ = IntervalIndex(std::move(removedPauses));
    keptPauses_ = IntervalIndex(std::move(keptPauses));
    barriers_ = IntervalIndex(makeBarriers(words, keptFillers, sounds));

    std::vector<Cut> cuts;
    if (!removals_.empty()) {
      std::size_t clusterStart = 0;
      for (std::size_t i = 1; i < removals_.size(); ++i) {
        if (barriers_.maxEndBefore(removals_[i].start) > removals_[i - 1].end) {
          addClusterCuts(clusterStart, i - 1, cuts);
          clusterStart = i;
        }
      }
      addClusterCuts(clusterStart, removals_.size() - 1, cuts);
    }
    addPauseLimitCuts(cuts);
    return keptSegments(std::move(cuts));
  }

 private:
  // Removals are sorted and joined, so their ends increase too.
  std::vector<TimeRange>::const_iterator firstRemovalEndingAtOrAfter(double t) const {
    return std::partition_point(removals_.begin(), removals_.end(),
                                [t](const TimeRange& removal) { return removal.end < t; });
  }

  bool isMostlyRemoved(const TimeRange& span) const {
    const double length = span.end - span.start;
    auto it = firstRemovalEndingAtOrAfter(span.start);
    if (length <= tiny) return it != removals_.end() && it->start <= span.end;
    double covered = 0;
    for (; it != removals_.end() && it->start <= span.end; ++it) {
      covered += std::min(span.end, it->end) - std::max(span.start, it->start);
    }
    return covered >= length / 2 - tiny;
  }

  std::vector<TimeRange> makeBarriers(std::span<const Word> words, const std::vector<TimeRange>& keptFillers,
                                      std::span<const TimeRange> sounds) const {
    std::vector<TimeRange> barriers;
    barriers.reserve(words.size() + keptFillers.size() + sounds.size());
    for (const auto& word : words) {
      const TimeRange range(word.start, word.end);
      if (!isValid(range)) continue;
      const TimeRange span = clamped(range);
      if (!isMostlyRemoved(span)) barriers.push_back(span);
    }
    for (const auto& filler : keptFillers) {
      if (!isMostlyRemoved(filler)) barriers.push_back(filler);
    }
    std::vector<TimeRange> validSounds;
    validSounds.reserve(sounds.size());
    for (const auto& sound : sounds) {
      if (isValid(sound)) validSounds.push_back(clamped(sound));
    }
    for (const auto& piece : uncoveredPieces(validSounds, removals_)) barriers.push_back(piece);
    for (auto& barrier : barriers) {
      if (barrier.end - barrier.start < shortestBarrier) {
        const double mid = middle(barrier);
        barrier = {std::max(0.0, mid - shortestBarrier / 2), std::min(total_, mid + shortestBarrier / 2)};
      }
    }
    return barriers;
  }

  GapClass classifyGap(double a, double b, double length) const {
    if (removedPauses_.overlaps(a, b)) return GapClass::removedPause;
    if (keptPauses_.overlaps(a, b) || length > limit_ + limitTolerance) return GapClass::keptGap;
    return GapClass::plainGap;
  }

  double roomFor(double held) const {
    const double room = minimum_ - held;
    return room <= tiny ? 0 : room;
  }

  void addClusterCuts(std::size_t firstIndex, std::size_t lastIndex, std::vector<Cut>& cuts) const {
    const TimeRange& first = removals_[firstIndex];
    const TimeRange& last = removals_[lastIndex];
    const bool firstIsPoint = isPoint(first);
    const bool lastIsPoint = isPoint(last);
    const double firstMiddle = middle(first);
    const double lastMiddle = middle(last);

    // Left and right edges: the speech around the cluster.
    bool startInside = false;
    std::optional<double> left;
    if (firstIsPoint) {
      // A lone instant inside speech cuts nothing.
      if (firstIndex == lastIndex && barriers_.maxEndBefore(firstMiddle - edgeSlack) > firstMiddle + edgeSlack) return;
      left = barriers_.lastEndAtOrBefore(firstMiddle + edgeSlack);
    } else {
      startInside = barriers_.maxEndBefore(first.start) > first.start + edgeSlack;
      left = barriers_.lastEndAtOrBefore(first.start + edgeSlack);
    }
    bool endInside = false;
    std::optional<double> right;
    if (lastIsPoint) {
      right = barriers_.firstStartAtOrAfter(lastMiddle - edgeSlack);
    } else {
      endInside = barriers_.maxEndBefore(last.end - edgeSlack) > last.end;
      right = barriers_.firstStartAtOrAfter(last.end - edgeSlack);
    }
    const bool leftAnchor = startInside || left.has_value();
    const bool rightAnchor = endInside || right.has_value();

    // Points widen towards the surrounding speech.
    const double towardsLeft = left ? *left + speechMargin : 0;
    const double towardsRight = right ? *right - speechMargin : total_;
    std::vector<TimeRange> widened(removals_.begin() + static_cast<std::ptrdiff_t>(firstIndex),
                                   removals_.begin() + static_cast<std::ptrdiff_t>(lastIndex) + 1);
    double longRemovals = 0;
    for (auto& range : widened) {
      if (!isPoint(range)) {
        longRemovals += range.end - range.start;
        continue;
      }
      const double mid = middle(range);
      range.start = std::min(range.start, std::max(mid - widenReach, std::min(mid, towardsLeft)));
      range.end = std::max(range.end, std::min(mid + widenReach, std::max(mid, towardsRight)));
    }
    const std::vector<TimeRange> merged = joinRanges(std::move(widened));
    const double clusterStart = merged.front().start;
    const double clusterEnd = merged.back().end;

    if (!leftAnchor || !rightAnchor || (startInside && endInside)) {
      for (const auto& range : merged) cuts.push_back({range.start, range.end, 0});
      return;
    }

    // The silences at both ends (an edge exists wherever it is not inside speech).
    Side before;
    double measureBefore = 0;
    if (!startInside) {
      const double raw = std::max(0.0, clusterStart - *left);
      measureBefore = firstIsPoint ? std::max(0.0, firstMiddle - *left) : raw;
      const double x = firstIsPoint ? firstMiddle : clusterStart;
      const GapClass gapClass = measureBefore <= tiny ? GapClass::plainGap
                                                      : classifyGap(std::min(*left, x), std::max(*left, x), measureBefore);
      before = {gapClass, gapClass == GapClass::keptGap ? raw : 0, raw};
    }
    Side after;
    double measureAfter = 0;
    if (!endInside) {
      const double raw = std::max(0.0, *right - clusterEnd);
      measureAfter = lastIsPoint ? std::max(0.0, *right - lastMiddle) : raw;
      const double x = lastIsPoint ? lastMiddle : clusterEnd;
      const GapClass gapClass = measureAfter <= tiny ? GapClass::plainGap
                                                     : classifyGap(std::min(x, *right), std::max(x, *right), measureAfter);
      after = {gapClass, gapClass == GapClass::keptGap ? raw : 0, raw};
    }

    // Groups: a silence inside the cluster that is kept splits it.
    std::vector<std::pair<std::size_t, std::size_t>> groups;
    std::size_t groupStart = 0;
    for (std::size_t j = 0; j + 1 < merged.size(); ++j) {
      const double a = merged[j].end;
      const double b = merged[j + 1].start;
      const bool splits =
          !removedPauses_.overlaps(a, b) && (keptPauses_.overlaps(a, b) || b - a > limit_ + limitTolerance);
      if (splits) {
        groups.emplace_back(groupStart, j);
        groupStart = j + 1;
      }
    }
    groups.emplace_back(groupStart, merged.size() - 1);

    for (std::size_t g = 0; g < groups.size(); ++g) {
      const auto [from, to] = groups[g];
      const double s = merged[from].start;
      const double e = merged[to].end;
      const Side sideBefore =
          g == 0 ? before : Side{GapClass::keptGap, merged[from].start - merged[from - 1].end, 0};
      const Side sideAfter =
          g + 1 == groups.size() ? after : Side{GapClass::keptGap, merged[to + 1].start - merged[to].end, 0};

      if (sideBefore.gapClass == GapClass::keptGap) {
        if (sideAfter.gapClass == GapClass::removedPause) {
          const double excess = std::max(0.0, sideAfter.raw - limit_);
          cuts.push_back({s, e + excess, roomFor(sideBefore.kept + sideAfter.raw - excess)});
        } else if (sideAfter.gapClass == GapClass::keptGap) {
          cuts.push_back({s, e, roomFor(sideBefore.kept + sideAfter.kept)});
        } else {
          cuts.push_back({s, e, roomFor(sideBefore.kept + sideAfter.raw)});
        }
        continue;
      }
      if (sideAfter.gapClass == GapClass::keptGap) {
        if (sideBefore.gapClass == GapClass::removedPause) {
          const double excess = sideBefore.raw - limit_;
          const double start = excess >= 0 ? s - excess : s;
          cuts.push_back({start, e, roomFor(sideAfter.kept + sideBefore.raw - std::max(0.0, excess))});
        } else {
          cuts.push_back({s, e, roomFor(sideBefore.raw + sideAfter.kept)});
        }
        continue;
      }

      // Neither side is kept: one group whose silence is chosen here.
      const double leftBound = startInside ? clusterStart : *left;
      const double rightBound = endInside ? clusterEnd : *right;
      double silence;
      if (removedPauses_.overlaps(leftBound, rightBound)) {
        silence = sideBefore.raw + sideAfter.raw + std::max(0.0, (clusterEnd - clusterStart) - longRemovals);
      } else {
        silence = std::max(measureBefore, measureAfter);
      }
      const double keep = std::min(std::max(silence, minimum_), limit_);
      const double keepBefore = std::min(keep / 2, sideBefore.raw);
      const double keepAfter = std::min(keep - keepBefore, sideAfter.raw);
      const double extra = std::min(keep - keepBefore - keepAfter, sideBefore.raw - keepBefore);
      const double room = keep - keepBefore - extra - keepAfter;
      cuts.push_back({(clusterStart - sideBefore.raw) + keepBefore + extra, (clusterEnd + sideAfter.raw) - keepAfter,
                      room < tiny ? 0 : room});
    }
  }

  // Shortens removed pauses that no cluster touched to the pause limit.
  void addPauseLimitCuts(std::vector<Cut>& cuts) const {
    if (!std::isfinite(limit_) || removedPauses_.empty() || barriers_.empty()) return;
    double reached = -infinity;
    for (const auto& barrier : barriers_.sorted()) {
      const double next = barrier.start;
      if (std::isfinite(reached) && next - reached > limit_ + limitTolerance &&
          removedPauses_.overlaps(reached, next)) {
        const auto near = firstRemovalEndingAtOrAfter(reached - joinGap);
        if (near == removals_.end() || near->start > next + joinGap) {
          cuts.push_back({reached + limit_ / 2, next - limit_ / 2, 0});
        }
      }
      reached = std::max(reached, barrier.end);
    }
  }

  std::vector<KeptSegment> keptSegments(std::vector<Cut> cuts) const {
    std::vector<Cut> clean;
    clean.reserve(cuts.size());
    for (auto cut : cuts) {
      if (cut.start <= 0) cut.start = 0;
      if (cut.end > total_) cut.end = total_;
      if (cut.end - cut.start > tiny) clean.push_back(cut);
    }
    std::sort(clean.begin(), clean.end(), [](const Cut& a, const Cut& b) {
      return platform::compareNanLastSeq(a.start, b.start, a.end, b.end) < 0;
    });
    std::vector<Cut> joined;
    joined.reserve(clean.size());
    for (const auto& cut : clean) {
      if (!joined.empty() && cut.start - joined.back().end <= tiny) {
        joined.back().end = std::max(joined.back().end, cut.end);
        joined.back().room = std::max(joined.back().room, cut.room);
      } else {
        joined.push_back(cut);
      }
    }
    std::vector<KeptSegment> kept;
    kept.reserve(joined.size() + 1);
    double cursor = 0;
    for (const auto& cut : joined) {
      if (cut.start - cursor > tiny) {
        // No room tone where the cut reaches the end.
        kept.emplace_back(TimeRange(cursor, cut.start), total_ - cut.end > tiny ? cut.room : 0);
      }
      cursor = std::max(cursor, cut.end);
    }
    if (total_ - cursor > tiny) kept.emplace_back(TimeRange(cursor, total_), 0);
    return kept;
  }

  double total_;
  double minimum_;
  double limit_;
  IntervalIndex barriers_;
  IntervalIndex removedPauses_;
  IntervalIndex keptPauses_;
  std::vector<TimeRange> removals_;
};

}  // namespace

EditPlan plan(std::span<const Word> words, std::span<const Suggestion> suggestions, const Decisions& decisions,
              std::span<const TimeRange> deleted, std::span<const TimeRange> sounds, double pauseLimit,
              double minimumPause, double duration) {
  if (!(std::isfinite(duration) && duration > 0)) return EditPlan();
  const double minimum = std::isfinite(minimumPause) && minimumPause > 0 ? minimumPause : 0;
  const double limit = std::isnan(pauseLimit) ? infinity : (pauseLimit < minimum ? minimum : pauseLimit);
  Planner planner(duration, minimum, limit);
  return EditPlan(planner.run(words, suggestions, decisions, deleted, sounds));
}

}  // namespace tirlow::EditPlanner
