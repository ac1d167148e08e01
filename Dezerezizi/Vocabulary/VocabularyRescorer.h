// The custom-vocabulary rescorer: checks a finished transcript against the
// vocabulary and replaces recognised words by a term where constrained CTC
// evidence over the same audio favours the term (plus a boost). A value made
// once per vocabulary; every call only reads it and throws nothing.
//
//   auto rescorer = VocabularyRescorer::create(spotter, vocabulary, VocabularyRescorer::Config::standard(), folder);
//   auto output = rescorer.rescore(text, tokenTimings, logProbs, 0.08, 4.5f, 0.5, 0.5f);
//
// Its code lies in several files: records and configuration
// (VocabularyRescorer.cpp), text forms (RescorerText.cpp), primitives
// (RescorerPrimitives.cpp), the acoustic comparison (RescorerComparison.cpp),
// the two passes and the entry points (RescorerPasses.cpp), the rescue and
// the selection (RescorerSelection.cpp) and the candidate matching
// (RescorerCandidates.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Dezerezizi/ASR/RescoringResult.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Vocabulary/BKTree.h"
#include "Dezerezizi/Vocabulary/ContextBiasingConstants.h"
#include "Dezerezizi/Vocabulary/CtcKeywordSpotter.h"
#include "Dezerezizi/Vocabulary/CtcTokenizer.h"
#include "Dezerezizi/Vocabulary/CustomVocabularyContext.h"
#include "Dezerezizi/Vocabulary/CustomVocabularyTerm.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi {

// A forward declaration is enough, because this header uses the type only inside references to
// vectors. Code that builds or reads such a vector needs the full definition.
struct TokenTiming;

// The types follow the path of the work: token timings become WordTiming, a possible change is a
// CTCMatchCandidate, its comparison gives a CTCMatchResult, and the two travel together as a
// PendingReplacement until applyPendingReplacements returns a RescoreOutput. Evidence is gathered
// alongside, in an EvidenceCollector that may be absent.
struct VocabularyRescorer {
  using LogProbMatrix = CtcKeywordSpotter::LogProbMatrix;

  // A half-open range of indices (tokens, words, frames or UTF-8 bytes).
  struct Range {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    // A reversed range counts as empty too: 2 to 5 covers 2, 3 and 4, while 5 to 5 and 5 to 3
    // cover nothing.
    bool empty() const noexcept { return upper <= lower; }
    bool operator==(const Range&) const = default;
  };

  // A text as the similarity compares it: lower-cased, cut into characters
  // once.
  struct ComparableText {
    std::string text;
    std::vector<std::uint64_t> characters;
    static ComparableText of(std::string_view text);
    // Comparing text is enough because characters is derived from it. This holds only while the
    // two are set together, so don't change one of them alone.
    bool operator==(const ComparableText& other) const { return text == other.text; }
  };

  // The defaults here equal the fallbacks in standard(), so a default-built Config differs from
  // the preset only through the environment. Change a default in both places, or the two drift
  // apart.
  struct Config {
    // When false, effectiveCbw returns the base boost for every token count, and the next three
    // fields have no effect on it.
    bool useAdaptiveThresholds = true;
    // Above this many tokens the boost grows with the logarithm of the term's length; a term of
    // exactly this many keeps the base unless the taper applies.
    std::int64_t referenceTokenCount = 3;
    // Terms with fewer tokens than this get a reduced boost, and values below 2 switch that off.
    // With 4, terms of one to three tokens are reduced and a term of four is not. The taper is
    // tested before the growth for long terms, so it wins where both would apply.
    std::int64_t shortTermCbwTaperPivot = 1;
    // The power applied to tokenCount / pivot. A higher value cuts short terms harder: at half the
    // pivot, 1 keeps half of the boost, 2 keeps a quarter, and 0 would keep all of it.
    float shortTermCbwTaperExponent = 2.0f;
    float spotterRescueMinSimilarity = 0.3f;
    float spotterRescueMultiWordMinSimilarity = 0.5f;
    bool spotterRescueEnabled = true;
    bool confidentWordBiasGate = true;

    bool operator==(const Config&) const = default;
    // The process-wide preset, its tunables read from the environment once.
    static const Config& standard();
  };

  using RescoringResult = dezerezizi::RescoringResult;

  struct RescoreOutput {
    std::string text;
    std::vector<RescoringResult> replacements;
    bool wasModified = false;
    std::vector<std::string> detectedTerms;
    bool operator==(const RescoreOutput&) const = default;
  };

  // A new enumerator, here or in the enum below, needs a case in its rawValue and an entry in the
  // list its reverse lookup walks through.
  enum class CandidateOrigin { wordCentric, termCentricSingleWord, termCentricMultiWord, spotterRescue };
  enum class LegacyApplicationOutcome { applied, rejectedByComparison, unavailableEvidence, supersededByOverlap };
  static std::string_view rawValue(CandidateOrigin origin);
  static std::string_view rawValue(LegacyApplicationOutcome outcome);
  // The reverse of rawValue: the match is exact and case-sensitive, and an unknown name gives none
  // instead of a default.
  static std::optional<CandidateOrigin> candidateOrigin(std::string_view rawValue);
  static std::optional<LegacyApplicationOutcome> legacyApplicationOutcome(std::string_view rawValue);

  // One transcript word; apart from the recogniser's WordTiming, it keeps
  // the tokens it came from and their lowest confidence.
  struct WordTiming {
    std::string word;
    double startTime = 0;
    double endTime = 0;
    // None means that no token range is known, which differs from a range that is present but
    // empty.
    std::optional<Range> tokenRange;
    std::optional<float> minConfidence;
    bool operator==(const WordTiming&) const = default;
  };

  struct NormalizedForm {
    std::string normalized;
    int wordCount = 0;
    std::optional<std::string> matchedAlias;
    ComparableText comparable;  // of normalized
    // comparable is left out because it is built from normalized, so equal normalized texts
    // already imply equal comparables.
    bool operator==(const NormalizedForm& other) const {
      return normalized == other.normalized && wordCount == other.wordCount && matchedAlias == other.matchedAlias;
    }
  };

  // Aliases are part of the key, so two terms with the same text but different aliases get
  // separate entries. Their order counts as well: the same aliases in another order make another
  // key.
  struct TermFormKey {
    std::string text;
    std::vector<std::string> aliases;
    bool operator==(const TermFormKey&) const = default;
  };
  // Must agree with TermFormKey's equality: keys that compare equal have to hash alike, or the
  // cache misses entries it holds. Different keys may share a hash at the cost of speed only.
  struct TermFormKeyHash {
    std::size_t operator()(const TermFormKey& key) const noexcept;
  };
  using TermFormCache = std::unordered_map<TermFormKey, std::vector<NormalizedForm>, TermFormKeyHash>;

  // A proposal before scoring: it says which words would give way to which term and how similar
  // they are, but carries no acoustic score. Those arrive separately in CTCMatchResult.
  struct CTCMatchCandidate {
    CandidateOrigin origin = CandidateOrigin::wordCentric;
    std::string originalPhrase;
    std::string vocabTerm;
    std::optional<std::string> matchedAlias;
    std::vector<std::int64_t> vocabTokens;
    float similarity = 0;
    int spanLength = 0;
    std::vector<int> spanIndices;
    std::optional<Range> tokenRange;
    double spanStartTime = 0;
    double spanEndTime = 0;
  };

  struct CTCMatchResult {
    bool shouldReplace = false;
    // Kept apart from shouldReplace, which is false both when the comparison went against the term
    // and when none took place.
    bool comparisonWasPerformed = false;
    float originalScore = 0;
    float boostedVocabScore = 0;
    // Optional, unlike the two plain scores above, so that a missing score can be told from a
    // score of 0. Test for a value before using it in arithmetic.
    std::optional<float> rawVocabularyCTCScore;
    std::optional<float> rawOriginalCTCScore;
    std::optional<float> effectiveBoost;
    std::string replacement;
    std::string reason;
    std::optional<Range> acousticFrameRange;
    std::optional<Range> sourceFrameRange;
  };

  struct PendingReplacement {
    // Links the replacement to the CandidateEvidence with the same candidateID, so that its
    // outcome can be marked later; none when there is no such entry.
    std::optional<int> candidateID;
    CTCMatchCandidate candidate;
    CTCMatchResult result;
    float similarity = 0;
  };

  struct CandidateEvidence {
    int candidateID = 0;
    CandidateOrigin origin = CandidateOrigin::wordCentric;
    std::string basePhrase;
    std::string canonicalTerm;
    std::optional<std::string> matchedAlias;
    float similarity = 0;
    std::optional<float> rawVocabularyCTCScore;
    std::optional<float> rawOriginalCTCScore;
    std::optional<float> effectiveBoost;
    // One unbroken run of words, whereas CTCMatchCandidate lists its word indices singly.
    Range wordRange;
    std::optional<Range> tokenRange;
    // Counted in bytes, so it can't be used as a character index once the text holds anything
    // beyond ASCII.
    std::optional<Range> baseTextUTF8Range;
    std::optional<double> startTime;
    std::optional<double> endTime;
    bool comparisonPassed = false;
    // The initialiser matters: applied is the enumerator with value 0, so without it a
    // value-initialised record would start out as applied.
    LegacyApplicationOutcome legacyOutcome = LegacyApplicationOutcome::unavailableEvidence;
    std::string reason;
    bool operator==(const CandidateEvidence&) const = default;
  };

  struct CandidateEvidenceOutput {
    std::string baseText;
    std::vector<std::string> baseWords;
    std::vector<CandidateEvidence> candidates;
    bool operator==(const CandidateEvidenceOutput&) const = default;
  };

  struct EvidenceCollector {
    std::optional<std::string> baseText;  // none: nothing is collected
    std::vector<std::string> baseWords;
    // Goes with baseWords by index, so the two lists must be filled and changed together. An entry
    // is none where a word has no known place in the text.
    std::vector<std::optional<Range>> baseWordUTF8Ranges;
    std::vector<CandidateEvidence> candidates;
  };

  struct CandidateMatch {
    // Held by value, so a match stays usable without a reference back into the vocabulary.
    CustomVocabularyTerm term;
    float similarity = 0;
    // Counted in words from the one looked up, hence 1 for that word alone.
    int spanLength = 1;
  };

  // One word of a pass's word list; replacements are written into it.
  struct PassWord {
    std::string text;
    double startTime = 0;
    double endTime = 0;
  };

  struct ExactOccurrences {
    std::vector<std::pair<int, int>> protectedRanges;  // [start, end) word ranges, sorted
    // Folded-normalised term text to its word ranges, ascending by start.
    std::map<std::string, std::vector<std::pair<int, int>>> occurrencesByText;
    // The result is a pointer, not a copy: allow for null, and don't keep it beyond the life of
    // this object. The map's keys are std::string with the default ordering, so a map lookup needs
    // a string made from the view.
    const std::vector<std::pair<int, int>>* find(std::string_view text) const;
  };

  struct FrameWindow {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool anchorNearby = false;
    bool operator==(const FrameWindow&) const = default;
  };

  // --- Creation ---------------------------------------------------------------

  // The tokenizer of `ctcModelDirectory`, else of the default folder; its
  // load errors propagate.
  static VocabularyRescorer create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, Config config,
                                   std::optional<std::filesystem::path> ctcModelDirectory = std::nullopt);
  // Unlike create, this accepts a missing tokenizer and loads none itself. The normalised forms of
  // all terms are built here, so the cost grows with the vocabulary and is paid once per rescorer.
  VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, Config config,
                     std::optional<CtcTokenizer> ctcTokenizer);

  AppLogger logger;
  CtcKeywordSpotter spotter;
  CustomVocabularyContext vocabulary;
  // Always present after create, but possibly none after direct construction, so code using it has
  // to handle both.
  std::optional<CtcTokenizer> ctcTokenizer;
  bool debugMode = false;
  // Derived from vocabulary.terms in the constructor, as is the set below. Nothing updates them
  // when vocabulary is changed later, so build a new rescorer for other terms.
  TermFormCache normalizedTermForms;
  // All normalised forms of all terms in one set, for a quick membership test. Equal forms of
  // different terms collapse into one entry, so it can't tell which term a form belongs to;
  // normalizedTermForms can.
  std::unordered_set<std::string> vocabularyNormalizedSet;
  // Neither the constructor nor create touches this or bkTree, so both keep their defaults unless
  // set on the finished object.
  bool useBKTree = false;
  std::optional<BKTree> bkTree;
  int bkTreeMaxDistance = 3;
  Config config;

  // --- Entry points -------------------------------------------------------------

  RescoreOutput rescore(const std::string& text, const std::vector<TokenTiming>& tokenTimings,
                        const LogProbMatrix& logProbs, double frameDuration, float cbw, double marginSeconds,
                        float minSimilarity) const;
  CandidateEvidenceOutput collectCandidateEvidence(const std::string& text,
                                                   const std::vector<TokenTiming>& tokenTimings,
                                                   const LogProbMatrix& logProbs, double frameDuration, float cbw,
                                                   double marginSeconds, float minSimilarity) const;
  // Takes no LogProbMatrix, so it can be asked before one has been computed. The answer holds for
  // the given minSimilarity, so pass the same value as to the rescoring that follows.
  bool hasLexicalCandidates(const std::string& text, const std::vector<TokenTiming>& tokenTimings,
                            float minSimilarity) const;

  // The passes. `probe` present (false) asks only whether a candidate
  // survives the lexical tests; it is set to true at the first one.
  RescoreOutput rescoreWordCentric(const std::string& text, const std::vector<WordTiming>& words,
                                   const LogProbMatrix& logProbs, EvidenceCollector* evidence, bool* probe,
                                   double frameDuration, float cbw, double marginSeconds, float minSimilarity) const;
  RescoreOutput rescoreTermCentric(const std::string& text, const std::vector<WordTiming>& words,
                                   const LogProbMatrix& logProbs, EvidenceCollector* evidence, bool* probe,
                                   double frameDuration, float cbw, double marginSeconds, float minSimilarity) const;

  // --- Configuration ------------------------------------------------------------

  float effectiveCbw(std::int64_t tokenCount, float baseCbw) const;

  // --- Candidate matching -------------------------------------------------------

  std::vector<CandidateMatch> findCandidates(const std::string& word, const std::vector<std::string>& followingWords,
                                             std::optional<float> lowestMinSimilarity, float minSimilarity) const;

  // --- Comparison ---------------------------------------------------------------

  CTCMatchResult compareConstrainedCTC(const CTCMatchCandidate& candidate, const std::vector<WordTiming>& words,
                                       const ExactOccurrences& occurrences, const LogProbMatrix& logProbs,
                                       double frameDuration, float cbw, double marginSeconds) const;
  // Times are in seconds and the result is in frames. With frames of 0.08 s, a margin of 0.5 s is
  // 6.25 frames, so margins need not fall on whole frames and the rounding affects which frames
  // are scored.
  static FrameWindow candidateFrameWindow(const CTCMatchCandidate& candidate, const std::vector<WordTiming>& words,
                                          const ExactOccurrences& occurrences, std::int64_t frameCount,
                                          double frameDuration, double marginSeconds);
  static bool isNearExactMatch(const CTCMatchCandidate& candidate);
  static bool isStrongLexicalMatch(const CTCMatchCandidate& candidate);
  // Needs the word list because the confidence lives in WordTiming::minConfidence and not in the
  // candidate. That field is optional, so a span may include words of unknown confidence.
  static bool isConfidentSpan(const CTCMatchCandidate& candidate, const std::vector<WordTiming>& words);
  static std::string comparisonReasonForMissingEvidence(const std::string& reason, bool comparisonPerformed,
                                                        bool passed);

  // --- Rescue, selection and application -----------------------------------------

  void rescueSpotterDetections(const std::vector<WordTiming>& words, const LogProbMatrix& logProbs,
                               const ExactOccurrences& occurrences, std::vector<PendingReplacement>& pending,
                               EvidenceCollector* evidence, double frameDuration, float cbw,
                               double marginSeconds) const;
  std::vector<int> wordIndicesForDetection(const std::vector<WordTiming>& words, double start, double end,
                                           double maxGap) const;
  static std::optional<std::pair<int, double>> nearestWordByMidpoint(const std::vector<WordTiming>& words,
                                                                     double time);
  // The tokenRange of each word is optional, so a span may have no token range to give.
  static std::optional<Range> tokenRangeOfSpan(const std::vector<int>& indices, const std::vector<WordTiming>& words);
  // The returned ID belongs in PendingReplacement::candidateID; the optional leaves room for runs
  // that collect no evidence.
  static std::optional<int> recordEvidence(const CTCMatchCandidate& candidate, const CTCMatchResult& result,
                                           EvidenceCollector* evidence);
  // Takes pending by value, so its own list can be reordered or moved from without disturbing the
  // caller's. occupied is only read.
  static std::pair<std::vector<PendingReplacement>, std::set<int>> selectPendingReplacements(
      std::vector<PendingReplacement> pending, const std::set<int>& occupied);
  // Works in place and finds entries by ID, so the IDs must be those of the same list of
  // candidates.
  static void markAppliedEvidence(std::vector<CandidateEvidence>& candidates, const std::set<int>& appliedIDs);
  // words, consumedIndices and results are changed by the call, so they must belong to one and the
  // same pass. pending is only read, which means the choice between overlapping entries has to be
  // made beforehand.
  RescoreOutput applyPendingReplacements(const std::vector<PendingReplacement>& pending, std::vector<PassWord>& words,
                                         std::set<int>& consumedIndices, std::vector<RescoringResult>& results,
                                         EvidenceCollector* evidence) const;

  // --- Primitives -----------------------------------------------------------------

  static std::string stripEdgePunctuation(std::string_view phrase);
  static std::string trimEdgePunctuation(std::string_view word);
  static bool matchesIgnoringPossessive(std::string_view span, std::string_view term);
  static std::string joinedPhrase(const std::vector<std::string>& texts, std::span<const int> indices);
  static std::string carryPossessive(const std::string& term, std::string_view recognisedPhrase);
  static std::string transferEdgePunctuation(const std::string& replacement,
                                             const std::vector<std::string>& replacedTexts);
  static ExactOccurrences findExactTermOccurrences(const std::vector<WordTiming>& words,
                                                   const std::vector<CustomVocabularyTerm>& terms);
  static bool respectsExactOccurrences(const CTCMatchCandidate& candidate,
                                       const std::vector<std::pair<int, int>>& protectedRanges,
                                       const std::vector<WordTiming>& words);
  float applyLengthRatioGate(std::string_view normalizedWord, std::string_view termText, float similarity,
                             float threshold) const;
  // The same with both lengths (in characters) already counted.
  float applyLengthRatioGate(std::string_view normalizedWord, std::size_t wordLength, std::size_t termLength,
                             float similarity, float threshold) const;
  // To serve as a sort order this must be a strict weak ordering: false for an item against
  // itself, and never true both ways round for a pair.
  static bool pendingReplacementPrecedes(const PendingReplacement& a, const PendingReplacement& b);
  static std::vector<std::string> splitWordParts(std::string_view text);
  static bool isSpanStopword(std::string_view normalizedWord);
  static bool isSingleWordStopword(std::string_view normalizedWord);
  // U+2019 as an apostrophe.
  static std::string folded(std::string_view text);
  static std::string foldedNormalized(std::string_view text);
  // Letters and numbers only.
  static std::string alphanumericSkeleton(std::string_view text);

  // --- Text forms -------------------------------------------------------------------

  static std::string normalizeForMatching(std::string_view text);
  static float stringSimilarity(std::string_view a, std::string_view b);
  // Spares repeated preparation: a word tested against many forms is lower-cased and cut into
  // characters once, and each form brings its own prepared text in NormalizedForm::comparable.
  static float stringSimilarity(const ComparableText& a, const ComparableText& b);
  static bool hasCloseMatch(const std::vector<std::string>& list, std::string_view a, std::string_view b);
  static std::vector<NormalizedForm> buildNormalizedForms(std::string_view text,
                                                          const std::vector<std::string>& aliases);
  static TermFormCache buildNormalizedTermForms(const std::vector<CustomVocabularyTerm>& terms);
  static std::vector<NormalizedForm> normalizedForms(const CustomVocabularyTerm& term, const TermFormCache& cache,
                                                     const std::vector<CustomVocabularyTerm>& terms);
  // The forms of a term through this rescorer's cache.
  std::vector<NormalizedForm> normalizedForms(const CustomVocabularyTerm& term) const;
  static std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens);
  static std::string matchingCapitalization(std::string_view original, const std::string& replacement);
  static std::vector<std::string> wordsAtIndices(const std::vector<int>& indices,
                                                 const std::vector<std::string>& words);
  // Offsets are bytes, not characters. In "é ab" the é fills bytes 0 and 1, so "ab" is 3 to 5, and
  // 0 to 1 would cut a character in half.
  static std::optional<std::string> substringByUTF8Offsets(std::string_view text, std::int64_t lower,
                                                           std::int64_t upper);
  static std::vector<std::optional<Range>> alignWordsToText(std::string_view text,
                                                            const std::vector<std::string>& words);
  static bool containsAlphanumeric(std::string_view text);

 private:
  // The message is already a complete string on arrival, so its cost is paid even with debugMode
  // off. Test debugMode first around expensive messages.
  void debug(const std::string& message) const {
    if (debugMode) logger.debug(message);
  }
  // PassWord has no room for tokenRange and minConfidence, so code that needs them must keep the
  // WordTiming list at hand as well.
  std::vector<PassWord> passWords(const std::vector<WordTiming>& words) const;
  RescoreOutput runPass(const std::string& text, const std::vector<WordTiming>& words, const LogProbMatrix& logProbs,
                        EvidenceCollector* evidence, bool* probe, double frameDuration, float cbw,
                        double marginSeconds, float minSimilarity) const;
};

}  // namespace dezerezizi
