// The two rescoring passes (word-centric over the transcript, term-centric
// over the vocabulary) and the three entry points that choose between them.
#include <algorithm>
#include <cmath>
#include <set>

#include "Dezerezizi/ASR/ASRResult.h"
#include "Dezerezizi/Foundation/NumberText.h"
#include "Dezerezizi/Vocabulary/RescorerSupport.h"
#include "Dezerezizi/Vocabulary/VocabularyRescorer.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

using rescorer_support::fixed2;

namespace {

// Counts what a reader sees as characters, not bytes, so an "e" followed by a combining accent
// counts once.
std::size_t characterCount(std::string_view text) { return platform::unicode::graphemeClusters(text).size(); }

// The most stringSimilarity can give, from the lengths alone (the distance
// is at least their difference): where it cannot reach a bound, the
// distance need not be computed.
float similarityCeiling(const VocabularyRescorer::ComparableText& a, const VocabularyRescorer::ComparableText& b) {
  // For lengths 4 and 6 the ceiling is 1 - 2/6, about 0.67, so a test against 0.9 can be refused
  // without computing the distance. Two empty texts give 1.
  const std::size_t m = a.characters.size(), n = b.characters.size();
  const std::size_t longer = std::max(m, n);
  if (longer == 0) return 1.0f;
  return 1.0f - static_cast<float>(longer - std::min(m, n)) / static_cast<float>(longer);
}

// Prefers the CTC ids and falls back to the general ones when those are absent or empty. The
// pointer refers into the term and is valid only while that term lives; null tells the callers to
// skip the term.
const std::vector<std::int64_t>* termTokens(const CustomVocabularyTerm& term) {
  if (term.ctcTokenIds() && !term.ctcTokenIds()->empty()) return &*term.ctcTokenIds();
  if (term.tokenIds() && !term.tokenIds()->empty()) return &*term.tokenIds();
  return nullptr;
}

// Tells whether a text is one of the term's own normalised forms. The passes use it to let a term
// match its own spelling when the vocabulary or stopword checks would otherwise stop it.
bool inForms(const std::vector<VocabularyRescorer::NormalizedForm>& forms, const std::string& text) {
  return std::any_of(forms.begin(), forms.end(), [&](const auto& f) { return f.normalized == text; });
}

// Joins the half-open range [from, to). Empty entries are not skipped, so one in the middle leaves
// two spaces in a row.
std::string joinSpaced(const std::vector<std::string>& texts, int from, int to) {
  std::string out;
  for (int i = from; i < to; ++i) {
    if (i > from) out.push_back(' ');
    out += texts[static_cast<std::size_t>(i)];
  }
  return out;
}

// The word texts of a pass and their forms, made once.
struct PassForms {
  // The four lists run parallel to the words passed in: one index addresses the same word in all
  // of them and in the timings, so none may be filtered on its own.
  std::vector<std::string> texts;  // as recognised
  std::vector<std::string> p;      // normalised
  std::vector<std::string> q;      // folded-normalised
  std::vector<VocabularyRescorer::ComparableText> pForms;
  explicit PassForms(const std::vector<VocabularyRescorer::WordTiming>& words) {
    for (const auto& w : words) {
      texts.push_back(w.word);
      p.push_back(VocabularyRescorer::normalizeForMatching(w.word));
      q.push_back(VocabularyRescorer::foldedNormalized(w.word));
      pForms.push_back(VocabularyRescorer::ComparableText::of(p.back()));
    }
  }
  int size() const { return static_cast<int>(texts.size()); }
  // Consecutive word indices starting at the given one: span(4, 3) is 4, 5, 6.
  std::vector<int> span(int from, int count) const {
    std::vector<int> indices(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) indices[static_cast<std::size_t>(i)] = from + i;
    return indices;
  }
};

// Times are divided by this value to get frame numbers, so zero, negative, infinite and NaN
// durations are refused before any scoring.
bool frameDurationUsable(double frameDuration) { return std::isfinite(frameDuration) && frameDuration > 0; }

}  // namespace

// Makes a separate list of texts and times for the replacement step, leaving the word timings as
// they were.
std::vector<VocabularyRescorer::PassWord> VocabularyRescorer::passWords(const std::vector<WordTiming>& words) const {
  std::vector<PassWord> list;
  list.reserve(words.size());
  for (const auto& w : words) list.push_back({w.word, w.startTime, w.endTime});
  return list;
}

// Walks the transcript and asks findCandidates which terms resemble each word or the words
// following it. Candidates that pass the lexical gates are scored acoustically, and the winners
// are collected and applied together at the end. With a probe pointer it stops at the first
// candidate that would be scored and sets the flag instead.
VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWordCentric(
    const std::string& text, const std::vector<WordTiming>& words, const LogProbMatrix& logProbs,
    EvidenceCollector* evidence, bool* probe, double frameDuration, float cbw, double marginSeconds,
    float minSimilarity) const {
  const RescoreOutput unchanged{text, {}, false, {}};
  // A probe run returns before any scoring, so it may come with an empty matrix and a zero frame
  // duration, as hasLexicalCandidates does.
  if (words.empty() || (probe == nullptr && (logProbs.empty() || !frameDurationUsable(frameDuration)))) {
    return unchanged;
  }
  if (debugMode) {
    debug("=== VocabularyRescorer (Constrained CTC - Word-Centric) ===");
    debug("Words: " + std::to_string(words.size()) + ", Frames: " + std::to_string(logProbs.size()) +
          ", Vocab: " + std::to_string(vocabulary.terms.size()));
    debug("Frame duration: " + diarization::fixedText(frameDuration, 4) + "s");
    debug("CBW: " + diarization::decimalText(cbw) + ", Margin: " + diarization::decimalText(marginSeconds) +
          "s, MinSimilarity: " + diarization::decimalText(minSimilarity));
    debug(std::string("Mode: ") + (useBKTree ? "BK-tree O(W \u00D7 log V)" : "Linear scan O(W \u00D7 V)"));
  }
  const PassForms forms(words);
  const ExactOccurrences occurrences = findExactTermOccurrences(words, vocabulary.terms);
  // The search uses the lowest bound of any term, so that lenient terms are found too; each match
  // is then held to its own term's threshold below. With a default of 0.6 and one term at 0.4, the
  // search runs at 0.4.
  float lowest = minSimilarity;
  for (const auto& term : vocabulary.terms) lowest = std::min(lowest, term.minSimilarity().value_or(minSimilarity));
  // Winners are held back until the whole transcript has been examined, so each candidate is
  // judged on the original words and not on earlier replacements.
  std::vector<PendingReplacement> pending;

  for (int i = 0; i < forms.size(); ++i) {
    // Moves on to the next word that has a normalised form; words that normalise to nothing cannot
    // start a span.
    int g = i;
    while (g < forms.size() && forms.p[static_cast<std::size_t>(g)].empty()) ++g;
    if (g >= forms.size()) break;
    std::vector<std::string> following;
    // Offers at most three following words, so a span reaches four words at most, and stops at the
    // first empty form so that no span bridges one.
    for (int j = g + 1; j <= g + 3 && j < forms.size() && !forms.p[static_cast<std::size_t>(j)].empty(); ++j) {
      following.push_back(forms.p[static_cast<std::size_t>(j)]);
    }
    const auto matches = findCandidates(forms.p[static_cast<std::size_t>(g)], following, lowest, minSimilarity);
    if (matches.empty()) {
      // Continues after g, not after i. If words 3 and 4 are empty and word 5 was just handled,
      // going on from 4 would land on word 5 again and judge it twice.
      i = g;
      continue;
    }
    if (debugMode) {
      std::string listed;
      for (std::size_t m = 0; m < std::min<std::size_t>(5, matches.size()); ++m) {
        if (m > 0) listed += ", ";
        listed += matches[m].term.text() + "(sim=" + fixed2(matches[m].similarity) +
                  ", span=" + std::to_string(matches[m].spanLength) + ")";
      }
      debug("  '" + forms.texts[static_cast<std::size_t>(g)] + "' -> " + std::to_string(matches.size()) +
            " candidates: " + listed);
    }
    for (const auto& match : matches) {
      const CustomVocabularyTerm& term = match.term;
      // Short terms resemble too many words by chance; the length is counted in characters of the
      // term itself.
      if (static_cast<int>(characterCount(term.text())) < vocabulary.minTermLength) continue;
      const auto* tokens = termTokens(term);
      if (tokens == nullptr) continue;
      const int length = match.spanLength;
      // Keeps the last word of the span inside the transcript before it is indexed.
      if (g + length > forms.size()) continue;
      const std::vector<int> span = forms.span(g, length);
      const std::string phrase = length == 1 ? forms.texts[static_cast<std::size_t>(g)] : joinSpaced(forms.texts, g, g + length);
      const std::string spanText = length == 1 ? forms.p[static_cast<std::size_t>(g)] : joinSpaced(forms.p, g, g + length);
      // The words already are the term, apart from a possessive ending and folding, so there is
      // nothing to replace.
      if (matchesIgnoringPossessive(joinedPhrase(forms.q, span), foldedNormalized(term.text()))) continue;
      const auto termForms = normalizedForms(term);
      // A span that is itself a vocabulary form belongs to that entry and must not be rewritten
      // into a different one.
      if (vocabularyNormalizedSet.count(spanText) && !inForms(termForms, spanText)) {
        debug("  Skipping '" + term.text() + "': phrase '" + phrase + "' matches another vocab term");
        continue;
      }
      float threshold = term.minSimilarity().value_or(minSimilarity);
      // Longer spans need at least 0.55 even if the term allows less: 0.4 is raised to 0.55, while
      // 0.7 stays.
      if (length > 1 && threshold <= 0.55f) threshold = 0.55f;
      if (length == 1) {
        const std::string& word = forms.p[static_cast<std::size_t>(g)];
        // For one word the threshold is adjusted from the lengths of word and term. Nothing is
        // rejected here; the outcome is tested further down.
        threshold = applyLengthRatioGate(word, forms.pForms[static_cast<std::size_t>(g)].characters.size(),
                                         characterCount(term.text()), match.similarity, threshold);
        // A single stopword is not replaced unless it is one of the term's own forms. A longer
        // span containing a stopword merely has its bar raised, as below.
        if (isSingleWordStopword(word) && !inForms(termForms, word)) {
          debug("    [STOPWORD] '" + word + "' is a stopword, skipping replacement with '" + term.text() + "'");
          continue;
        }
      } else {
        bool stop = false;
        for (const int index : span) stop = stop || isSpanStopword(forms.p[static_cast<std::size_t>(index)]);
        if (stop) {
          threshold = std::max(threshold, ContextBiasingConstants::stopwordSpanMinSimilarity);
          debug("    [STOPWORD] span '" + spanText + "' contains stopword, raising threshold to " + fixed2(threshold));
        }
      }
      // The negated form also rejects a NaN similarity.
      if (!(match.similarity >= threshold)) continue;
      CTCMatchCandidate candidate;
      candidate.origin = CandidateOrigin::wordCentric;
      candidate.originalPhrase = phrase;
      candidate.vocabTerm = term.text();
      candidate.vocabTokens = *tokens;
      candidate.similarity = match.similarity;
      candidate.spanLength = length;
      candidate.spanIndices = span;
      candidate.tokenRange = tokenRangeOfSpan(span, words);
      candidate.spanStartTime = words[static_cast<std::size_t>(g)].startTime;
      candidate.spanEndTime = words[static_cast<std::size_t>(g + length - 1)].endTime;
      // Checked before the probe and the scoring, so a candidate that conflicts with an exact
      // occurrence neither answers a probe nor costs a CTC comparison.
      if (!respectsExactOccurrences(candidate, occurrences.protectedRanges, words)) continue;
      // The first candidate to pass the lexical gates settles the question; how it would score is
      // not considered.
      if (probe != nullptr) {
        *probe = true;
        return unchanged;
      }
      const CTCMatchResult result =
          compareConstrainedCTC(candidate, words, occurrences, logProbs, frameDuration, cbw, marginSeconds);
      // Recorded before the outcome is looked at, so rejected candidates appear in the evidence as
      // well. The id travels with a winner to the replacement step.
      const auto id = recordEvidence(candidate, result, evidence);
      if (result.shouldReplace) pending.push_back({id, std::move(candidate), result, match.similarity});
    }
    // As above, resume after the word just handled instead of revisiting skipped ones.
    i = g;
  }
  std::vector<PassWord> list = passWords(words);
  std::set<int> consumed;
  std::vector<RescoringResult> results;
  // Overlapping winners can be pending together, because each start word and each match was judged
  // on its own; they are handed over as one list.
  return applyPendingReplacements(pending, list, consumed, results, evidence);
}

// Goes through the vocabulary and searches the whole transcript for each term. Forms of several
// words are compared with windows of up to four words; single-word forms with one word or with two
// or three words run together. Both branches pass their candidates to the same lambda, which
// handles protection, probing, scoring and evidence.
VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreTermCentric(
    const std::string& text, const std::vector<WordTiming>& words, const LogProbMatrix& logProbs,
    EvidenceCollector* evidence, bool* probe, double frameDuration, float cbw, double marginSeconds,
    float minSimilarity) const {
  const RescoreOutput unchanged{text, {}, false, {}};
  if (words.empty() || (probe == nullptr && (logProbs.empty() || !frameDurationUsable(frameDuration)))) {
    return unchanged;
  }
  if (debugMode) {
    debug("=== VocabularyRescorer (Constrained CTC - Term-Centric) ===");
    debug("Words: " + std::to_string(words.size()) + ", Frames: " + std::to_string(logProbs.size()));
    debug("Frame duration: " + diarization::fixedText(frameDuration, 4) + "s");
    debug("CBW: " + diarization::decimalText(cbw) + ", Margin: " + diarization::decimalText(marginSeconds) +
          "s, MinSimilarity: " + diarization::decimalText(minSimilarity));
  }
  const PassForms forms(words);
  const int wordCount = forms.size();
  const ExactOccurrences occurrences = findExactTermOccurrences(words, vocabulary.terms);
  // Hyphen-separated parts per word: "state-of-the-art" counts 4, a plain word 1. These counts let
  // a hyphenated word stand for a form of several words.
  std::vector<int> hyphenParts(static_cast<std::size_t>(wordCount), 1);
  bool hyphenated = false;
  for (int k = 0; k < wordCount; ++k) {
    int parts = 0;
    std::size_t start = 0;
    const std::string& p = forms.p[static_cast<std::size_t>(k)];
    // Empty pieces are not counted, so a leading, trailing or doubled hyphen adds nothing. The
    // loop also runs once for an empty form, which the maximum below then counts as 1.
    while (start <= p.size()) {
      const std::size_t hyphen = p.find('-', start);
      const std::size_t end = hyphen == std::string::npos ? p.size() : hyphen;
      if (end > start) ++parts;
      start = end + 1;
    }
    hyphenParts[static_cast<std::size_t>(k)] = std::max(1, parts);
    hyphenated = hyphenated || parts >= 2;
  }
  // Window phrases by length (1 to 4) and start, made on first use.
  struct WindowForm {
    bool made = false;
    std::string phrase;
    std::string n;
    std::string q;
    ComparableText comparable;
    bool isVocabularyForm = false;
  };
  // Indexed directly by length, so slot 0 stays unused and lengths above 4 would be out of bounds.
  // The search limit chosen per term further down never exceeds 4.
  std::vector<std::vector<WindowForm>> windows(5, std::vector<WindowForm>(static_cast<std::size_t>(wordCount)));
  // Window forms do not depend on the term, so each is built once and shared by all terms. The
  // references stay valid because the tables are not resized afterwards.
  const auto window = [&](int length, int k) -> const WindowForm& {
    WindowForm& w = windows[static_cast<std::size_t>(length)][static_cast<std::size_t>(k)];
    if (!w.made) {
      w.made = true;
      w.phrase = joinSpaced(forms.texts, k, k + length);
      w.n = normalizeForMatching(w.phrase);
      w.q = joinedPhrase(forms.q, forms.span(k, length));
      w.comparable = ComparableText::of(w.n);
      w.isVocabularyForm = vocabularyNormalizedSet.count(w.n) > 0;
    }
    return w;
  };
  // Whether each word is some term's form: the same for every term.
  std::vector<bool> wordIsVocabularyForm(static_cast<std::size_t>(wordCount));
  for (int k = 0; k < wordCount; ++k) {
    wordIsVocabularyForm[static_cast<std::size_t>(k)] =
        vocabularyNormalizedSet.count(forms.p[static_cast<std::size_t>(k)]) > 0;
  }
  // Two and three neighbouring words joined without a space, cached by the first word's index and
  // shared across terms.
  std::vector<std::optional<ComparableText>> compounds2(static_cast<std::size_t>(wordCount));
  std::vector<std::optional<ComparableText>> compounds3(static_cast<std::size_t>(wordCount));

  std::vector<PendingReplacement> pending;
  // Returns false when a probe run is answered.
  const auto consider = [&](CTCMatchCandidate candidate, float similarity) {
    // True here means carry on with the next candidate; this one is dropped without being scored
    // or recorded.
    if (!respectsExactOccurrences(candidate, occurrences.protectedRanges, words)) return true;
    if (probe != nullptr) {
      *probe = true;
      return false;
    }
    const CTCMatchResult result =
        compareConstrainedCTC(candidate, words, occurrences, logProbs, frameDuration, cbw, marginSeconds);
    const auto id = recordEvidence(candidate, result, evidence);
    // The candidate is moved away, so this has to follow the scoring and the recording, which
    // still read it.
    if (result.shouldReplace) pending.push_back({id, std::move(candidate), result, similarity});
    return true;
  };

  for (const auto& term : vocabulary.terms) {
    const std::size_t termLength = characterCount(term.text());
    if (static_cast<int>(termLength) < vocabulary.minTermLength) {
      debug("  Skipping '" + term.text() + "': too short (" + std::to_string(termLength) + " < " +
            std::to_string(vocabulary.minTermLength) + " chars)");
      continue;
    }
    const auto* tokens = termTokens(term);
    // A term without token ids cannot be scored, so it is left out of the lexical search too.
    if (tokens == nullptr) continue;
    const std::string t = foldedNormalized(term.text());
    // The term's own bar if it has one, otherwise the bar of this call. Both branches below start
    // from it.
    const float s = term.minSimilarity().value_or(minSimilarity);
    const auto termForms = normalizedForms(term);
    std::vector<const NormalizedForm*> multi;
    std::vector<const NormalizedForm*> single;
    // Sorts the forms by word count, since each kind has its own search. The pointers refer into
    // termForms, which has to outlive both lists.
    for (const auto& form : termForms) (form.wordCount > 1 ? multi : single).push_back(&form);
    // Shared by both branches. The caller must make sure that k + length stays within the
    // transcript, as the last word's end time is read from there.
    const auto makeCandidate = [&](CandidateOrigin origin, std::string phrase, const std::optional<std::string>& alias,
                                   float similarity, int k, int length) {
      CTCMatchCandidate candidate;
      candidate.origin = origin;
      candidate.originalPhrase = std::move(phrase);
      candidate.vocabTerm = term.text();
      candidate.matchedAlias = alias;
      candidate.vocabTokens = *tokens;
      candidate.similarity = similarity;
      candidate.spanLength = length;
      candidate.spanIndices = forms.span(k, length);
      candidate.tokenRange = tokenRangeOfSpan(candidate.spanIndices, words);
      candidate.spanStartTime = words[static_cast<std::size_t>(k)].startTime;
      candidate.spanEndTime = words[static_cast<std::size_t>(k + length - 1)].endTime;
      return candidate;
    };

    if (!multi.empty()) {
      int lo = multi.front()->wordCount;
      int hi = lo;
      std::set<int> partCounts;
      for (const auto* form : multi) {
        lo = std::min(lo, form->wordCount);
        hi = std::max(hi, form->wordCount);
        // How many parts each form splits into, for comparison with the hyphen parts of windows
        // that have too few words.
        partCounts.insert(static_cast<int>(splitWordParts(form->normalized).size()));
      }
      int longest = 0;
      if (hi >= 3) {
        if (lo > 4) continue;  // the whole term, its single-word forms too
        // With forms of three or more words the window grows to 4. With two-word forms it grows to
        // 3, leaving room for one word that was recognised in two pieces.
        longest = 4;
      } else {
        longest = hi + 1;
      }
      // Windows shorter than the shortest form make sense only if the transcript contains a
      // hyphenated word.
      const int shortest = hyphenated ? 1 : lo;
      for (int length = shortest; length <= std::min(longest, wordCount); ++length) {
        for (int k = 0; k + length <= wordCount; ++k) {
          // Such a short window must have as many hyphen parts as some form: the single word
          // "jean-luc" has 2 and is compared with a form of two parts, whereas a plain word has 1
          // and is passed over.
          if (length < lo) {
            int parts = 0;
            for (int i = k; i < k + length; ++i) parts += hyphenParts[static_cast<std::size_t>(i)];
            if (!partCounts.count(parts)) continue;
          }
          const WindowForm& w = window(length, k);
          if (w.n.empty()) continue;
          float best = 0;
          const NormalizedForm* bestForm = nullptr;
          for (const auto* form : multi) {
            const float similarity = stringSimilarity(w.comparable, form->comparable);
            // Strictly better, so on a tie the earlier form and its alias are kept, and a
            // similarity of 0 selects no form at all.
            if (similarity > best) {
              best = similarity;
              bestForm = form;
            }
          }
          if (matchesIgnoringPossessive(w.q, t)) continue;
          // Text that belongs to another vocabulary entry is left alone, as in the word-centric
          // pass.
          if (w.isVocabularyForm && !inForms(termForms, w.n)) {
            debug("  [MULTI] Skipping '" + term.text() + "': phrase '" + w.phrase + "' matches another vocab term");
            continue;
          }
          // The bar is the larger of the term's own and 0.55: a term allowing 0.4 still needs
          // 0.55, one asking 0.7 needs 0.7.
          if (bestForm == nullptr || !(best >= std::max(s, 0.55f))) continue;
          if (!consider(makeCandidate(CandidateOrigin::termCentricMultiWord, w.phrase, bestForm->matchedAlias, best, k,
                                      length),
                        best)) {
            // Reached only in a probe run, after the flag has been set; no replacements are
            // applied.
            return unchanged;
          }
        }
      }
    }

    if (single.empty()) continue;
    // Tells whether a word on its own is nearly one of the single-word forms. Such a word is
    // better matched alone, so it must not be swallowed into a compound that starts earlier.
    const auto closeToSingle = [&](int index) {
      const ComparableText& word = forms.pForms[static_cast<std::size_t>(index)];
      for (const auto* form : single) {
        // Length check first: 5 against 10 characters cannot exceed 0.5, so the edit distance is
        // skipped.
        if (!(similarityCeiling(word, form->comparable) >= 0.9f)) continue;
        if (stringSimilarity(word, form->comparable) >= 0.9f) return true;
      }
      return false;
    };
    for (int k = 0; k < wordCount; ++k) {
      const std::string& p = forms.p[static_cast<std::size_t>(k)];
      const std::string& q = forms.q[static_cast<std::size_t>(k)];
      // Skips words without a normalised form and words that already are the term, with or without
      // a possessive.
      if (p.empty() || q == t || matchesIgnoringPossessive(q, t)) continue;
      if (wordIsVocabularyForm[static_cast<std::size_t>(k)] && !inForms(termForms, p)) {
        debug("  Skipping '" + term.text() + "': word '" + forms.texts[static_cast<std::size_t>(k)] +
              "' matches another vocab term");
        continue;
      }
      float best = 0;
      std::optional<std::string> alias;
      int consumed = 1;
      for (const auto* form : single) {
        // A form whose ceiling does not exceed the best so far could not win the strict comparison
        // below, so skipping it leaves the result unchanged.
        if (!(similarityCeiling(forms.pForms[static_cast<std::size_t>(k)], form->comparable) > best)) continue;
        const float similarity = stringSimilarity(forms.pForms[static_cast<std::size_t>(k)], form->comparable);
        if (similarity > best) {
          best = similarity;
          alias = form->matchedAlias;
        }
      }
      const bool nextUsable = k + 1 < wordCount && !forms.p[static_cast<std::size_t>(k + 1)].empty();
      // Tries a word that was recognised in two pieces. For the term "database" and the words
      // "data base", "data" alone reaches at most 0.5, while the joined "database" reaches 1.0 and
      // consumes both words. Very short terms are excluded.
      if (termLength >= 4 && nextUsable) {
        const bool nextClose = closeToSingle(k + 1);
        if (!nextClose) {
          auto& compound = compounds2[static_cast<std::size_t>(k)];
          if (!compound) compound = ComparableText::of(p + forms.p[static_cast<std::size_t>(k + 1)]);
          for (const auto* form : single) {
            // The best value carries over from the single word, so a longer span wins only when
            // strictly better than the shorter one.
            if (!(similarityCeiling(*compound, form->comparable) > best)) continue;
            const float similarity = stringSimilarity(*compound, form->comparable);
            if (similarity > best) {
              best = similarity;
              alias = form->matchedAlias;
              consumed = 2;
            }
          }
        }
        // Nested under the check on the second word, so all three words have a normalised form.
        const bool thirdUsable = k + 2 < wordCount && !forms.p[static_cast<std::size_t>(k + 2)].empty();
        // Joining three words requires a term of at least 8 characters, and neither following word
        // may be close to the term by itself.
        if (thirdUsable && termLength >= 8 && !nextClose && !closeToSingle(k + 2)) {
          auto& compound = compounds3[static_cast<std::size_t>(k)];
          if (!compound) {
            compound = ComparableText::of(p + forms.p[static_cast<std::size_t>(k + 1)] +
                                          forms.p[static_cast<std::size_t>(k + 2)]);
          }
          for (const auto* form : single) {
            if (!(similarityCeiling(*compound, form->comparable) > best)) continue;
            const float similarity = stringSimilarity(*compound, form->comparable);
            if (similarity > best) {
              best = similarity;
              alias = form->matchedAlias;
              consumed = 3;
            }
          }
        }
      }
      float h = s;
      // Joined words need at least 0.55, as multi-word spans do.
      if (consumed > 1 && s <= 0.55f) h = 0.55f;
      if (consumed == 1) {
        // The length gate applies to a single word only; a compound instead faces the stopword
        // check on each of its words.
        h = applyLengthRatioGate(p, forms.pForms[static_cast<std::size_t>(k)].characters.size(), termLength, best, h);
        if (isSingleWordStopword(p) && !inForms(termForms, p)) {
          debug("    [STOPWORD] '" + p + "' is a stopword, skipping replacement with '" + term.text() + "'");
          continue;
        }
      } else {
        bool stop = false;
        for (int i = k; i < k + consumed; ++i) stop = stop || isSpanStopword(forms.p[static_cast<std::size_t>(i)]);
        if (stop) {
          h = std::max(h, ContextBiasingConstants::stopwordSpanMinSimilarity);
          debug("    [STOPWORD] span '" + joinSpaced(forms.p, k, k + consumed) +
                "' contains stopword, raising threshold to " + fixed2(h));
        }
      }
      // Also rejects a NaN similarity. Both best and h are final here, after all span lengths and
      // gates.
      if (!(best >= h)) continue;
      const std::string phrase =
          consumed == 1 ? forms.texts[static_cast<std::size_t>(k)] : joinSpaced(forms.texts, k, k + consumed);
      // The phrase keeps the recognised words with their spaces, although the similarity was
      // measured on the joined text.
      if (!consider(makeCandidate(CandidateOrigin::termCentricSingleWord, phrase, alias, best, k, consumed), best)) {
        return unchanged;
      }
    }
  }

  // Kept to small vocabularies and left out of probe runs, which have no scores to search. It runs
  // last and receives the pending list, so it can take account of what the two searches found.
  if (probe == nullptr && config.spotterRescueEnabled &&
      static_cast<int>(vocabulary.terms.size()) <= ContextBiasingConstants::smallVocabularyTermCount) {
    rescueSpotterDetections(words, logProbs, occurrences, pending, evidence, frameDuration, cbw, marginSeconds);
  }
  std::vector<PassWord> list = passWords(words);
  std::set<int> consumed;
  std::vector<RescoringResult> results;
  // Shares its final step with the word-centric pass; the set of consumed words and the result
  // list start out empty.
  return applyPendingReplacements(pending, list, consumed, results, evidence);
}

// The single place where the pass is chosen. The evidence and probe pointers may both be null: a
// probe asks for a yes or no, a collector gathers each scored candidate.
VocabularyRescorer::RescoreOutput VocabularyRescorer::runPass(const std::string& text,
                                                              const std::vector<WordTiming>& words,
                                                              const LogProbMatrix& logProbs,
                                                              EvidenceCollector* evidence, bool* probe,
                                                              double frameDuration, float cbw, double marginSeconds,
                                                              float minSimilarity) const {
  if (useBKTree) {
    return rescoreWordCentric(text, words, logProbs, evidence, probe, frameDuration, cbw, marginSeconds,
                              minSimilarity);
  }
  return rescoreTermCentric(text, words, logProbs, evidence, probe, frameDuration, cbw, marginSeconds, minSimilarity);
}

// Plain rescoring: tokens are grouped into words, and neither evidence nor a probe answer is asked
// for.
VocabularyRescorer::RescoreOutput VocabularyRescorer::rescore(const std::string& text,
                                                              const std::vector<TokenTiming>& tokenTimings,
                                                              const LogProbMatrix& logProbs, double frameDuration,
                                                              float cbw, double marginSeconds,
                                                              float minSimilarity) const {
  return runPass(text, buildWordTimings(tokenTimings), logProbs, nullptr, nullptr, frameDuration, cbw, marginSeconds,
                 minSimilarity);
}

// Runs the same pass as rescore but drops its output, returning the unchanged text, its words and
// the evidence gathered on the way.
VocabularyRescorer::CandidateEvidenceOutput VocabularyRescorer::collectCandidateEvidence(
    const std::string& text, const std::vector<TokenTiming>& tokenTimings, const LogProbMatrix& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity) const {
  const auto words = buildWordTimings(tokenTimings);
  EvidenceCollector collector;
  // The base text, words and byte ranges must be filled in before the pass starts, because
  // evidence is recorded into this collector while the pass runs.
  collector.baseText = text;
  for (const auto& w : words) collector.baseWords.push_back(w.word);
  collector.baseWordUTF8Ranges = alignWordsToText(text, collector.baseWords);
  runPass(text, words, logProbs, &collector, nullptr, frameDuration, cbw, marginSeconds, minSimilarity);
  return {text, collector.baseWords, std::move(collector.candidates)};
}

// Answers whether rescoring could find something to score, without needing acoustic data. It runs
// the usual pass as a probe, so its lexical gates are the same ones that rescoring applies.
bool VocabularyRescorer::hasLexicalCandidates(const std::string& text, const std::vector<TokenTiming>& tokenTimings,
                                              float minSimilarity) const {
  if (vocabulary.terms.empty() || tokenTimings.empty()) return false;
  // The conditions under which the term-centric pass also runs the spotter rescue. That step can
  // work without a lexical match, so the probe alone could answer no too early.
  if (config.spotterRescueEnabled &&
      static_cast<int>(vocabulary.terms.size()) <= ContextBiasingConstants::smallVocabularyTermCount && !useBKTree) {
    return true;
  }
  bool probe = false;
  // The empty matrix and the zeros are not used: with a probe pointer set, the pass returns before
  // it reaches the scoring.
  runPass(text, buildWordTimings(tokenTimings), {}, nullptr, &probe, 0, 0, 0, minSimilarity);
  return probe;
}

}  // namespace dezerezizi
