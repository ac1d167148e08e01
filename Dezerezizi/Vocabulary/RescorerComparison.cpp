// The acoustic comparison of a candidate: the term's tokens and the
// recognised phrase's tokens scored on the same CTC frames, the term with a
// boost; the term wins only when strictly better.
#include <algorithm>
#include <cmath>
#include <limits>

#include "Dezerezizi/Foundation/NumberText.h"
#include "Dezerezizi/Foundation/StringUtils.h"
#include "Dezerezizi/Vocabulary/RescorerSupport.h"
#include "Dezerezizi/Vocabulary/VocabularyRescorer.h"

namespace dezerezizi {

using rescorer_support::fixed2;

namespace {

// Held well below the 64-bit maximum of about 9.22e18 so that two saturated values can still be
// added: a saturated margin plus a saturated end time gives 8.0e18, which fits.
constexpr double frameLimit = 4.0e18;

// Seconds over frame duration to a frame index, truncated toward zero (or
// rounded as asked), saturating: NaN gives 0, infinities and huge values
// the largest index the arithmetic below cannot overflow.
std::int64_t toFrames(double value) {
  // NaN has to be caught first, since it fails both comparisons below and casting it to an integer
  // is undefined.
  if (std::isnan(value)) return 0;
  if (value >= frameLimit) return static_cast<std::int64_t>(frameLimit);
  if (value <= -frameLimit) return -static_cast<std::int64_t>(frameLimit);
  // The cast drops the fraction, so 3.9 gives 3 and -3.9 gives -3. Callers that need another
  // rounding apply floor or ceil before the call.
  return static_cast<std::int64_t>(value);
}

// Splits at the space character alone. Runs of spaces yield no empty words, so "a  b" gives two
// entries, and empty text gives an empty list.
std::vector<std::string> spaceWords(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t space = text.find(' ', start);
    const std::size_t end = space == std::string_view::npos ? text.size() : space;
    if (end > start) out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// An empty prefix matches every list. The size test comes first because std::equal would otherwise
// read past the end of the shorter list.
bool beginsWith(const std::vector<std::string>& list, const std::vector<std::string>& prefix) {
  return prefix.size() <= list.size() && std::equal(prefix.begin(), prefix.end(), list.begin());
}
bool endsWithWords(const std::vector<std::string>& list, const std::vector<std::string>& suffix) {
  return suffix.size() <= list.size() && std::equal(suffix.rbegin(), suffix.rend(), list.rbegin());
}

// Turns infinities and NaN into an absent value, so the optional score fields of a result hold
// either a usable number or nothing.
std::optional<float> finite(float value) {
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// Drops "'s" whole but just the apostrophe of "s'": "james's" becomes "james" and "drivers'"
// becomes "drivers".
std::string withoutPossessive(const std::string& text) {
  if (text.ends_with("'s")) return text.substr(0, text.size() - 2);
  if (text.ends_with("s'")) return text.substr(0, text.size() - 1);
  return text;
}

}  // namespace

// Finds the frames on which the term may be scored. The span is widened by the margin on both
// sides, then cut back wherever a neighbouring exact occurrence could lend its audio to the term.
// An empty window (start equal to end) means there is nothing to score; the flag reports an
// adjoining anchor within the margin.
VocabularyRescorer::FrameWindow VocabularyRescorer::candidateFrameWindow(const CTCMatchCandidate& candidate,
                                                                         const std::vector<WordTiming>& words,
                                                                         const ExactOccurrences& occurrences,
                                                                         std::int64_t frameCount,
                                                                         double frameDuration, double marginSeconds) {
  // A margin of 0.5 s at 0.08 s per frame is 6.25, hence 6 frames. A negative margin counts as
  // zero.
  const std::int64_t m = std::max<std::int64_t>(0, toFrames(marginSeconds / frameDuration));
  std::int64_t start = std::max<std::int64_t>(0, toFrames(candidate.spanStartTime / frameDuration) - m);
  std::int64_t end = std::min(m + toFrames(candidate.spanEndTime / frameDuration), frameCount);
  // Must precede front() and back(), which are undefined on an empty list. The maximum keeps the
  // window from being inverted when the span starts beyond the last frame.
  if (candidate.spanIndices.empty()) return {start, std::max(start, end), false};
  const int spanStart = candidate.spanIndices.front();
  // Exclusive end, which relies on the span indices being in ascending order.
  const int spanEnd = candidate.spanIndices.back() + 1;

  const std::string t = foldedNormalized(candidate.vocabTerm);
  const std::vector<std::string> termWords = spaceWords(t);
  std::vector<std::string> spanWords;
  for (const int index : candidate.spanIndices) {
    if (index < 0 || index >= static_cast<int>(words.size())) continue;
    for (auto& w : spaceWords(foldedNormalized(words[static_cast<std::size_t>(index)].word))) {
      spanWords.push_back(std::move(w));
    }
  }

  std::vector<std::pair<int, int>> anchors;
  for (const auto& [text, ranges] : occurrences.occurrencesByText) {
    if (text == t) {
      for (const auto& [a, b] : ranges) {
        // Half-open ranges overlap when each starts before the other ends: span [3,5) meets [4,6)
        // but not [5,6). If the term already stands exactly on these words, the empty window
        // leaves it no frames here.
        if (a < b && spanStart < spanEnd && a < spanEnd && spanStart < b) return {start, start, false};
      }
      // Occurrences of the same term elsewhere become anchors, so this candidate cannot score on
      // the audio of another utterance of the term.
      anchors.insert(anchors.end(), ranges.begin(), ranges.end());
      continue;
    }
    const std::vector<std::string> kWords = spaceWords(text);
    // Only entries with fewer words than the term can be a proper beginning or ending of it.
    if (kWords.size() >= termWords.size()) continue;
    // Take the term "alpha beta gamma", the span "beta gama" and a known "alpha" just before it.
    // The term begins with "alpha" and the span does not, so that earlier "alpha" becomes an
    // anchor and its frames cannot raise the term's score.
    if (beginsWith(termWords, kWords) && !beginsWith(spanWords, kWords)) {
      for (const auto& range : ranges) {
        if (range.second <= spanStart) anchors.push_back(range);
      }
    }
    // The mirror case: the term's ending stands as an exact occurrence to the right of the span.
    if (endsWithWords(termWords, kWords) && !endsWithWords(spanWords, kWords)) {
      for (const auto& range : ranges) {
        if (range.first >= spanEnd) anchors.push_back(range);
      }
    }
  }

  bool anchorNearby = false;
  for (const auto& [a, b] : anchors) {
    // Empty, reversed or out-of-range word ranges are dropped before they are used as indices.
    if (a < 0 || b <= a || b > static_cast<int>(words.size())) continue;
    const double anchorStart = words[static_cast<std::size_t>(a)].startTime;
    const double anchorEnd = words[static_cast<std::size_t>(b - 1)].endTime;
    // Negative when the two stretches are apart. An anchor sharing more than a millisecond with
    // the span gives no usable border and is ignored.
    const double overlap =
        std::min(anchorEnd, candidate.spanEndTime) - std::max(anchorStart, candidate.spanStartTime);
    if (overlap > 0.001) continue;
    if (b == spanStart || a == spanEnd) {
      // The larger difference is the real distance: for a span of 1.0 to 1.5 s and an anchor of
      // 1.6 to 2.0 s the two values are 0.1 and -1.0, so the gap is 0.1 s.
      const double gap = std::max(anchorStart - candidate.spanEndTime, candidate.spanStartTime - anchorEnd);
      if (gap <= marginSeconds + 0.001) anchorNearby = true;
    }
    // An anchor on the right lowers the end, one on the left raises the start. The millisecond
    // absorbs rounding at frame edges: at 0.08 s per frame, an anchor starting at 0.8 s gives
    // floor(10.01) = 10 and one ending at 0.8 s gives ceil(9.99) = 10.
    if (b > spanStart) {
      end = std::min(end, toFrames(std::floor((anchorStart + 0.001) / frameDuration)));
    } else {
      start = std::max(start, toFrames(std::ceil((anchorEnd - 0.001) / frameDuration)));
    }
  }
  // Anchors on both sides can push start past end; the maximum turns that into an empty window.
  return {start, std::max(start, end), anchorNearby};
}

// True for full similarity or for at most one character edit between the phrase and the term or
// its matched alias. "kitten" against "kittens" is one edit and passes. It exempts a candidate
// from the clamp for nearby anchors.
bool VocabularyRescorer::isNearExactMatch(const CTCMatchCandidate& candidate) {
  if (candidate.similarity == 1.0f) return true;
  const auto phrase = StringUtils::characterKeys(foldedNormalized(candidate.originalPhrase));
  if (StringUtils::levenshteinDistance(phrase, StringUtils::characterKeys(foldedNormalized(candidate.vocabTerm))) < 2) {
    return true;
  }
  return candidate.matchedAlias &&
         StringUtils::levenshteinDistance(phrase, StringUtils::characterKeys(foldedNormalized(*candidate.matchedAlias))) < 2;
}

// Tries the stored similarity first, then compares again without possessive endings, so that an
// "'s" on one side does not hide a strong match. A match exempts the candidate from the
// confident-word clamp.
bool VocabularyRescorer::isStrongLexicalMatch(const CTCMatchCandidate& candidate) {
  if (candidate.similarity >= ContextBiasingConstants::strongMatchSimilarity) return true;
  const ComparableText phrase = ComparableText::of(withoutPossessive(foldedNormalized(candidate.originalPhrase)));
  const ComparableText term = ComparableText::of(withoutPossessive(foldedNormalized(candidate.vocabTerm)));
  if (stringSimilarity(phrase, term) >= ContextBiasingConstants::strongMatchSimilarity) return true;
  if (candidate.matchedAlias) {
    const ComparableText alias = ComparableText::of(withoutPossessive(foldedNormalized(*candidate.matchedAlias)));
    if (stringSimilarity(phrase, alias) >= ContextBiasingConstants::strongMatchSimilarity) return true;
  }
  return false;
}

bool VocabularyRescorer::isConfidentSpan(const CTCMatchCandidate& candidate, const std::vector<WordTiming>& words) {
  std::vector<int> collected;
  for (const int index : candidate.spanIndices) {
    // Words without letters or digits have no say in the confidence. Out-of-range indices are
    // collected on purpose, so that the next loop answers false for them.
    if (index < 0 || index >= static_cast<int>(words.size()) ||
        containsAlphanumeric(words[static_cast<std::size_t>(index)].word)) {
      collected.push_back(index);
    }
  }
  if (collected.empty()) return false;
  for (const int index : collected) {
    if (index < 0 || index >= static_cast<int>(words.size())) return false;
    const auto& confidence = words[static_cast<std::size_t>(index)].minConfidence;
    // Written as a negated comparison so that NaN counts as not confident, like a missing value.
    if (!confidence || !(*confidence >= ContextBiasingConstants::confidentWordThreshold)) return false;
  }
  return true;
}

std::string VocabularyRescorer::comparisonReasonForMissingEvidence(const std::string& reason,
                                                                   bool comparisonPerformed, bool passed) {
  // These two separators mark a reason that quotes a score comparison, as compareConstrainedCTC
  // writes it. Other reasons quote no such result and are returned as they are.
  if (reason.find(" > ") == std::string::npos && reason.find(" <= ") == std::string::npos) return reason;
  if (!comparisonPerformed) return "CTC comparison unavailable: required finite score evidence was missing";
  return std::string("CTC comparison ") + (passed ? "passed" : "rejected") +
         ": one or more finite diagnostic scores were unavailable";
}

// Scores the term in the trimmed window, with and without its leading space, then the recognised
// phrase in the full widened span. The length-dependent boost is added to the term's score,
// possibly clamped, and the two are compared. The two early returns cover a missing tokenizer and
// a phrase that yields no tokens.
VocabularyRescorer::CTCMatchResult VocabularyRescorer::compareConstrainedCTC(
    const CTCMatchCandidate& candidate, const std::vector<WordTiming>& words, const ExactOccurrences& occurrences,
    const LogProbMatrix& logProbs, double frameDuration, float cbw, double marginSeconds) const {
  const auto frameCount = static_cast<std::int64_t>(logProbs.size());
  const FrameWindow window =
      candidateFrameWindow(candidate, words, occurrences, frameCount, frameDuration, marginSeconds);
  const std::string termText = carryPossessive(candidate.vocabTerm, candidate.originalPhrase);
  // The stored tokens spell the bare term, so they are reused unless a carried possessive changed
  // the text. Without a tokenizer they are the only tokens there are.
  const std::vector<std::int64_t> firstTokens = termText == candidate.vocabTerm || !ctcTokenizer
                                                    ? candidate.vocabTokens
                                                    : ctcTokenizer->encode(termText);
  // Scored before the tokenizer check, so that the early return below can still report the term's
  // score.
  auto [a0, b0, score0] = spotter.scoreWindow(logProbs, firstTokens, window.start, window.end);

  CTCMatchResult result;
  result.replacement = candidate.vocabTerm;
  if (!ctcTokenizer) {
    debug("  [WARN] No tokenizer - skipping CTC comparison for '" + candidate.originalPhrase + "'");
    result.originalScore = -std::numeric_limits<float>::infinity();
    result.boostedVocabScore = score0;
    result.rawVocabularyCTCScore = finite(score0);
    result.reason = "No tokenizer available";
    return result;
  }

  std::vector<std::int64_t> chosenTokens = firstTokens;
  std::int64_t chosenStart = a0;
  std::int64_t chosenEnd = b0;
  float v = score0;
  bool boundary = true;
  const std::vector<std::int64_t> secondTokens = ctcTokenizer->encodeWithoutLeadingSpace(termText);
  // The second tokenisation covers a term spoken without a word boundary before it. It is scored
  // only if it differs and taken only if strictly better, so a tie keeps the boundary form.
  if (!secondTokens.empty() && secondTokens != firstTokens) {
    const auto [a1, b1, score1] = spotter.scoreWindow(logProbs, secondTokens, window.start, window.end);
    if (score1 > score0) {
      chosenTokens = secondTokens;
      chosenStart = a1;
      chosenEnd = b1;
      v = score1;
      boundary = false;
    }
  }

  const std::vector<std::int64_t> recognisedTokens = ctcTokenizer->encode(candidate.originalPhrase);
  // Without tokens the phrase has no score to compare against, so the term's unboosted score is
  // reported and no comparison is made.
  if (recognisedTokens.empty()) {
    debug("  [WARN] Empty tokens for '" + candidate.originalPhrase + "' - skipping");
    result.originalScore = -std::numeric_limits<float>::infinity();
    result.boostedVocabScore = v;
    result.rawVocabularyCTCScore = finite(v);
    result.reason = "Empty tokens for original phrase";
    return result;
  }

  const std::int64_t m = std::max<std::int64_t>(0, toFrames(marginSeconds / frameDuration));
  // The phrase gets the widened span without the anchor cuts, so its frames are at least as many
  // as the term's.
  const std::int64_t from = std::max<std::int64_t>(0, toFrames(candidate.spanStartTime / frameDuration) - m);
  const std::int64_t to = std::min(m + toFrames(candidate.spanEndTime / frameDuration), frameCount);
  float o = std::get<2>(spotter.scoreWindow(logProbs, recognisedTokens, from, to));
  // The phrase is also tried without edge punctuation and keeps the better score, so a comma or
  // full stop cannot make it lose to the term.
  const std::string stripped = stripEdgePunctuation(candidate.originalPhrase);
  if (stripped != candidate.originalPhrase) {
    const std::vector<std::int64_t> strippedTokens = ctcTokenizer->encode(stripped);
    if (!strippedTokens.empty() && strippedTokens != recognisedTokens) {
      const float alternative = std::get<2>(spotter.scoreWindow(logProbs, strippedTokens, from, to));
      if (alternative > o) o = alternative;
    }
  }

  // Depends on the token count of the tokenisation that won, which was chosen on raw scores.
  float boost = effectiveCbw(static_cast<std::int64_t>(chosenTokens.size()), cbw);
  const bool nearbyClamp = window.anchorNearby && !isNearExactMatch(candidate);
  const bool confidentClamp =
      config.confidentWordBiasGate && !isStrongLexicalMatch(candidate) && isConfidentSpan(candidate, words);
  // A clamp removes a positive boost but keeps a negative one: 3.0 becomes 0 and -1.0 stays. NaN
  // becomes 0.
  if (nearbyClamp || confidentClamp) boost = std::isnan(boost) ? 0.0f : std::min(boost, 0.0f);
  const float boosted = v + boost;
  // With o = -5.0, v = -6.0 and a boost of 1.5, the term reaches -4.5 and wins; clamped to 0 it
  // stays at -6.0 and loses. Ties and NaN keep the phrase.
  const bool replace = o < boosted;

  if (debugMode) {
    const std::string multi = candidate.spanLength >= 2 ? "[MULTI] " : "";
    debug("  " + multi + "'" + candidate.originalPhrase + "' vs '" + candidate.vocabTerm + "' (sim=" +
          fixed2(candidate.similarity) + ", span=" + std::to_string(candidate.spanLength) + ")");
    debug("    TDT span: [" + fixed2(candidate.spanStartTime) + "-" + fixed2(candidate.spanEndTime) + "s]");
    debug("    CTC('" + candidate.originalPhrase + "'): " + fixed2(o));
    debug("    CTC('" + termText + "' [" + (boundary ? "boundary" : "no-boundary") + "]): " + fixed2(v) +
          " + cbw=effective=" + fixed2(boost) + " (base=" + diarization::decimalText(cbw) +
          ", tokens=" + std::to_string(chosenTokens.size()) + ") = " + fixed2(boosted));
    debug(std::string("    -> ") + (replace ? "REPLACE" : "KEEP") + " (vocab " + (replace ? ">" : "<=") +
          " original)");
  }

  // The frames of the recognised span itself, without margin or anchors. From 0.8 to 1.2 s at 0.08
  // s per frame, this gives floor(10.01) = 10 and ceil(14.99) = 15.
  const std::int64_t lower = toFrames(std::floor((candidate.spanStartTime + 0.001) / frameDuration));
  const std::int64_t upper =
      std::max(lower, toFrames(std::ceil((candidate.spanEndTime - 0.001) / frameDuration)));
  const std::size_t space = candidate.originalPhrase.find(' ');
  const std::string firstWord =
      space == std::string::npos ? candidate.originalPhrase : candidate.originalPhrase.substr(0, space);

  result.shouldReplace = replace;
  result.comparisonWasPerformed = true;
  result.originalScore = o;
  result.boostedVocabScore = boosted;
  result.rawVocabularyCTCScore = finite(v);
  result.rawOriginalCTCScore = finite(o);
  result.effectiveBoost = finite(boost);
  // Overrides the plain term with the text that was scored, possessive included, capitalised after
  // the first recognised word.
  result.replacement = matchingCapitalization(firstWord, termText);
  // The " > " and " <= " separators are what comparisonReasonForMissingEvidence searches for;
  // change them in both places.
  result.reason = std::string(candidate.spanLength < 2 ? "CTC-vs-CTC" : "CTC-vs-CTC (multi-word)") + ": '" +
                  termText + "'=" + fixed2(boosted) + " " + (replace ? ">" : "<=") + " '" +
                  candidate.originalPhrase + "'=" + fixed2(o);
  // Left unset when the chosen alignment covers no frames.
  if (chosenStart < chosenEnd) result.acousticFrameRange = Range{chosenStart, chosenEnd};
  result.sourceFrameRange = Range{lower, upper};
  return result;
}

}  // namespace dezerezizi
