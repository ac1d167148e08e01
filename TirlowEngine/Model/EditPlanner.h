// Turns decisions and crossed-out ranges into the kept spans of an edit.
// Around each removal it finds the speech and keeps a natural pause: at
// least the minimum, at most the pause limit where silence is shortened,
// with room tone making up what the recording lacks. Removed pause
// suggestions are shortened to the pause limit, not cut out.
#pragma once

#include <span>

#include "TirlowEngine/Model/Decision.h"
#include "TirlowEngine/Model/EditPlan.h"
#include "TirlowEngine/Model/Suggestion.h"
#include "TirlowEngine/Model/TimeRange.h"
#include "TirlowEngine/Model/Word.h"

namespace tirlow::EditPlanner {

// Pure: no state survives a call. Spans that are not finite, reversed,
// wholly below 0 or after the duration are skipped; a duration that is not
// a finite positive number gives an empty plan.
EditPlan plan(std::span<const Word> words, std::span<const Suggestion> suggestions, const Decisions& decisions,
              std::span<const TimeRange> deleted, std::span<const TimeRange> sounds, double pauseLimit,
              double minimumPause, double duration);

}  // namespace tirlow::EditPlanner
