// Filler regions from stored per-frame filler probabilities and the words:
// pure, so the suggestion builder runs it on every slider step without the
// detector that made the probabilities.
#pragma once

#include <span>
#include <vector>

#include "TirlowEngine/Model/TimeRange.h"
#include "TirlowEngine/Model/Word.h"

namespace tirlow {

// One detected filler stretch and the instant that names it.
struct FillerRegion {
  TimeRange range;
  double anchor = 0;

  bool operator==(const FillerRegion&) const = default;
};

// Frame i starts at i * 0.01 s. A frame counts when the mean of the 9
// frames centred on it (always divided by 9) is above the threshold; runs
// of at least 15 counted frames become regions anchored at their peak.
// With the word check on, a run shorter than 0.35 s that lies mostly (over
// 80 %) inside one non-filler word is dropped. Filler words move the
// anchor of the regions they overlap to their earliest start, or add a
// region of their own. A word standing alone that the scores call a filler
// is one as a whole, unless flagged in `notHeld` (one flag per word, or
// none): a word the caller knows holds no held sound. Sorted by start, end,
// anchor; pure.
std::vector<FillerRegion> fillerRegions(std::span<const float> probabilities, std::span<const Word> words,
                                        bool wordCheck, float threshold, const std::vector<bool>& notHeld = {});

namespace HeldSounds {

// Words of 0.25 to 1.5 s with at least `aloneGap` seconds of no other word
// before and after: a held filler the recogniser wrote as a word looks so.
// One flag per word, in the words' order.
inline constexpr double aloneGap = 0.5;
std::vector<bool> standingAlone(std::span<const Word> words);

// The word closes a sentence that other words began: its text ends in a
// full stop, question or exclamation mark and the word before it in time
// does not. Such a word is never a filler. One flag per word.
std::vector<bool> endingSentences(std::span<const Word> words);

}  // namespace HeldSounds

}  // namespace tirlow
