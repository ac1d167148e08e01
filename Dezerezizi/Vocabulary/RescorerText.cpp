// Text forms of the rescorer: normalisation, similarity, term forms, word
// timings from tokens, capitalisation and the alignment of words onto the
// text they came from.
#include <algorithm>
#include <functional>
#include <unordered_set>

#include "Dezerezizi/ASR/ASRResult.h"
#include "Dezerezizi/Foundation/StringUtils.h"
#include "Dezerezizi/Vocabulary/VocabularyRescorer.h"
#include "Dezerezizi/Vocabulary/WordMarker.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace unicode = platform::unicode;

namespace {

// Gives 0 for empty text, which is neither a letter nor a number, so isLetterOrNumber is false for
// an empty string.
char32_t firstScalar(std::string_view text) {
  std::size_t position = 0;
  return text.empty() ? 0 : unicode::decodeNext(text, position);
}

std::vector<char32_t> scalarsOf(std::string_view text) {
  std::vector<char32_t> scalars;
  std::size_t position = 0;
  while (position < text.size()) scalars.push_back(unicode::decodeNext(text, position));
  return scalars;
}

// Judges a character by its first scalar alone: an "e" followed by a combining accent counts as a
// letter through its base.
bool isLetterOrNumber(std::string_view character) {
  const char32_t c = firstScalar(character);
  return unicode::isLetter(c) || unicode::isNumber(c);
}

// Matches only a character made of a single scalar, so a quote carrying a combining mark is not
// treated as a quote.
bool inSet(std::string_view character, std::initializer_list<char32_t> set) {
  const auto scalars = scalarsOf(character);
  return scalars.size() == 1 && std::find(set.begin(), set.end(), scalars[0]) != set.end();
}

// The straight quote has no direction, so it stands in both this list and the closing one.
constexpr std::initializer_list<char32_t> openingQuoteCharacters = {U'"', U'\u201C', U'\u00AB',
                                                                    U'\u2039', U'\u300C', U'\u300E'};
constexpr std::initializer_list<char32_t> closingQuoteCharacters = {U'"', U'\u201D', U'\u00BB',
                                                                    U'\u203A', U'\u300D', U'\u300F'};
// '!' and '?' are not listed: a word that ends in one is not trimmed, then fails isWordCharacter
// and gets no range from alignWordsToText.
constexpr std::initializer_list<char32_t> trailingPunctuationCharacters = {U'.', U',', U';', U'\u2026',
                                                                           U'\u3002', U'\u3001', U'\uFF1B'};
// The full stop is here and among the trailing punctuation. Trailing ones are trimmed before this
// list is consulted, so in practice it lets a word such as ".5" keep its leading point.
constexpr std::initializer_list<char32_t> wordSymbolCharacters = {U'#', U'.', U'@', U'%', U'&', U'*', U'/',
                                                                  U'\\', U'_', U'-', U'`', U'\'', U'\u2019', U'^'};

// Decides whether a trimmed word may begin or end with this character. Beyond letters, numbers and
// the listed symbols it accepts math and currency symbols, with or without combining marks. Marks
// alone are not enough, because `symbol` then stays false.
bool isWordCharacter(std::string_view character) {
  if (character.empty()) return false;
  if (isLetterOrNumber(character) || inSet(character, wordSymbolCharacters)) return true;
  bool symbol = false;
  for (const char32_t c : scalarsOf(character)) {
    if (unicode::isMathSymbol(c) || unicode::isCurrencySymbol(c)) {
      symbol = true;
    } else if (!unicode::isMark(c)) {
      return false;
    }
  }
  return symbol;
}

// Both tests are needed: a digit is unchanged by lower-casing and fails the first, and a titlecase
// digraph changes when upper-cased and fails the second.
bool isUppercaseCharacter(std::string_view character) {
  const std::string lowered = unicode::toLower(character);
  return lowered != character && unicode::toUpper(character) == character;
}

// The emitted word of a run of tokens, or nothing.
struct OpenWord {
  std::string text;
  // `first` and `last` are token indices, both inclusive; buildWordTimings adds one to `last` to
  // make a half-open range.
  std::size_t first = 0;
  std::size_t last = 0;
  double startTime = 0;
  double endTime = 0;
  // Stays empty until a token with a letter or digit arrives, so a word of pure punctuation has no
  // confidence.
  std::optional<float> minConfidence;
  bool gapPending = false;  // a skipped token since the last one of the word
  // Set once a piece is appended after a skipped token; the tokens from `first` to `last` are then
  // not all part of the word.
  bool broken = false;
};

// Strips tabs and Unicode space separators from both ends. Newlines are neither, so they stay.
std::string trimSpaces(const std::string& text) {
  const auto isSpace = [](char32_t c) { return c == U'\t' || unicode::isSpaceSeparator(c); };
  const auto scalars = scalarsOf(text);
  std::size_t begin = 0;
  std::size_t end = scalars.size();
  while (begin < end && isSpace(scalars[begin])) ++begin;
  while (end > begin && isSpace(scalars[end - 1])) --end;
  std::string out;
  for (std::size_t i = begin; i < end; ++i) unicode::appendUtf8(out, scalars[i]);
  return out;
}

}  // namespace

// The keys are taken from the lowered text, which makes comparisons of two forms ignore case.
VocabularyRescorer::ComparableText VocabularyRescorer::ComparableText::of(std::string_view text) {
  ComparableText form;
  form.text = unicode::toLower(text);
  form.characters = StringUtils::characterKeys(form.text);
  return form;
}

// Aliases are folded in order, the multiplication binding before the XOR, so the same aliases in
// another order generally hash differently.
std::size_t VocabularyRescorer::TermFormKeyHash::operator()(const TermFormKey& key) const noexcept {
  std::size_t hash = std::hash<std::string>()(key.text);
  for (const auto& alias : key.aliases) hash = hash * 1000003u ^ std::hash<std::string>()(alias);
  return hash ^ key.aliases.size();
}

bool VocabularyRescorer::containsAlphanumeric(std::string_view text) {
  std::size_t position = 0;
  while (position < text.size()) {
    if (unicode::isAlphanumeric(unicode::decodeNext(text, position))) return true;
  }
  return false;
}

// Keeps letters, digits, straight apostrophes and hyphens. Other characters vanish without leaving
// a space: "A.B, c" becomes "ab c", and "it's" written with a curly apostrophe becomes "its".
std::string VocabularyRescorer::normalizeForMatching(std::string_view text) {
  const std::string lowered = unicode::toLower(text);
  std::string out;
  bool lastWasSpace = false;
  std::size_t position = 0;
  while (position < lowered.size()) {
    const char32_t c = unicode::decodeNext(lowered, position);
    if (unicode::isAlphanumeric(c) || c == U'\'' || c == U'-') {
      unicode::appendUtf8(out, c);
      lastWasSpace = false;
    } else if (c == U'\t' || c == U'\n' || c == U' ') {
      // Skips leading spaces and collapses runs. A dropped character does not clear
      // `lastWasSpace`, so "a , b" gives "a b" with one space.
      if (!out.empty() && !lastWasSpace) {
        out.push_back(' ');
        lastWasSpace = true;
      }
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// One minus the edit distance over the longer length, from 0 to 1. "kitten" and "sitting" differ
// by 3 edits in 7 characters, which gives about 0.57. Two empty forms count as identical, which
// also avoids dividing by zero.
float VocabularyRescorer::stringSimilarity(const ComparableText& a, const ComparableText& b) {
  const std::size_t longer = std::max(a.characters.size(), b.characters.size());
  if (longer == 0) return 1.0f;
  const std::size_t distance = StringUtils::levenshteinDistance(std::span<const std::uint64_t>(a.characters),
                                                                std::span<const std::uint64_t>(b.characters));
  return 1.0f - static_cast<float>(distance) / static_cast<float>(longer);
}

// Rebuilds both forms on each call; code that compares one text many times should keep its
// ComparableText and use the other overload.
float VocabularyRescorer::stringSimilarity(std::string_view a, std::string_view b) {
  return stringSimilarity(ComparableText::of(a), ComparableText::of(b));
}

// True when an element is close to either text. One edit in eleven characters gives 0.909 and
// passes; one in nine gives 0.889 and fails. Texts are lower-cased but not normalised, so
// punctuation counts as a difference.
bool VocabularyRescorer::hasCloseMatch(const std::vector<std::string>& list, std::string_view a, std::string_view b) {
  const ComparableText ca = ComparableText::of(a);
  const ComparableText cb = ComparableText::of(b);
  for (const auto& element : list) {
    const ComparableText ce = ComparableText::of(element);
    if (stringSimilarity(ce, ca) >= 0.9f || stringSimilarity(ce, cb) >= 0.9f) return true;
  }
  return false;
}

// Yields the distinct normalised spellings, the term's own text first. That order matters: an
// alias that normalises to the same string is dropped, and the surviving form carries no matched
// alias. The result is empty when no spelling leaves anything after normalisation.
std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::buildNormalizedForms(
    std::string_view text, const std::vector<std::string>& aliases) {
  std::vector<NormalizedForm> forms;
  std::unordered_set<std::string> seen;
  const auto add = [&](std::string_view spelling, std::optional<std::string> alias) {
    std::string n = normalizeForMatching(spelling);
    if (n.empty() || !seen.insert(n).second) return;
    NormalizedForm form;
    // Counts the pieces between spaces, so "new york" gives 2.
    form.wordCount = 0;
    std::size_t start = 0;
    while (start < n.size()) {
      const std::size_t space = n.find(' ', start);
      const std::size_t end = space == std::string::npos ? n.size() : space;
      if (end > start) ++form.wordCount;
      start = end + 1;
    }
    // Must come before `n` is moved away on the next statement.
    form.comparable = ComparableText::of(n);
    form.normalized = std::move(n);
    form.matchedAlias = std::move(alias);
    forms.push_back(std::move(form));
  };
  add(text, std::nullopt);
  for (const auto& alias : aliases) add(alias, alias);
  return forms;
}

namespace {
// Gathers the aliases of the terms that share this text, ignoring case. The term's own come last,
// so a term absent from `terms` still has them; repeats do no harm because buildNormalizedForms
// drops them.
std::vector<std::string> pooledAliases(const CustomVocabularyTerm& term, const std::vector<CustomVocabularyTerm>& terms) {
  std::vector<std::string> aliases;
  for (const auto& other : terms) {
    if (other.textLowercased() != term.textLowercased() || !other.aliases()) continue;
    aliases.insert(aliases.end(), other.aliases()->begin(), other.aliases()->end());
  }
  if (term.aliases()) aliases.insert(aliases.end(), term.aliases()->begin(), term.aliases()->end());
  return aliases;
}
}  // namespace

// Works in two passes, because the pool must be complete before forms are built: with "Foo" (alias
// "fu") and "foo" (alias "phoo"), both terms match through both aliases.
VocabularyRescorer::TermFormCache VocabularyRescorer::buildNormalizedTermForms(
    const std::vector<CustomVocabularyTerm>& terms) {
  std::unordered_map<std::string, std::vector<std::string>> pool;
  for (const auto& term : terms) {
    auto& entry = pool[term.textLowercased()];
    if (term.aliases()) entry.insert(entry.end(), term.aliases()->begin(), term.aliases()->end());
  }
  TermFormCache cache;
  for (const auto& term : terms) {
    std::vector<std::string> aliases = pool[term.textLowercased()];
    if (term.aliases()) aliases.insert(aliases.end(), term.aliases()->begin(), term.aliases()->end());
    // The key holds the exact text and the term's own aliases, not the pooled ones.
    // normalizedForms builds its key the same way, and the two must change together or lookups
    // miss.
    TermFormKey key{term.text(), term.aliases().value_or(std::vector<std::string>{})};
    cache[std::move(key)] = buildNormalizedForms(term.text(), aliases);
  }
  return cache;
}

// On a cache miss the forms are computed afresh with the same pooling rule and alias order, so the
// result is the same but slower. No aliases and an empty alias list give the same key.
std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::normalizedForms(
    const CustomVocabularyTerm& term, const TermFormCache& cache, const std::vector<CustomVocabularyTerm>& terms) {
  const TermFormKey key{term.text(), term.aliases().value_or(std::vector<std::string>{})};
  if (const auto found = cache.find(key); found != cache.end()) return found->second;
  return buildNormalizedForms(term.text(), pooledAliases(term, terms));
}

std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::normalizedForms(
    const CustomVocabularyTerm& term) const {
  return normalizedForms(term, normalizedTermForms, vocabulary.terms);
}

// Joins pieces into words: a word-start piece closes the open word and opens the next, and other
// pieces extend it. A start piece "he", then "llo", then a start piece "world" give "hello" with
// tokens [0, 2) and "world" with [2, 3).
std::vector<VocabularyRescorer::WordTiming> VocabularyRescorer::buildWordTimings(
    const std::vector<TokenTiming>& tokens) {
  std::vector<WordTiming> words;
  std::optional<OpenWord> current;
  const auto close = [&] {
    if (!current) return;
    std::string text = trimSpaces(current->text);
    if (!text.empty()) {
      WordTiming word;
      word.word = std::move(text);
      word.startTime = current->startTime;
      word.endTime = current->endTime;
      // A broken word keeps its times but gets no token range, since a contiguous range would also
      // take in the skipped token.
      if (!current->broken) {
        word.tokenRange = Range{static_cast<std::int64_t>(current->first), static_cast<std::int64_t>(current->last) + 1};
      }
      word.minConfidence = current->minConfidence;
      words.push_back(std::move(word));
    }
    current.reset();
  };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const TokenTiming& token = tokens[i];
    // Blanks do not end a word. They only note a gap, which matters if another piece of the same
    // word follows; blanks after its last piece leave the word whole.
    if (token.token.empty() || token.token == "<blank>" || token.token == "<pad>") {
      if (current) current->gapPending = true;
      continue;
    }
    // A bare marker leaves the open text empty. The next piece then starts afresh, so the word's
    // start time and range come from its first real piece, and close() discards the empty one.
    if (!current || current->text.empty() || isWordStartPiece(token.token)) {
      close();
      current = OpenWord{};
      current->text = strippingWordStartMarker(token.token);
      current->first = i;
      current->startTime = token.startTime;
    } else {
      current->text += token.token;
      // Must be read before `gapPending` is cleared below.
      if (current->gapPending) current->broken = true;
    }
    current->gapPending = false;
    current->last = i;
    current->endTime = token.endTime;
    // Punctuation pieces are left out, so an uncertain comma does not lower the word's confidence.
    if (containsAlphanumeric(token.token)) {
      current->minConfidence =
          current->minConfidence ? std::min(*current->minConfidence, token.confidence) : token.confidence;
    }
  }
  // No start piece follows the last word, so it has to be closed here.
  close();
  return words;
}

// Raises only the first character and never lowers one: "Paris" with "london" gives "London",
// while "paris" with "London" keeps "London". Both strings are non-empty past the first check, so
// boundary 1 exists. The rest is cut at the replacement's own boundary, as upper-casing may change
// the byte length.
std::string VocabularyRescorer::matchingCapitalization(std::string_view original, const std::string& replacement) {
  if (original.empty() || replacement.empty()) return replacement;
  const auto originalBounds = unicode::graphemeClusterBoundaries(original);
  const auto replacementBounds = unicode::graphemeClusterBoundaries(replacement);
  const std::string_view first = original.substr(0, originalBounds[1]);
  const std::string_view head = std::string_view(replacement).substr(0, replacementBounds[1]);
  if (!isUppercaseCharacter(first) || !unicode::isLowercaseCharacter(head)) return replacement;
  return unicode::toUpper(head) + replacement.substr(replacementBounds[1]);
}

// Keeps the order and repeats of the indices. An index out of range throws std::out_of_range, and
// so does a negative one, which turns into a huge unsigned value.
std::vector<std::string> VocabularyRescorer::wordsAtIndices(const std::vector<int>& indices,
                                                            const std::vector<std::string>& words) {
  std::vector<std::string> out;
  out.reserve(indices.size());
  for (const int index : indices) out.push_back(words.at(static_cast<std::size_t>(index)));
  return out;
}

// Refuses offsets that would split a user-visible character: for a two-byte "é", the range 0 to 1
// gives nothing. Equal offsets on a boundary give an empty string.
std::optional<std::string> VocabularyRescorer::substringByUTF8Offsets(std::string_view text, std::int64_t lower,
                                                                     std::int64_t upper) {
  if (lower < 0 || lower > upper || upper > static_cast<std::int64_t>(text.size())) return std::nullopt;
  const auto bounds = unicode::graphemeClusterBoundaries(text);
  const auto onBoundary = [&](std::int64_t offset) {
    return std::binary_search(bounds.begin(), bounds.end(), static_cast<std::size_t>(offset));
  };
  if (!onBoundary(lower) || !onBoundary(upper)) return std::nullopt;
  return std::string(text.substr(static_cast<std::size_t>(lower), static_cast<std::size_t>(upper - lower)));
}

namespace {

// The search records, kept small: a long transcript has one frame per word.
constexpr std::uint32_t noPosition = UINT32_MAX;
// One level of the depth-first search: the attempt to place word `wordIndex` after the previous
// word, which ended at `cursor`. `next` is the start to try next, or noPosition when none is left.
struct AlignFrame {
  std::uint32_t wordIndex = 0;
  std::uint32_t cursor = 0;  // a character index
  // The last start allowed, inclusive: the first letter or digit from the cursor on. A word may
  // skip spaces and punctuation but never a letter or digit.
  std::uint32_t limit = 0;
  std::uint32_t next = noPosition;
  std::uint32_t alignmentsAtEntry = 0;
};
std::uint64_t stateKey(std::uint32_t wordIndex, std::uint32_t cursor) {
  // Widened before the shift, as shifting a 32-bit value by 32 is undefined.
  return static_cast<std::uint64_t>(wordIndex) << 32 | cursor;
}

}  // namespace

// Finds the words in order in the text, by backtracking, and accepts the result only if exactly
// one placement exists; otherwise no word gets a range. In "a--" the words "a" and "-" fit in two
// ways, so both stay empty. Ranges are in bytes, with outer quotes and trailing punctuation
// trimmed.
std::vector<std::optional<VocabularyRescorer::Range>> VocabularyRescorer::alignWordsToText(
    std::string_view text, const std::vector<std::string>& words) {
  if (words.empty()) return {};
  std::vector<std::optional<Range>> none(words.size());
  for (const auto& word : words) {
    // An empty word would fit at any position, so it rules out an alignment.
    if (word.empty()) return none;
  }
  // Offsets and indices are held in 32 bits with the top value reserved, so larger inputs are
  // refused before the casts below.
  if (text.size() >= noPosition || words.size() >= noPosition) return none;
  const auto bounds = unicode::graphemeClusterBoundaries(text);
  const auto end = static_cast<std::uint32_t>(bounds.size() - 1);  // characters in the text
  // The character starting at each byte offset, if one does: a table, since a
  // binary search per candidate grew with the text and missed the cache.
  std::vector<std::uint32_t> characterOfByte(text.size() + 1, noPosition);
  for (std::uint32_t i = 0; i <= end; ++i) characterOfByte[bounds[i]] = i;
  const auto characterAt = [&](std::size_t byte) -> std::uint32_t {
    return byte < characterOfByte.size() ? characterOfByte[byte] : noPosition;
  };
  // The first letter or digit at or after each character (end when none).
  std::vector<std::uint32_t> nextAlnum(end + 1, end);
  // Filled from the end backwards, since an entry may copy the one after it.
  for (std::uint32_t i = end; i-- > 0;) {
    nextAlnum[i] = isLetterOrNumber(text.substr(bounds[i], bounds[i + 1] - bounds[i])) ? i : nextAlnum[i + 1];
  }

  std::vector<AlignFrame> stack;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> path;  // byte ranges
  // States, as word and cursor, from which no alignment can be completed; skipping them avoids
  // repeating the same dead ends.
  std::unordered_set<std::uint64_t> failed;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> saved;
  std::uint32_t found = 0;
  stack.reserve(words.size() + 1);
  path.reserve(words.size());
  // The root frame has no `path` entry; the frames above it have one each, so `path` stays one
  // shorter than `stack`.
  stack.push_back({0, 0, nextAlnum[0], 0, 0});
  while (!stack.empty()) {
    AlignFrame& top = stack.back();
    if (top.wordIndex == words.size()) {
      // With the words used up, what remains must hold no letter or digit; leftover punctuation is
      // accepted.
      if (top.limit == end) {
        ++found;
        if (found == 1) {
          saved = path;
        } else {
          break;  // ambiguous
        }
      }
      stack.pop_back();
      path.pop_back();
      continue;
    }
    if (top.next == noPosition || top.next == end) {
      // Marked as failed only if nothing was found beneath it. A state that did succeed must stay
      // open, because reaching it by another path is a second alignment.
      if (found == top.alignmentsAtEntry) failed.insert(stateKey(top.wordIndex, top.cursor));
      stack.pop_back();
      if (!stack.empty()) path.pop_back();
      continue;
    }
    const std::uint32_t v = top.next;
    // Advanced before the match is tested, so the `continue` statements below move on to the next
    // start.
    top.next = v < top.limit ? v + 1 : noPosition;
    const std::string& word = words[top.wordIndex];
    const std::size_t byte = bounds[v];
    // An exact, case-sensitive byte comparison; near the end substr gives a shorter piece, which
    // cannot be equal.
    if (text.substr(byte, word.size()) != word) continue;
    const std::uint32_t u = characterAt(byte + word.size());
    if (u == noPosition) continue;  // ends inside a character
    const std::uint32_t nextWord = top.wordIndex + 1;
    if (failed.count(stateKey(nextWord, u))) continue;
    path.emplace_back(static_cast<std::uint32_t>(byte), static_cast<std::uint32_t>(byte + word.size()));
    stack.push_back({nextWord, u, nextAlnum[u], u, found});
  }
  if (found != 1) return none;

  std::vector<std::optional<Range>> result;
  result.reserve(words.size());
  for (const auto& [lo, hi] : saved) {
    std::size_t first = characterAt(lo);
    std::size_t last = characterAt(hi);  // one past
    const auto character = [&](std::size_t i) { return text.substr(bounds[i], bounds[i + 1] - bounds[i]); };
    while (first < last && inSet(character(first), openingQuoteCharacters)) ++first;
    // An empty entry is still added, to keep the result parallel to `words`.
    if (first == last) {
      result.emplace_back();
      continue;
    }
    // Closing quotes and punctuation may be mixed in any order: the word "Hello," in double
    // quotes, comma inside, is cut down to Hello.
    while (last > first && (inSet(character(last - 1), closingQuoteCharacters) ||
                            inSet(character(last - 1), trailingPunctuationCharacters))) {
      --last;
    }
    // Rejects words trimmed to nothing, such as "...", and those with other characters at an edge,
    // such as "(hello)".
    if (last == first || !isWordCharacter(character(first)) || !isWordCharacter(character(last - 1))) {
      result.emplace_back();
      continue;
    }
    result.push_back(Range{static_cast<std::int64_t>(bounds[first]), static_cast<std::int64_t>(bounds[last])});
  }
  return result;
}

}  // namespace dezerezizi
