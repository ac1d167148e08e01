// The spotter rescue (terms heard in the audio that the transcript spelled
// far off), the token range of a span, the evidence records, and the
// selection and application of the accepted replacements.
#include <algorithm>
#include <cmath>

#include "Dezerezizi/Foundation/NumberText.h"
#include "Dezerezizi/Foundation/StringUtils.h"
#include "Dezerezizi/Vocabulary/RescorerSupport.h"
#include "Dezerezizi/Vocabulary/VocabularyRescorer.h"
#include "platform/foundation/Ordering/TotalOrder.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

using rescorer_support::fixed2;

namespace {

// Turns keyword detections from the audio into pending replacements, and settles which pending
// replacements reach the text. A detection is mapped to nearby words, passed through cheap text
// gates and then through the acoustic comparison; winners join the caller's pending list.
// Selection then walks that list best first, giving each word to at most one replacement, and
// application rewrites the word texts in place. Evidence records follow along by candidate ID, and
// their outcome is final only after application.
std::optional<float> finite(const std::optional<float>& value) {
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

// True when the frames where the term was heard lie fully inside the frames of the words it
// replaces; equal bounds count. If either range is absent, the replacement is unanchored.
bool isAnchored(const VocabularyRescorer::PendingReplacement& p) {
  const auto& acoustic = p.result.acousticFrameRange;
  const auto& source = p.result.sourceFrameRange;
  return acoustic && source && acoustic->lower >= source->lower && acoustic->upper <= source->upper;
}

// Ranges are half-open, so 10..20 and 20..30 do not overlap, and an empty range overlaps nothing.
bool rangesOverlap(const VocabularyRescorer::Range& a, const VocabularyRescorer::Range& b) {
  return !a.empty() && !b.empty() && a.lower < b.upper && b.lower < a.upper;
}

std::string normalisedTerm(const std::string& term) {
  return VocabularyRescorer::normalizeForMatching(VocabularyRescorer::folded(term));
}

bool sharesWord(const std::vector<int>& a, const std::vector<int>& b) {
  for (const int x : a) {
    if (std::find(b.begin(), b.end(), x) != b.end()) return true;
  }
  return false;
}

}  // namespace

// Only a strictly smaller distance replaces the best, so the earlier word wins a tie. A NaN
// distance loses to any number. No words gives no result.
std::optional<std::pair<int, double>> VocabularyRescorer::nearestWordByMidpoint(const std::vector<WordTiming>& words,
                                                                                double time) {
  std::optional<std::pair<int, double>> best;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const double distance = std::abs((words[i].startTime + words[i].endTime) / 2 - time);
    if (!best || platform::lessNanLast(distance, best->second)) best = {static_cast<int>(i), distance};
  }
  return best;
}

// Returns the consecutive word indices a detection touches, or the single nearest word if it
// touches none and that word's midpoint is within maxGap. An empty, reversed or NaN time range
// yields nothing.
std::vector<int> VocabularyRescorer::wordIndicesForDetection(const std::vector<WordTiming>& words, double start,
                                                             double end, double maxGap) const {
  if (words.empty() || !(start < end)) return {};
  std::vector<int> collected;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i].endTime < start) continue;
    // Stopping here relies on words being sorted by start time. Both time tests are inclusive, so
    // a word that merely touches the detection is taken.
    if (words[i].startTime > end) break;
    collected.push_back(static_cast<int>(i));
  }
  if (!collected.empty()) {
    // Skipped words can leave holes in the collected list, so only the first unbroken run is
    // returned; later code treats a span as neighbouring words.
    std::vector<int> run = {collected.front()};
    for (std::size_t i = 1; i < collected.size() && collected[i] == run.back() + 1; ++i) run.push_back(collected[i]);
    return run;
  }
  const auto nearest = nearestWordByMidpoint(words, (start + end) / 2);
  if (!nearest) return {};
  const std::string& word = words[static_cast<std::size_t>(nearest->first)].word;
  if (nearest->second <= maxGap) {
    debug("  [SPOTTER-RESCUE] detection " + fixed2(start) + "\u2013" + fixed2(end) + "s overlaps no word; using nearest '" +
          word + "' (" + fixed2(nearest->second) + "s away)");
    return {nearest->first};
  }
  debug("  [SPOTTER-RESCUE] detection " + fixed2(start) + "\u2013" + fixed2(end) + "s overlaps no word; nearest '" +
        word + "' is " + fixed2(nearest->second) + "s away (> " + fixed2(maxGap) + "s), skipped");
  return {};
}

// Succeeds only if the words are consecutive and their token ranges join without a gap. Ranges
// 4..6 and 6..9 give 4..9, while 4..6 and 7..9 give no range.
std::optional<VocabularyRescorer::Range> VocabularyRescorer::tokenRangeOfSpan(const std::vector<int>& indices,
                                                                              const std::vector<WordTiming>& words) {
  if (indices.empty()) return std::nullopt;
  for (const int index : indices) {
    if (index < 0 || index >= static_cast<int>(words.size())) return std::nullopt;
  }
  const auto& first = words[static_cast<std::size_t>(indices.front())].tokenRange;
  if (!first) return std::nullopt;
  Range range = *first;
  for (std::size_t i = 1; i < indices.size(); ++i) {
    if (indices[i] != indices[i - 1] + 1) return std::nullopt;
    const auto& next = words[static_cast<std::size_t>(indices[i])].tokenRange;
    if (!next || next->lower != range.upper) return std::nullopt;
    range.upper = next->upper;
  }
  return range;
}

// Adds a record and returns its ID, or returns nothing when no collector or base text is present.
// The ID equals the record's position in the list, so records must not be removed or reordered
// while IDs are being handed out.
std::optional<int> VocabularyRescorer::recordEvidence(const CTCMatchCandidate& candidate, const CTCMatchResult& result,
                                                      EvidenceCollector* evidence) {
  if (evidence == nullptr || !evidence->baseText) return std::nullopt;
  CandidateEvidence record;
  record.candidateID = static_cast<int>(evidence->candidates.size());
  record.origin = candidate.origin;
  record.basePhrase = candidate.originalPhrase;
  record.canonicalTerm = candidate.vocabTerm;
  record.matchedAlias = candidate.matchedAlias;
  record.similarity = candidate.similarity;
  record.rawVocabularyCTCScore = finite(result.rawVocabularyCTCScore);
  record.rawOriginalCTCScore = finite(result.rawOriginalCTCScore);
  record.effectiveBoost = finite(result.effectiveBoost);

  const auto& span = candidate.spanIndices;
  bool consecutive = !span.empty();
  for (std::size_t i = 1; i < span.size() && consecutive; ++i) consecutive = span[i] == span[i - 1] + 1;
  // An empty or broken span is stored as 0..0, which also skips the text lookup below.
  record.wordRange = consecutive ? Range{span.front(), span.back() + 1} : Range{0, 0};
  if (!record.wordRange.empty() && record.wordRange.upper <= static_cast<std::int64_t>(evidence->baseWordUTF8Ranges.size())) {
    bool located = true;
    for (auto i = record.wordRange.lower; i < record.wordRange.upper && located; ++i) {
      located = evidence->baseWordUTF8Ranges[static_cast<std::size_t>(i)].has_value();
    }
    if (located) {
      const std::int64_t lower = evidence->baseWordUTF8Ranges[static_cast<std::size_t>(record.wordRange.lower)]->lower;
      const std::int64_t upper =
          evidence->baseWordUTF8Ranges[static_cast<std::size_t>(record.wordRange.upper - 1)]->upper;
      const auto stretch = substringByUTF8Offsets(*evidence->baseText, lower, upper);
      // The byte range is stored only if the text found there normalizes to the same phrase, so a
      // record never points at a different piece of the base text.
      if (stretch && normalizeForMatching(*stretch) == normalizeForMatching(candidate.originalPhrase)) {
        record.baseTextUTF8Range = Range{lower, upper};
      }
    }
  }
  record.tokenRange = candidate.tokenRange;
  if (std::isfinite(candidate.spanStartTime)) record.startTime = candidate.spanStartTime;
  if (std::isfinite(candidate.spanEndTime)) record.endTime = candidate.spanEndTime;
  if (result.comparisonWasPerformed) {
    record.comparisonPassed = result.shouldReplace;
    // "applied" is provisional here: the comparison was won, but overlap with other candidates is
    // settled later by markAppliedEvidence.
    record.legacyOutcome =
        result.shouldReplace ? LegacyApplicationOutcome::applied : LegacyApplicationOutcome::rejectedByComparison;
  } else {
    record.comparisonPassed = false;
    record.legacyOutcome = LegacyApplicationOutcome::unavailableEvidence;
  }
  const bool rawMissing = !record.rawVocabularyCTCScore || !record.rawOriginalCTCScore;
  const bool boostMissing = !rawMissing && !record.effectiveBoost;
  // A missing boost matters only when both raw scores are present. In either case of missing data
  // the reason is rebuilt from what the comparison did, instead of being copied.
  record.reason = rawMissing || boostMissing
                      ? comparisonReasonForMissingEvidence(result.reason, result.comparisonWasPerformed,
                                                           result.shouldReplace)
                      : result.reason;
  evidence->candidates.push_back(std::move(record));
  return evidence->candidates.back().candidateID;
}

// Greedy selection, best candidate first. Returns the accepted replacements and the IDs of those
// that lost to an overlap; words in occupiedIn are taken from the start.
std::pair<std::vector<VocabularyRescorer::PendingReplacement>, std::set<int>>
VocabularyRescorer::selectPendingReplacements(std::vector<PendingReplacement> pending, const std::set<int>& occupiedIn) {
  // A stable sort keeps arrival order for candidates that rank equal, so the result is repeatable.
  std::stable_sort(pending.begin(), pending.end(), pendingReplacementPrecedes);
  std::vector<PendingReplacement> accepted;
  std::set<int> occupied = occupiedIn;
  std::set<int> superseded;
  const auto supersede = [&](const PendingReplacement& p) {
    if (p.candidateID) superseded.insert(*p.candidateID);
  };
  for (auto& p : pending) {
    const std::string term = normalisedTerm(p.candidate.vocabTerm);
    const auto& acoustic = p.result.acousticFrameRange;
    std::vector<std::size_t> displaced;
    // An unanchored candidate gives way if the same term was already accepted for overlapping
    // audio; otherwise one utterance could be written twice.
    if (!isAnchored(p)) {
      bool covered = false;
      if (acoustic) {
        for (const auto& a : accepted) {
          if (a.result.acousticFrameRange && normalisedTerm(a.candidate.vocabTerm) == term &&
              rangesOverlap(*a.result.acousticFrameRange, *acoustic)) {
            covered = true;
            break;
          }
        }
      }
      if (covered) {
        supersede(p);
        continue;
      }
    } else {
      // An anchored candidate may push out a better-ranked unanchored one for the same term and
      // audio. Say the term was accepted on word 3 with frames 40..55, and an anchored match on
      // word 5 has frames 50..60: word 3 is released and word 5 taken. If they share a word, the
      // occupancy check below decides instead.
      for (std::size_t i = 0; i < accepted.size(); ++i) {
        const auto& a = accepted[i];
        if (!isAnchored(a) && a.result.acousticFrameRange && normalisedTerm(a.candidate.vocabTerm) == term &&
            rangesOverlap(*a.result.acousticFrameRange, *acoustic) &&
            !sharesWord(a.candidate.spanIndices, p.candidate.spanIndices)) {
          displaced.push_back(i);
        }
      }
    }
    // Must run before anything is displaced, so a candidate that is itself blocked cannot remove
    // an accepted one.
    bool blocked = false;
    for (const int index : p.candidate.spanIndices) {
      if (occupied.count(index)) blocked = true;
    }
    if (blocked) {
      supersede(p);
      continue;
    }
    // Goes from the highest index down, since erasing an element shifts those after it. The ID and
    // word indices are read before the erase because a refers to that element. Candidates rejected
    // earlier over the released words are not tried again.
    for (auto it = displaced.rbegin(); it != displaced.rend(); ++it) {
      const auto& a = accepted[*it];
      for (const int index : a.candidate.spanIndices) occupied.erase(index);
      supersede(a);
      accepted.erase(accepted.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    for (const int index : p.candidate.spanIndices) occupied.insert(index);
    accepted.push_back(std::move(p));
  }
  return {std::move(accepted), std::move(superseded)};
}

// Records that lost the comparison keep their outcome. Those that won become either applied or
// superseded, depending on whether their ID was applied.
void VocabularyRescorer::markAppliedEvidence(std::vector<CandidateEvidence>& candidates,
                                             const std::set<int>& appliedIDs) {
  for (auto& candidate : candidates) {
    if (!candidate.comparisonPassed) continue;
    candidate.legacyOutcome = appliedIDs.count(candidate.candidateID) ? LegacyApplicationOutcome::applied
                                                                      : LegacyApplicationOutcome::supersededByOverlap;
  }
}

// Span indices must refer to positions in words, and at() throws if they do not. Words already in
// consumedIndices block new replacements, and the words used here are added to it.
VocabularyRescorer::RescoreOutput VocabularyRescorer::applyPendingReplacements(
    const std::vector<PendingReplacement>& pending, std::vector<PassWord>& words, std::set<int>& consumedIndices,
    std::vector<RescoringResult>& results, EvidenceCollector* evidence) const {
  const auto [accepted, superseded] = selectPendingReplacements(pending, consumedIndices);
  (void)superseded;
  std::set<int> appliedIDs;
  for (const auto& p : accepted) {
    const auto& span = p.candidate.spanIndices;
    if (!span.empty()) {
      // The old texts are gathered before any is overwritten, since the edge punctuation comes
      // from them.
      std::vector<std::string> texts;
      for (const int index : span) texts.push_back(words.at(static_cast<std::size_t>(index)).text);
      // The whole replacement goes into the first word and the others are blanked but not erased,
      // so the indices of later replacements stay valid. The final join skips the blanks.
      words.at(static_cast<std::size_t>(span.front())).text = transferEdgePunctuation(p.result.replacement, texts);
      for (std::size_t i = 1; i < span.size(); ++i) words.at(static_cast<std::size_t>(span[i])).text.clear();
      consumedIndices.insert(span.begin(), span.end());
      RescoringResult r;
      r.originalWord = p.candidate.originalPhrase;
      r.originalScore = p.result.originalScore;
      r.replacementWord = p.result.replacement;
      r.replacementScore = p.result.boostedVocabScore;
      r.shouldReplace = true;
      r.reason = p.result.reason;
      results.push_back(std::move(r));
    }
    if (p.candidateID) appliedIDs.insert(*p.candidateID);
  }
  if (evidence != nullptr) markAppliedEvidence(evidence->candidates, appliedIDs);
  RescoreOutput output;
  for (const auto& word : words) {
    if (word.text.empty()) continue;
    if (!output.text.empty()) output.text.push_back(' ');
    output.text += word.text;
  }
  debug("Final: " + output.text);
  debug("Replacements: " + std::to_string(results.size()));
  debug(std::string(43, '='));
  // Entries the caller already had in results are included, so wasModified also reports
  // replacements made before this call.
  output.replacements = results;
  output.wasModified = !results.empty();
  return output;
}

// Only appends to pending; the text is not touched here. Each gate drops a detection silently or
// with a log line, and the acoustic comparison comes last, after the text checks have thinned the
// list.
void VocabularyRescorer::rescueSpotterDetections(const std::vector<WordTiming>& words, const LogProbMatrix& logProbs,
                                                 const ExactOccurrences& occurrences,
                                                 std::vector<PendingReplacement>& pending, EvidenceCollector* evidence,
                                                 double frameDuration, float cbw, double marginSeconds) const {
  auto detections = spotter.spotKeywords(logProbs, frameDuration, vocabulary, -10.0f).detections;
  if (detections.empty()) return;
  // Highest score first, with NaN last, so the strongest detection of a term on a given span is
  // the one examined.
  std::stable_sort(detections.begin(), detections.end(), [](const auto& a, const auto& b) {
    return platform::compareNanLast(-static_cast<double>(a.score), -static_cast<double>(b.score)) < 0;
  });
  std::set<std::string> tried;
  for (const auto& detection : detections) {
    const CustomVocabularyTerm& term = detection.term;
    if (static_cast<int>(platform::unicode::graphemeClusters(term.text()).size()) < vocabulary.minTermLength) continue;
    const std::vector<int> span = wordIndicesForDetection(words, detection.startTime, detection.endTime, 0.5);
    if (span.empty() || span.size() > 4) continue;
    const std::string key =
        term.textLowercased() + ":" + std::to_string(span.front()) + ":" + std::to_string(span.size());
    // The key is stored before the remaining gates, so a term rejected on a span is not tried
    // there again for a weaker detection.
    if (!tried.insert(key).second) continue;

    std::string phrase;
    for (const int index : span) {
      if (!phrase.empty()) phrase.push_back(' ');
      phrase += words[static_cast<std::size_t>(index)].word;
    }
    const std::string spanForm = normalizeForMatching(phrase);
    const auto forms = normalizedForms(term);
    const auto isForm = [&](const std::string& text) {
      return std::any_of(forms.begin(), forms.end(), [&](const auto& f) { return f.normalized == text; });
    };
    // These words already spell another vocabulary term and must not be overwritten by this one.
    // The next two checks leave words alone that already spell this term, its possessive or one of
    // its other forms.
    if (vocabularyNormalizedSet.count(spanForm) && !isForm(spanForm)) continue;
    if (matchesIgnoringPossessive(foldedNormalized(phrase), foldedNormalized(term.text()))) continue;
    if (isForm(spanForm)) continue;
    const auto& tokens = term.ctcTokenIds() && !term.ctcTokenIds()->empty() ? term.ctcTokenIds() : term.tokenIds();
    if (!tokens || tokens->empty()) continue;
    // A span made up only of common words is left alone; one other word is enough to go on.
    bool allStopwords = true;
    for (const int index : span) {
      if (!isSingleWordStopword(normalizeForMatching(words[static_cast<std::size_t>(index)].word))) allStopwords = false;
    }
    if (allStopwords) continue;

    const ComparableText spanText = ComparableText::of(spanForm);
    float similarity = 0;
    std::optional<std::string> alias;
    for (const auto& form : forms) {
      const float s = stringSimilarity(spanText, form.comparable);
      // Strictly greater, so the first form wins a tie. If no form scores above zero, the alias
      // stays unset.
      if (s > similarity) {
        similarity = s;
        alias = form.matchedAlias;
      }
    }
    float floor = span.size() == 1 ? config.spotterRescueMinSimilarity : config.spotterRescueMultiWordMinSimilarity;
    // A term's own minimum can raise the floor but not lower it.
    if (term.minSimilarity() && *term.minSimilarity() > floor) floor = *term.minSimilarity();
    // Written as a negated comparison so that a NaN similarity is rejected too.
    if (!(similarity >= floor)) {
      debug("  [SPOTTER-RESCUE] Skipping '" + term.text() + "' over '" + phrase + "': similarity " +
            fixed2(similarity) + " < floor " + fixed2(floor) + " (span=" + std::to_string(span.size()) + ")");
      continue;
    }
    CTCMatchCandidate candidate;
    candidate.origin = CandidateOrigin::spotterRescue;
    candidate.originalPhrase = phrase;
    candidate.vocabTerm = term.text();
    candidate.matchedAlias = alias;
    candidate.vocabTokens = *tokens;
    candidate.similarity = similarity;
    candidate.spanLength = static_cast<int>(span.size());
    candidate.spanIndices = span;
    candidate.tokenRange = tokenRangeOfSpan(span, words);
    candidate.spanStartTime = words[static_cast<std::size_t>(span.front())].startTime;
    candidate.spanEndTime = words[static_cast<std::size_t>(span.back())].endTime;
    if (!respectsExactOccurrences(candidate, occurrences.protectedRanges, words)) continue;
    const CTCMatchResult result =
        compareConstrainedCTC(candidate, words, occurrences, logProbs, frameDuration, cbw, marginSeconds);
    // Recorded before the verdict is checked, so comparisons that were lost also leave evidence.
    // Detections stopped by an earlier gate leave none.
    const auto id = recordEvidence(candidate, result, evidence);
    if (result.shouldReplace) {
      debug("  [SPOTTER-RESCUE] '" + phrase + "' \u2192 '" + term.text() + "' spotter=" + fixed2(detection.score) +
            ", sim=" + fixed2(similarity));
      pending.push_back({id, std::move(candidate), result, similarity});
    }
  }
}

}  // namespace dezerezizi
