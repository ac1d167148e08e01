// Builds the ordered list of removal suggestions of an analysis: fillers
// from the filler regions widened by hesitations, pauses from the gaps
// between words and uncovered sounds. Pure; runs on every slider step.
#pragma once

#include <span>
#include <vector>

#include "TirlowEngine/Model/Analysis.h"
#include "TirlowEngine/Model/Suggestion.h"
#include "TirlowEngine/Model/TimeRange.h"

namespace tirlow {

// The parts of `ranges` that `cuts` leave over, sorted by start then end.
// A range no cut overlaps stays whole; of a range a cut overlaps only the
// pieces at least 0.3 s long stay. Ranges and cuts that are not finite or
// not longer than nothing are ignored.
std::vector<TimeRange> uncoveredPieces(std::span<const TimeRange> ranges, std::span<const TimeRange> cuts);

namespace SuggestionBuilder {

std::vector<Suggestion> build(const Analysis& analysis, float threshold, double pauseLimit);

}  // namespace SuggestionBuilder

}  // namespace tirlow
