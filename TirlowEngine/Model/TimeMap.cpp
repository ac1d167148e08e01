#include "TirlowEngine/Model/TimeMap.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tirlow {

TimeMap::TimeMap(const EditPlan& plan) {
  const auto& segments = plan.kept;
  if (segments.empty()) return;
  pieces.reserve(segments.size() * 2);
  double position = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& segment = segments[i];
    const double length = std::max(0.0, segment.source.end - segment.source.start);
    const double tone = std::max(0.0, segment.roomToneAfter);
    pieces.push_back({segment.source.start, length, position, length});
    if (i + 1 < segments.size()) {
      pieces.push_back({segment.source.end, std::max(0.0, segments[i + 1].source.start - segment.source.end),
                        position + length, tone});
    }
    if (i + 1 == segments.size()) {
      lastSegmentEditedEnd = position + length;
      editedEnd = lastSegmentEditedEnd + tone;
    }
    position += length + tone;
  }
  sourceStart = segments.front().source.start;
  sourceEnd = segments.back().source.end;
}

namespace {

// The last piece starting at or before t on one axis; the later one of
// pieces that start together.
template <class Start>
std::size_t pieceAt(const std::vector<TimeMap::Piece>& pieces, double t, Start start) {
  std::size_t lo = 0;
  std::size_t hi = pieces.size();
  while (hi - lo > 1) {
    const std::size_t mid = (lo + hi) / 2;
    if (start(pieces[mid]) <= t) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

}  // namespace

double TimeMap::editedTime(double t) const {
  if (std::isnan(t) || pieces.empty()) return 0;
  if (t <= sourceStart) return 0;
  if (t >= sourceEnd) return editedEnd;
  const Piece& piece = pieces[pieceAt(pieces, t, [](const Piece& p) { return p.sourceStart; })];
  if (piece.sourceLength > 0) {
    return piece.editedStart + (piece.editedLength / piece.sourceLength) * std::min(piece.sourceLength, t - piece.sourceStart);
  }
  return piece.editedStart;
}

double TimeMap::sourceTime(double t) const {
  if (std::isnan(t) || pieces.empty()) return 0;
  if (t <= 0) return sourceStart;
  if (t >= lastSegmentEditedEnd) return sourceEnd;
  const Piece& piece = pieces[pieceAt(pieces, t, [](const Piece& p) { return p.editedStart; })];
  if (piece.editedLength > 0) {
    return piece.sourceStart + (piece.sourceLength / piece.editedLength) * std::min(piece.editedLength, t - piece.editedStart);
  }
  return piece.sourceStart;
}

}  // namespace tirlow
