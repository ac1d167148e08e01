// The sliding-window recogniser's text rules, as pure functions: taking a
// re-decoded tail back out of the transcripts (also in the form vocabulary
// boosting gave it), the last word a window rendered, and gluing a word that
// a window boundary cut in two.
//
// Words are split at the space character only; lengths count characters
// (grapheme clusters).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Dezerezizi/Vocabulary/VocabularyRescorer.h"

namespace dezerezizi::slidingwindow {

using Replacements = std::vector<VocabularyRescorer::RescoringResult>;

// The parts that are not empty, joined with the separator.
std::string joinNonEmpty(std::string_view a, std::string_view b, std::string_view separator);

// The text with every applied replacement (shouldReplace and a non-empty
// replacement word) put back in, each at its rightmost exact word match,
// its edge punctuation kept; words joined with single spaces.
std::string applyPreviousReplacements(std::string_view text, const Replacements& replacements);

// The last word a window put into the transcript: the replacement of the
// raw text's last word when the last applied replacement of that word has
// one, else the last word of the final text; none for a raw text without
// words (or a final text without them).
std::optional<std::string> renderedLastWord(std::string_view rawText, std::string_view finalText,
                                            const Replacements& replacements);

// The first word (leading spaces skipped) and what follows the spaces after it.
std::pair<std::string, std::string> splitFirstWord(std::string_view text);

// Glues the final text's first word onto the target when it is the window
// text's own first word (boosting left it alone). When the target's last
// word is no longer the previous tokens' last word (boosting rewrote it),
// only the punctuation after the first word's letters is glued on. Returns
// the new target and the text that goes on after the glued word.
std::pair<std::string, std::string> glueContinuation(std::string_view target, std::string_view finalText,
                                                     std::string_view windowText, std::string_view previousWordText);

// Takes re-decoded text back out of the transcripts: the dropped text
// itself, then the dropped text with the previous window's replacements
// put in, then (not Japanese) the last word the previous window rendered;
// the first candidate that is the whole volatile text or ends it (after a
// space; Japanese without one), else the same for the confirmed text, is
// removed. Returns whether anything was.
bool removeRetractedText(std::string& volatileTranscript, std::string& confirmedTranscript,
                         const std::string& droppedText, const Replacements& previousReplacements,
                         const std::optional<std::string>& previousRenderedLastWord, bool japanese);

}  // namespace dezerezizi::slidingwindow
