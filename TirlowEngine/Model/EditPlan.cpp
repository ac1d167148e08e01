#include "TirlowEngine/Model/EditPlan.h"

#include <algorithm>

namespace tirlow {

namespace {

double lengthOf(const KeptSegment& segment) { return std::max(0.0, segment.source.end - segment.source.start); }
double toneOf(const KeptSegment& segment) { return std::max(0.0, segment.roomToneAfter); }

}  // namespace

double EditPlan::duration() const {
  double total = 0;
  for (const auto& segment : kept) total += lengthOf(segment) + toneOf(segment);
  return total;
}

bool EditPlan::removesWord(const Word& word) const {
  const double t0 = word.start;
  const double t1 = word.end;
  // First segment whose end lies after the word's start.
  const auto first = std::partition_point(kept.begin(), kept.end(),
                                          [&](const KeptSegment& segment) { return !(segment.source.end > t0); });
  if (t1 - t0 <= 0) {
    // No length: cut only when no kept segment holds the instant, its ends
    // included, so a word at the edge of a cut stays with the kept side.
    const auto holder = std::partition_point(kept.begin(), kept.end(),
                                             [&](const KeptSegment& segment) { return segment.source.end < t0; });
    return !(holder != kept.end() && holder->source.start <= t0);
  }
  double keptLength = 0;
  for (auto it = first; it != kept.end() && it->source.start < t1; ++it) {
    keptLength += std::min(it->source.end, t1) - std::max(it->source.start, t0);
  }
  return keptLength < (t1 - t0) / 2 - 1e-9;
}

std::vector<KeptSegment> EditPlan::excerpt(double from, double to) const {
  std::vector<KeptSegment> result;
  if (!(from < to)) return result;
  double position = 0;
  for (const auto& segment : kept) {
    if (position >= to) break;
    const double length = lengthOf(segment);
    const double tone = toneOf(segment);
    const double audioEnd = position + length;
    const double lo = std::max(from, position);
    const double hi = std::min(audioEnd, to);
    if (lo < hi) {
      const double room = std::max(0.0, std::min(audioEnd + tone, to) - std::max(from, audioEnd));
      result.emplace_back(TimeRange(segment.source.start + (lo - position), segment.source.start + (hi - position)),
                          room);
    }
    position = audioEnd + tone;
  }
  return result;
}

}  // namespace tirlow
