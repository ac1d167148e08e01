#include "TirlowEngine/Export/ExportSearch.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tirlow {

ExportSearch::ExportSearch(double target, bool isLossy, double measuredLoudness)
    : target(target), isLossy(isLossy), limiterCeiling(isLossy ? lossyCeiling : losslessCeiling) {
  search.target = target;
  search.measurable = std::isfinite(measuredLoudness);
  search.plain = search.measurable ? target - measuredLoudness : 0;
  search.aim = aim;
  search.maximumPasses = 3;
  search.extraMakeUpDB = referenceCeiling - limiterCeiling;
}

void ExportSearch::startFrom(double gain, double trim) {
  start = gain;
  trimDB = trim;
  search.target = target - trimDB;
  search.extraMakeUpDB = (referenceCeiling - limiterCeiling) - trimDB;
}

namespace {

double distance(double loudness, double target) {
  const double d = std::fabs(loudness - target);
  return std::isnan(d) ? std::numeric_limits<double>::infinity() : d;
}

}  // namespace

std::optional<double> ExportSearch::record(double gain, double loudness, double peak) {
  const int n = ++renders;
  last = Render{gain, loudness, peak};
  const auto respects = [](const Render& r) { return !(r.peak > referenceCeiling); };
  if (!kept || (respects(*last) && !respects(*kept)) ||
      (respects(*last) == respects(*kept) &&
       (!respects(*last) || distance(loudness, target) <= distance(kept->loudness, target)))) {
    kept = last;
    keptRender = n;
  }
  if (loudness > loudest) loudest = loudness;
  search.points.push_back({gain, loudness - trimDB});
  if (isLossy) {
    if (peak > referenceCeiling && n <= 3) {
      trimDB -= peak - referenceCeiling + trimMargin;
      search.target = target - trimDB;
      search.extraMakeUpDB = (referenceCeiling - limiterCeiling) - trimDB;
      search.maximumPasses = std::max<std::int64_t>(search.maximumPasses, n + 1);
      // The trim alone is worth one more render.
      return nextGain().value_or(gain);
    }
    if (n <= 3) return nextGain();
    return std::nullopt;
  }
  if (n >= losslessRenders) return std::nullopt;
  return nextGain();
}

std::optional<double> ExportSearch::fallingGain() const {
  std::optional<double> falling;
  for (const auto& point : search.points) {
    for (const auto& other : search.points) {
      if (other.gain < point.gain && other.loudness > point.loudness + fallMargin &&
          (!falling || point.gain < *falling)) {
        falling = point.gain;
      }
    }
  }
  return falling;
}

std::optional<double> ExportSearch::nextGain() const {
  const auto falling = fallingGain();
  if (!falling) return search.nextGain();
  const auto& points = search.points;
  if (std::int64_t(points.size()) >= search.maximumPasses) return std::nullopt;
  if (std::fabs(search.target - points.back().loudness) <= search.aim) return std::nullopt;
  // Gains from the falling one up give less loudness: the search goes on
  // from the renders below it and stays below it.
  GainSearch below = search;
  below.points.clear();
  double highest = -std::numeric_limits<double>::infinity();
  for (const auto& point : points) {
    if (point.gain < *falling) {
      below.points.push_back(point);
      highest = std::max(highest, point.gain);
    }
  }
  below.maximumPasses = std::numeric_limits<std::int64_t>::max();
  auto next = below.nextGain();
  if (next && *next >= *falling) next = (highest + *falling) / 2;
  return next;
}

LoudnessFit::Outcome ExportSearch::outcome() const {
  if (!search.measurable || !kept || !std::isfinite(kept->loudness)) return LoudnessFit::Outcome::noLoudness;
  if (std::fabs(kept->loudness - target) <= reachedTolerance) return LoudnessFit::Outcome::reached;
  if (loudest < target) {
    const double top = search.largestGain() - 1e-9;
    const bool atTop = std::any_of(search.points.begin(), search.points.end(),
                                   [&](const GainSearch::Point& p) { return p.gain >= top; });
    if (atTop || fallingGain()) return LoudnessFit::Outcome::needsTooMuchLimiting;
  }
  return LoudnessFit::Outcome::missed;
}

}  // namespace tirlow
