// Filler regions: stretches where the smoothed filler probability of the
// 10 ms frames stays above a threshold, plus the words marked as fillers.
#pragma once

#include <span>
#include <vector>

#include "TirlowEngine/Model/TimeRange.h"
#include "TirlowEngine/Model/Word.h"

namespace tirlow {

class FillerDetector {
 public:
  // One detected filler stretch and the instant that names it.
  struct Region {
    TimeRange range;
    double anchor = 0;

    bool operator==(const Region&) const = default;
  };

  // Frame i starts at i * 0.01 s. A frame counts when the mean of the 9
  // frames centred on it (always divided by 9) is above the threshold; runs
  // of at least 15 counted frames become regions anchored at their peak.
  // With the word check on, a run shorter than 0.35 s that lies mostly (over
  // 80 %) inside one non-filler word is dropped. Filler words move the
  // anchor of the regions they overlap to their earliest start, or add a
  // region of their own. Sorted by start, end, anchor; pure.
  static std::vector<Region> regions(std::span<const float> probabilities, std::span<const Word> words,
                                     bool wordCheck, float threshold);
};

}  // namespace tirlow
