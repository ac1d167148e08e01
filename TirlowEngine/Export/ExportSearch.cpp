#include "TirlowEngine/Export/ExportSearch.h"

#include <algorithm>
#include <cmath>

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

std::optional<double> ExportSearch::record(double gain, double loudness, double peak) {
  const int n = ++renders;
  last = Render{gain, loudness, peak};
  search.points.push_back({gain, loudness - trimDB});
  if (isLossy) {
    if (peak > referenceCeiling && n <= 3) {
      trimDB -= peak - referenceCeiling + trimMargin;
      search.target = target - trimDB;
      search.extraMakeUpDB = (referenceCeiling - limiterCeiling) - trimDB;
      search.maximumPasses = std::max<std::int64_t>(search.maximumPasses, n + 1);
      // The trim alone is worth one more render.
      return search.nextGain().value_or(gain);
    }
    if (n <= 3) return search.nextGain();
    return std::nullopt;
  }
  if (n >= losslessRenders) return std::nullopt;
  return search.nextGain();
}

LoudnessFit::Outcome ExportSearch::outcome() const {
  if (!search.measurable || !last || !std::isfinite(last->loudness)) return LoudnessFit::Outcome::noLoudness;
  if (std::fabs(last->loudness - target) <= reachedTolerance) return LoudnessFit::Outcome::reached;
  if (last->loudness < target && last->gain >= search.largestGain() - 1e-9) {
    return LoudnessFit::Outcome::needsTooMuchLimiting;
  }
  return LoudnessFit::Outcome::missed;
}

}  // namespace tirlow
