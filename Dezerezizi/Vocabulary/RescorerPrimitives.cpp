// The text operations and lexical gates both rescoring passes and the rescue
// share.
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "Dezerezizi/Foundation/NumberText.h"
#include "Dezerezizi/Foundation/StringUtils.h"
#include "Dezerezizi/Vocabulary/VocabularyRescorer.h"
#include "platform/foundation/Ordering/TotalOrder.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace unicode = platform::unicode;

namespace {

// Holds the string work that matching and replacement both rest on. Text is first folded and
// normalized so apostrophes and edge marks cannot hide a match, then compared, and the original
// punctuation and possessive ending are put back on the chosen term. Exact term occurrences found
// in the transcript become protected word ranges, which later decide whether a candidate may
// overwrite the words it covers. Trimming counts grapheme clusters while suffix tests work on
// bytes, so the two kinds of length must not be mixed without care.
std::vector<std::string> characters(std::string_view text) { return unicode::graphemeClusters(text); }

// Matches only a cluster made of exactly one code point. A listed mark followed by a combining
// character leaves bytes after the first decode and so counts as not in the set.
bool isOneOf(const std::string& character, std::initializer_list<char32_t> set) {
  std::size_t position = 0;
  if (character.empty()) return false;
  const char32_t c = unicode::decodeNext(character, position);
  return position == character.size() && std::find(set.begin(), set.end(), c) != set.end();
}

// The straight double quote stands in both lists because it can open or close. Apostrophes are in
// neither, so trimming with these lists leaves a possessive such as james' intact.
constexpr std::initializer_list<char32_t> openingPunctuation = {U'(', U'[', U'{', U'"',
                                                                U'\u201C', U'\u00AB', U'\u00BF', U'\u00A1'};
constexpr std::initializer_list<char32_t> closingPunctuation = {U'.', U',', U'!',      U'?', U';',      U':',     U'\u2026',
                                                                U')', U']', U'}', U'"', U'\u201D', U'\u00BB'};

bool isOpening(const std::string& c) { return isOneOf(c, openingPunctuation); }
bool isClosing(const std::string& c) { return isOneOf(c, closingPunctuation); }

// Takes the half-open range from..to without a bounds check, so callers must keep to within
// parts.size(). An empty range gives an empty string, which the punctuation transfer relies on.
std::string joined(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) out += parts[i];
  return out;
}

// Entries are lowercase and the lookup is exact, so callers have to pass text that is already
// lowercase.
const std::unordered_set<std::string>& spanStopwords() {
  static const std::unordered_set<std::string> words = {
      "a",     "an",   "the",  "some",   "any",   "no",    "every", "each",  "all",  "and",   "or",    "but",
      "so",    "if",   "then", "than",   "as",    "in",    "on",    "at",    "to",   "for",   "of",    "with",
      "by",    "from", "up",   "down",   "out",   "about", "into",  "over",  "after", "before", "between", "under",
      "is",    "are",  "was",  "were",   "be",    "been",  "being", "am",    "have", "has",   "had",   "do",
      "does",  "did",  "will", "would",  "can",   "could", "i",     "you",   "he",   "she",   "it",    "we",
      "they",  "me",   "him",  "her",    "us",    "them",  "my",    "your",  "his",  "its",   "our",   "their",
      "this",  "that", "these", "those", "who",   "what",  "which", "where", "when", "how",   "why"};
  return words;
}

// Starts from a copy of the span list, so each span stopword is also a single-word stopword. A
// word added above therefore tightens both gates, while one added here affects only the
// single-word test.
const std::unordered_set<std::string>& singleWordStopwords() {
  static const std::unordered_set<std::string> words = [] {
    std::unordered_set<std::string> all = spanStopwords();
    for (const char* w : {"go",    "goes", "went", "come",  "comes",   "came", "get",  "got",  "take", "took",
                          "make",  "made", "say",  "said",  "see",     "saw",  "know", "knew", "think", "thought",
                          "just",  "also", "only", "even",  "still",   "now",  "here", "there", "very", "well",
                          "back",  "way",  "own",  "new",   "old",     "good", "great", "first", "last"}) {
      all.insert(w);
    }
    return all;
  }();
  return words;
}

bool endsWith(std::string_view text, std::string_view end) { return text.ends_with(end); }

}  // namespace

bool VocabularyRescorer::isSpanStopword(std::string_view word) { return spanStopwords().count(std::string(word)) > 0; }
bool VocabularyRescorer::isSingleWordStopword(std::string_view word) {
  return singleWordStopwords().count(std::string(word)) > 0;
}

// Turns the curly apostrophe into the ASCII one so the byte tests for 's and s' catch both
// spellings. Three bytes become one, so offsets into the result do not fit the input.
std::string VocabularyRescorer::folded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t start = position;
    const char32_t c = unicode::decodeNext(text, position);
    if (c == U'\u2019') {
      out.push_back('\'');
    } else {
      out.append(text.substr(start, position - start));
    }
  }
  return out;
}

std::string VocabularyRescorer::foldedNormalized(std::string_view text) { return normalizeForMatching(folded(text)); }

// Judges a cluster by its first code point but copies the whole cluster, which keeps combining
// accents on their letter. For example, "o'neil-2" becomes "oneil2".
std::string VocabularyRescorer::alphanumericSkeleton(std::string_view text) {
  std::string out;
  for (const auto& c : characters(text)) {
    std::size_t position = 0;
    const char32_t first = unicode::decodeNext(c, position);
    if (unicode::isLetter(first) || unicode::isNumber(first)) out += c;
  }
  return out;
}

// Each end is checked against its own list, so "(hello)," gives "hello" but a comma at the front
// stays. A word made only of closing marks comes back empty.
std::string VocabularyRescorer::trimEdgePunctuation(std::string_view word) {
  const auto chars = characters(word);
  std::size_t begin = 0;
  std::size_t end = chars.size();
  while (begin < end && isOpening(chars[begin])) ++begin;
  while (end > begin && isClosing(chars[end - 1])) --end;
  return joined(chars, begin, end);
}

// Trims each space-separated piece by itself. Pieces that are empty or trimmed to nothing are
// dropped, so the result has single spaces: "(New  York)," becomes "New York".
std::string VocabularyRescorer::stripEdgePunctuation(std::string_view phrase) {
  std::string out;
  std::size_t start = 0;
  while (start <= phrase.size()) {
    const std::size_t space = phrase.find(' ', start);
    const std::size_t end = space == std::string_view::npos ? phrase.size() : space;
    if (end > start) {
      const std::string piece = trimEdgePunctuation(phrase.substr(start, end - start));
      if (!piece.empty()) {
        if (!out.empty()) out.push_back(' ');
        out += piece;
      }
    }
    start = end + 1;
  }
  return out;
}

// Works in one direction: a may carry the possessive, b must be the plain form. "anna's" matches
// "anna" and "james'" matches "james", but swapping the arguments makes both fail. Both sides
// should be folded first, since only the ASCII apostrophe is tested.
bool VocabularyRescorer::matchesIgnoringPossessive(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (endsWith(a, "'s") && !endsWith(b, "'s") && a.substr(0, a.size() - 2) == b) return true;
  if (endsWith(a, "s'") && endsWith(b, "s") && a.substr(0, a.size() - 1) == b) return true;
  return false;
}

// Blank entries are skipped without leaving a double space. An index outside texts throws, because
// of at().
std::string VocabularyRescorer::joinedPhrase(const std::vector<std::string>& texts, std::span<const int> indices) {
  std::string out;
  for (const int index : indices) {
    const std::string& text = texts.at(static_cast<std::size_t>(index));
    if (text.empty()) continue;
    if (!out.empty()) out.push_back(' ');
    out += text;
  }
  return out;
}

// Returns the term, with the possessive ending of the recognised phrase added when that ending
// seems to belong to the name and not to its spelling. Every doubtful case falls back to the bare
// term.
std::string VocabularyRescorer::carryPossessive(const std::string& term, std::string_view recognisedPhrase) {
  // 1. Punctuation off both ends, apostrophes kept.
  const auto chars = characters(recognisedPhrase);
  const auto isTrimmable = [](const std::string& c) {
    std::size_t position = 0;
    const char32_t first = unicode::decodeNext(c, position);
    return unicode::isPunctuation(first) && first != U'\'' && first != U'\u2019';
  };
  std::size_t begin = 0;
  std::size_t end = chars.size();
  while (begin < end && isTrimmable(chars[begin])) ++begin;
  while (end > begin && isTrimmable(chars[end - 1])) --end;
  const std::string trimmed = joined(chars, begin, end);
  const std::size_t trimmedLength = end - begin;

  const std::string lowered = unicode::toLower(folded(trimmed));
  // Number of characters to cut from the end to get the base: two for 's, but only one for s',
  // where the s stays as part of the word.
  std::size_t ending = 0;
  if (endsWith(lowered, "'s")) {
    ending = 2;
  } else if (endsWith(lowered, "s'")) {
    ending = 1;
  } else {
    return term;
  }
  // Below three characters there is no base left in front of the ending.
  if (trimmedLength < 3) return term;
  const std::string t = foldedNormalized(term);
  if (endsWith(t, "'s") || endsWith(t, "'")) return term;
  const std::string base = foldedNormalized(joined(chars, begin, end - ending));

  const std::size_t firstSpace = base.find(' ');
  // With several words, the ending is kept only if the whole phrase is strictly closer to the term
  // than the phrase without its first word. For "the anna's" and the term "anna", the tail alone
  // fits better, so the term stays bare.
  if (firstSpace != std::string::npos) {
    const std::string tail = base.substr(firstSpace + 1);
    const std::string termSkeleton = alphanumericSkeleton(t);
    const float whole = stringSimilarity(alphanumericSkeleton(base), termSkeleton);
    const float tailOnly = stringSimilarity(alphanumericSkeleton(tail), termSkeleton);
    if (!(whole > tailOnly)) return term;
  }
  if (ending == 2) {
    // The heard 's may really be the final s of the term. For "alexi's" and "alexis", the base
    // "alexi" is one edit from the full term and none from the term without its s, so nothing is
    // added and "alexis's" is avoided.
    if (endsWith(t, "s")) {
      const auto baseKeys = StringUtils::characterKeys(base);
      auto termKeys = StringUtils::characterKeys(t);
      const std::size_t withS = StringUtils::levenshteinDistance(baseKeys, termKeys);
      termKeys.pop_back();
      const std::size_t withoutS = StringUtils::levenshteinDistance(baseKeys, termKeys);
      if (withoutS < withS) return term;
    }
    // Copies the ending from the phrase itself, not the folded text, so a curly apostrophe or a
    // capital S survives.
    return term + joined(chars, end - 2, end);
  }
  if (endsWith(t, "s")) return term + "'";
  return term;
}

// Carries closing marks from the last replaced word and opening marks from the first over to the
// replacement. If either of those words consists only of such marks, the replacement is returned
// unchanged.
std::string VocabularyRescorer::transferEdgePunctuation(const std::string& replacement,
                                                        const std::vector<std::string>& replacedTexts) {
  std::vector<std::string> kept;
  for (const auto& text : replacedTexts) {
    if (!text.empty()) kept.push_back(text);
  }
  if (kept.empty() || replacement.empty()) return replacement;
  const auto last = characters(kept.back());
  const auto first = characters(kept.front());
  std::size_t trailingStart = last.size();
  while (trailingStart > 0 && isClosing(last[trailingStart - 1])) --trailingStart;
  std::size_t leadingEnd = 0;
  while (leadingEnd < first.size() && isOpening(first[leadingEnd])) ++leadingEnd;
  if (trailingStart == 0 || leadingEnd == first.size()) return replacement;
  const std::vector<std::string> trailing(last.begin() + static_cast<std::ptrdiff_t>(trailingStart), last.end());
  const std::vector<std::string> leading(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(leadingEnd));

  std::string out = replacement;
  // Finds the longest leading part of the marks that the replacement already ends with and adds
  // only the rest. With "Acme Inc." and the marks ".,", the full stop matches and just the comma
  // is added. At w = 0 the empty string matches, so the marks are never lost.
  for (std::size_t w = trailing.size() + 1; w-- > 0;) {
    if (endsWith(out, joined(trailing, 0, w))) {
      out += joined(trailing, w, trailing.size());
      break;
    }
  }
  // Mirror image for the front: the longest trailing part of the opening marks already present is
  // not repeated.
  for (std::size_t c = leading.size() + 1; c-- > 0;) {
    if (std::string_view(out).starts_with(joined(leading, leading.size() - c, leading.size()))) {
      out = joined(leading, 0, leading.size() - c) + out;
      break;
    }
  }
  return out;
}

// The returned pointer refers to storage inside this object and must not outlive it; null means
// the text does not occur.
const std::vector<std::pair<int, int>>* VocabularyRescorer::ExactOccurrences::find(std::string_view text) const {
  const auto found = occurrencesByText.find(std::string(text));
  return found == occurrencesByText.end() ? nullptr : &found->second;
}

// Groups terms by word count, then slides a window of each size over the normalized words. Ranges
// are half-open word indices: with the term "new york", the words "the", "new", "york's" give {1,
// 3}.
VocabularyRescorer::ExactOccurrences VocabularyRescorer::findExactTermOccurrences(
    const std::vector<WordTiming>& words, const std::vector<CustomVocabularyTerm>& terms) {
  std::map<int, std::unordered_set<std::string>> textsByCount;
  for (const auto& term : terms) {
    const std::string t = foldedNormalized(term.text());
    int n = 0;
    std::size_t start = 0;
    while (start < t.size()) {
      const std::size_t space = t.find(' ', start);
      const std::size_t end = space == std::string::npos ? t.size() : space;
      if (end > start) ++n;
      start = end + 1;
    }
    if (n >= 1 && n <= static_cast<int>(words.size())) textsByCount[n].insert(t);
  }
  std::vector<std::string> q;
  q.reserve(words.size());
  for (const auto& word : words) q.push_back(foldedNormalized(word.word));

  ExactOccurrences result;
  std::set<std::pair<int, int>> protectedSet;
  for (const auto& [n, texts] : textsByCount) {
    for (int k = 0; k + n <= static_cast<int>(words.size()); ++k) {
      std::string phrase;
      for (int i = k; i < k + n; ++i) {
        if (q[static_cast<std::size_t>(i)].empty()) continue;
        if (!phrase.empty()) phrase.push_back(' ');
        phrase += q[static_cast<std::size_t>(i)];
      }
      // The possessive-free form is looked up too, so a term already written with an ending is
      // protected as well.
      std::vector<std::string> forms = {phrase};
      if (endsWith(phrase, "'s") && phrase.size() > 2) {
        forms.push_back(phrase.substr(0, phrase.size() - 2));
      } else if (endsWith(phrase, "s'") && phrase.size() >= 3) {
        forms.push_back(phrase.substr(0, phrase.size() - 1));
      }
      for (const auto& form : forms) {
        if (!texts.count(form)) continue;
        protectedSet.insert({k, k + n});
        result.occurrencesByText[form].push_back({k, k + n});
      }
    }
  }
  result.protectedRanges.assign(protectedSet.begin(), protectedSet.end());
  return result;
}

// Decides whether a candidate may overwrite words that already spell a term exactly. It may do so
// only if it covers the whole occurrence and its replacement still contains that text in the
// matching position.
bool VocabularyRescorer::respectsExactOccurrences(const CTCMatchCandidate& candidate,
                                                  const std::vector<std::pair<int, int>>& protectedRanges,
                                                  const std::vector<WordTiming>& words) {
  if (candidate.spanIndices.empty()) return false;
  const int spanStart = candidate.spanIndices.front();
  const int spanEnd = candidate.spanIndices.back() + 1;
  const std::string r =
      alphanumericSkeleton(foldedNormalized(carryPossessive(candidate.vocabTerm, candidate.originalPhrase)));
  if (protectedRanges.empty()) return true;
  for (const auto& [s, e] : protectedRanges) {
    if (!(s < e && spanStart < spanEnd && s < spanEnd && spanStart < e)) continue;
    if (s < spanStart || e > spanEnd) return false;
    std::string concatenated;
    for (int i = s; i < e; ++i) concatenated += words.at(static_cast<std::size_t>(i)).word;
    const std::string p = alphanumericSkeleton(foldedNormalized(concatenated));
    if (p.empty()) continue;
    if (r.empty()) return false;
    bool satisfied = false;
    for (std::size_t at = r.find(p); at != std::string::npos; at = r.find(p, at + 1)) {
      const bool atStart = at == 0;
      const bool atEnd = at + p.size() == r.size();
      // The text must touch the start or end of the replacement exactly when the occurrence
      // touches that edge of the span. If "york" ends the span "knew york", then "newyork" passes
      // because "york" also ends it, but "yorknew" fails. Later hits are tried when the first does
      // not fit.
      if (atStart == (s == spanStart) && atEnd == (e == spanEnd)) {
        satisfied = true;
        break;
      }
    }
    if (!satisfied) return false;
  }
  return true;
}

float VocabularyRescorer::applyLengthRatioGate(std::string_view normalizedWord, std::string_view termText,
                                               float similarity, float threshold) const {
  return applyLengthRatioGate(normalizedWord, characters(normalizedWord).size(), characters(termText).size(),
                              similarity, threshold);
}

// Can only raise the threshold, and only for words of at most four characters that are short
// relative to the term. A term length of zero gives infinity or NaN, which does not pass the ratio
// test and leaves the threshold as it was.
float VocabularyRescorer::applyLengthRatioGate(std::string_view normalizedWord, std::size_t wordCharacters,
                                               std::size_t termCharacters, float similarity, float threshold) const {
  const auto wordLength = static_cast<float>(wordCharacters);
  const float ratio = wordLength / static_cast<float>(termCharacters);
  if (ratio < ContextBiasingConstants::lengthRatioThreshold && wordLength <= 4) {
    const float raised = std::max(threshold, ContextBiasingConstants::shortWordMinSimilarity);
    // Similarity affects only the log: the message appears when the word would have passed the
    // original threshold.
    if (similarity >= threshold) {
      debug("    [LENGTH] '" + std::string(normalizedWord) + "' too short (ratio=" + diarization::fixedText(ratio, 2) +
            "), raising threshold to " + diarization::fixedText(raised, 2));
    }
    return raised;
  }
  return threshold;
}

// Orders by similarity in steps of 0.05, then by shorter span, then by exact similarity. 0.91 and
// 0.88 both round to step 18, so the shorter span wins there. Fixed steps keep the order
// transitive, which the sort needs and a "within 0.05" test would not give.
bool VocabularyRescorer::pendingReplacementPrecedes(const PendingReplacement& a, const PendingReplacement& b) {
  // NaN similarities sort after every number.
  const auto bucket = [](float similarity) -> long {
    if (std::isnan(similarity)) return std::numeric_limits<long>::min();
    const double scaled = static_cast<double>(similarity) / 0.05;
    // Huge and infinite values are caught before lround, which has no defined result for them. The
    // lowest value is kept for NaN, so negative infinity lands one above it.
    if (scaled > 1e15) return std::numeric_limits<long>::max();
    if (scaled < -1e15) return std::numeric_limits<long>::min() + 1;
    return std::lround(scaled);
  };
  const long ba = bucket(a.similarity);
  const long bb = bucket(b.similarity);
  if (ba != bb) return ba > bb;
  if (a.candidate.spanLength != b.candidate.spanLength) return a.candidate.spanLength < b.candidate.spanLength;
  return platform::compareNanLast(-static_cast<double>(a.similarity), -static_cast<double>(b.similarity)) < 0 &&
         !std::isnan(a.similarity);
}

// Splitting by byte cannot cut a UTF-8 character, since bytes of multi-byte characters never equal
// a space or hyphen. Repeated separators give no empty parts.
std::vector<std::string> VocabularyRescorer::splitWordParts(std::string_view text) {
  std::vector<std::string> parts;
  std::string current;
  for (const char c : text) {
    if (c == ' ' || c == '-') {
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

}  // namespace dezerezizi
