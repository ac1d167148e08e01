/*
 * Cuts text into chunks that keep within a token limit and, together with the voice's cache
 * positions and the estimated frames, within the cache capacity. chunkText normalises the text and
 * returns it whole if it is small; otherwise it goes down from sentences to clauses to words, only
 * as far as needed, and then merges small neighbours. The size tests go through fits, which
 * measures a text as prepareChunkText would shape it, so a change to that preparation also moves
 * the chunk boundaries. Token counts are shared through a memo, since the same candidates come up
 * repeatedly.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/PocketTts/PocketTTSError.h"
#include "Dezerezizi/PocketTts/PocketTtsSynthesizer.h"
#include "Dezerezizi/TtsFrontEnd/UnigramTokenizer.h"
#include "platform/foundation/Text/Regex.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {

namespace uni = platform::unicode;
using Chars = std::vector<std::string>;

bool isIn(std::string_view c, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), c) != set.end();
}

bool isTerminator(std::string_view c) { return isIn(c, {".", "!", "?"}); }
bool isClosingMark(std::string_view c) { return isIn(c, {"\"", "'", ")", "]", "\u00BB", "\u201D", "\u2019"}); }
bool isFullStopMark(std::string_view c) { return isIn(c, {".", "!", "?", "\u2026"}); }
bool isSoftEndMark(std::string_view c) { return isIn(c, {",", ";", ":", "\u2014", "\u2013", "-"}); }
bool isDash(std::string_view c) { return isIn(c, {"\u2013", "-"}); }

char32_t firstScalar(std::string_view c) {
  std::size_t at = 0;
  return c.empty() ? U'\0' : uni::decodeNextLossy(c, at);
}
char32_t lastScalar(std::string_view c) {
  char32_t last = U'\0';
  std::size_t at = 0;
  while (at < c.size()) last = uni::decodeNextLossy(c, at);
  return last;
}
// A cluster is judged by its first scalar, so "e" followed by a combining accent is still a
// letter.
bool isLetterChar(std::string_view c) { return !c.empty() && uni::isAlphabetic(firstScalar(c)); }
// Only decimal digits count; "²" and "½" have other numeric types and fail.
bool isDigitChar(std::string_view c) {
  return !c.empty() && uni::numericType(firstScalar(c)) == uni::NumericType::decimal;
}
// The second test rules out characters without case: "7" equals its own upper case, but also its
// lower case.
bool isUpperChar(std::string_view c) { return uni::toUpper(c) == c && uni::toLower(c) != c; }

// U+0020 to U+007E only. In such a text every character is a grapheme
// cluster of its own and U+0020 is the only whitespace, by any of the sets
// used here, so the planner's many candidates skip ICU's slower paths.
bool isPrintableAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

Chars characters(std::string_view text) {
  if (!isPrintableAscii(text)) return uni::graphemeClusters(text);
  Chars chars;
  chars.reserve(text.size());
  for (const char c : text) chars.emplace_back(1, c);
  return chars;
}

// The characters as views into the text, or into `owned` where ICU made
// them (the clusters of ill-formed text are not its substrings).
std::vector<std::string_view> characterViews(std::string_view text, Chars& owned) {
  std::vector<std::string_view> views;
  if (isPrintableAscii(text)) {
    views.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) views.push_back(text.substr(i, 1));
    return views;
  }
  // The views point into `owned`, so the caller must keep it alive and unchanged while using them.
  owned = uni::graphemeClusters(text);
  views.assign(owned.begin(), owned.end());
  return views;
}

// Two printable ASCII characters always have a cluster boundary between them.
std::string firstCharacter(std::string_view text) {
  if (text.empty()) return {};
  if (isPrintableAscii(text.substr(0, 2))) return std::string(text.substr(0, 1));
  return uni::graphemeClusters(text).front();
}

// Under the root locale's full mapping only a-z change among printable ASCII.
std::string upperCased(std::string_view c) {
  if (!isPrintableAscii(c)) return uni::toUpper(c);
  std::string upper(c);
  for (char& ch : upper) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return upper;
}

// White_Space among ASCII is U+0009 to U+000D and U+0020.
bool isWhiteSpaceScalar(char32_t scalar) {
  if (scalar < 0x80) return scalar == U' ' || (scalar >= 0x09 && scalar <= 0x0D);
  return uni::isWhiteSpace(scalar);
}

// Normalisation of a printable ASCII text: the trim and the whitespace runs
// concern U+0020 alone, and no replaced mark can occur.
std::string collapsedSpaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pendingSpace = false;
  for (const char c : text) {
    if (c == ' ') {
      // A space is only remembered here and written before the next visible character. Leading
      // spaces find `out` empty and trailing ones are never written: "  a  b " gives "a b".
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    out += c;
  }
  return out;
}

// Joins the half-open range [from, to); the template serves both owned characters and views.
template <typename Character>
std::string joined(const std::vector<Character>& chars, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) out += chars[i];
  return out;
}

// Strips U+0020 alone, which is enough after normalisation. The result is a view into the argument
// and lives no longer than it.
std::string_view trimSpaces(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The number of pieces splitOnSpaces gives.
std::size_t spaceSeparatedCount(std::string_view text) {
  std::size_t count = 0;
  bool inWord = false;
  for (const char c : text) {
    if (c == ' ') {
      inWord = false;
    } else if (!inWord) {
      inWord = true;
      ++count;
    }
  }
  return count;
}

// Runs of spaces give no empty words. After the last word `at` becomes size + 1, which ends the
// loop.
std::vector<std::string> splitOnSpaces(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at <= text.size()) {
    const auto next = std::min(text.find(' ', at), text.size());
    if (next > at) words.emplace_back(text.substr(at, next - at));
    at = next + 1;
  }
  return words;
}

std::string joinWords(const std::vector<std::string>& words, std::size_t start, std::size_t end) {
  std::string out;
  for (std::size_t i = start; i < end; ++i) {
    if (i > start) out += ' ';
    out += words[i];
  }
  return out;
}

// The search resumes after the inserted text, so a replacement is not scanned again. `from` must
// not be empty, as it would then match at every position.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// Entries are lower case and lack only the final stop, because splitSentences lowers the word and
// removes that one stop before the lookup; inner stops stay, as in "e.g".
const std::vector<std::string>& defaultAbbreviations() {
  static const std::vector<std::string> list = {
      "dr",   "mr",   "mrs",  "ms",   "prof",   "sr",  "jr",  "st",  "vs",  "etc", "inc", "ltd", "co",
      "corp", "dept", "univ", "govt", "approx", "avg", "est", "gen", "gov", "hon", "sgt", "cpl", "pvt",
      "capt", "lt",   "col",  "maj",  "cmdr",   "adm", "rev", "sen", "rep", "e.g", "i.e"};
  return list;
}

const std::vector<std::string>& frenchAbbreviations() {
  static const std::vector<std::string> list = {
      "m",   "mm",  "mme",  "mmes", "mlle", "mlles", "mtre", "mtres", "dr",  "drs", "pr",   "prs", "me",
      "mes", "st",  "ste",  "sts",  "stes", "etc",   "cf",   "ibid",  "op",  "cit", "ndlr", "nb",  "p",
      "pp",  "vol", "chap", "tome", "fig",  "av",    "bd",   "bld",   "rte", "no",  "nos"};
  return list;
}

}  // namespace

// Limits the tokens per chunk to what the voice leaves free, keeping one position back. With
// capacity 200 and voice position 150 the room is 49, so a limit of 60 becomes 49; at voice
// position 199 the room is 0 and the call throws.
std::int64_t PocketTtsSynthesizer::effectiveMaxTokens(std::int64_t maxTokensPerChunk, std::int64_t voicePosition,
                                                      std::int64_t capacity) {
  if (maxTokensPerChunk < 1)
    throw PocketTTSError::processingFailed("PocketTTS maxTokensPerChunk must be greater than zero");
  if (voicePosition < 0) throw PocketTTSError::processingFailed("PocketTTS voice cache position cannot be negative");
  const std::int64_t room = capacity - voicePosition - 1;
  if (room >= 1) return std::min(room, maxTokensPerChunk);
  throw PocketTTSError::processingFailed("PocketTTS voice conditioning uses " + std::to_string(voicePosition) + " of " +
                                         std::to_string(capacity) +
                                         " cache positions, leaving too little room for generation");
}

// With a snapshot the furthest layer decides, since layers may differ in offset; cacheSeqLen
// serves only when there are no layers. Without a snapshot the prompt length plus one is used, or
// 0 when there is no prompt.
std::int64_t PocketTtsSynthesizer::voiceCachePosition(const PocketTtsVoiceData& voice) {
  if (voice.cacheSnapshot) {
    if (voice.cacheSnapshot->layers.empty()) return voice.cacheSnapshot->cacheSeqLen;
    std::int64_t largest = voice.cacheSnapshot->layers.front().offset;
    for (const auto& layer : voice.cacheSnapshot->layers) largest = std::max(largest, layer.offset);
    return largest;
  }
  return voice.promptLength > 0 ? voice.promptLength + 1 : 0;
}

std::int64_t PocketTtsSynthesizer::modelTokenCount(std::string_view text, const UnigramTokenizer& tokenizer) {
  if (text.empty()) return 0;
  return static_cast<std::int64_t>(tokenizer.encode(text).size());
}

// The memo is keyed by the text alone, so one memo must not be shared between tokenizers. Without
// a memo each call encodes afresh.
std::int64_t PocketTtsSynthesizer::modelTokenCount(std::string_view text, const PlannerParameters& parameters) {
  if (!parameters.tokenCounts) return modelTokenCount(text, parameters.tokenizer);
  auto& memo = *parameters.tokenCounts;
  std::string key(text);
  if (const auto found = memo.find(key); found != memo.end()) return found->second;
  const std::int64_t count = modelTokenCount(text, parameters.tokenizer);
  memo.emplace(std::move(key), count);
  return count;
}

// A rough length from the word count alone: 4 words give (2 + 2) * 12.5 = 50 frames, 5 words give
// 56.25, rounded up to 57. Even a text without words counts as 25.
std::int64_t PocketTtsSynthesizer::estimateFrames(std::string_view text) {
  std::int64_t words = 0;
  bool inWord = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const bool space = isWhiteSpaceScalar(uni::decodeNextLossy(text, at));
    if (!space && !inWord) ++words;
    inWord = !space;
  }
  const double frames = std::ceil((static_cast<double>(words) * 0.5 + 2.0) * 12.5);
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(frames));
}

// Tests the prepared text, because an added stop or the padding of short texts costs tokens too.
// Both limits must hold: with voice position 126, 40 tokens and 20 words, the second sum is 126 +
// 40 + 150 = 316 positions.
bool PocketTtsSynthesizer::fits(std::string_view text, bool isMidSentence, const PlannerParameters& parameters) {
  const auto prepared = prepareChunkText(text, isMidSentence, parameters.language).text;
  const auto tokens = modelTokenCount(prepared, parameters);
  return tokens <= parameters.maxTokens &&
         parameters.voiceCachePosition + tokens + estimateFrames(prepared) <= parameters.capacity;
}

std::string PocketTtsSynthesizer::normalizeChunkText(std::string_view text, PocketTtsLanguage language) {
  if (isPrintableAscii(text)) return collapsedSpaces(text);
  // Trim by scalars of the whitespace-and-newline set.
  std::size_t begin = text.size(), end = 0;
  // `begin` and `end` are byte offsets around the first and last visible scalars. For a text of
  // whitespace alone they keep their start values, `begin` stays above `end`, and the result is
  // empty.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t here = at;
    if (uni::isWhitespaceOrNewline(uni::decodeNextLossy(text, at))) continue;
    begin = std::min(begin, here);
    end = at;
  }
  std::string out = begin < end ? std::string(text.substr(begin, end - begin)) : std::string();

  out = replaceAll(std::move(out), "\u2018", "'");
  out = replaceAll(std::move(out), "\u2019", "'");
  out = replaceAll(std::move(out), "\u201C", "\"");
  out = replaceAll(std::move(out), "\u201D", "\"");
  // No-break spaces become plain ones before the whitespace runs are collapsed, so one standing
  // next to an ordinary space leaves a single space.
  if (language == PocketTtsLanguage::french24L) {
    out = replaceAll(std::move(out), "\u00AB", "\"");
    out = replaceAll(std::move(out), "\u00BB", "\"");
    out = replaceAll(std::move(out), "\u00A0", " ");
    out = replaceAll(std::move(out), "\u202F", " ");
  }
  static const platform::regex::Regex whitespaceRun("\\s+");
  std::string collapsed;
  // `copied` is the end of the previous run; the text between two runs is copied unchanged and
  // each run becomes one space.
  std::size_t copied = 0;
  for (const auto& match : whitespaceRun.allMatches(out)) {
    const auto range = match.range();
    collapsed.append(out, copied, range.start - copied);
    collapsed += ' ';
    copied = range.end;
  }
  collapsed.append(out, copied, std::string::npos);
  return collapsed;
}

// A mid-sentence chunk is only normalised, since a capital or a full stop would break the sentence
// it continues.
PocketTtsSynthesizer::PreparedChunk PocketTtsSynthesizer::prepareChunkText(std::string_view text, bool isMidSentence,
                                                                           PocketTtsLanguage language) {
  std::string out = normalizeChunkText(text, language);
  if (!isMidSentence) {
    if (!out.empty()) {
      const auto first = firstCharacter(out);
      // The rest is cut by the size of the original character, as its upper case may be longer:
      // "ß" becomes "SS".
      if (isLetterChar(first)) out = upperCased(first) + out.substr(first.size());
    }
    out = ensureTerminalPunctuation(out);
  }
  PreparedChunk prepared{std::move(out), 1};
  // Texts of up to four words, the empty text included, get eight leading spaces and three frames
  // after the end instead of one. The words are counted before the padding goes in.
  if (!isMidSentence && spaceSeparatedCount(prepared.text) <= 4) {
    prepared.text.insert(0, 8, ' ');
    prepared.framesAfterEos = 3;
  }
  return prepared;
}

// Looks for the last mark behind any closing quotes, brackets and spaces. A full stop mark there
// leaves the text alone, a soft mark such as a comma is replaced by ".", and anything else gets
// "." at the very end.
std::string PocketTtsSynthesizer::ensureTerminalPunctuation(std::string_view text) {
  Chars owned;
  const auto chars = characterViews(text, owned);
  std::size_t last = chars.size();
  while (last > 0 && (chars[last - 1] == " " || isClosingMark(chars[last - 1]))) --last;
  // Nothing but spaces and closing marks: there is no word to end, so no stop is added.
  if (last == 0) return std::string(text);
  const auto& mark = chars[last - 1];
  if (isFullStopMark(mark)) return std::string(text);
  if (isSoftEndMark(mark)) {
    // The whole run of soft marks goes, and the closing marks return after the new stop: `He said
    // "wait,"` becomes `He said "wait."`. A text of soft marks alone becomes empty.
    std::size_t kept = last;
    while (kept > 0 && (chars[kept - 1] == " " || isSoftEndMark(chars[kept - 1]))) --kept;
    if (kept == 0) return {};
    std::string out = joined(chars, 0, kept) + ".";
    for (std::size_t i = last; i < chars.size(); ++i)
      if (chars[i] != " ") out += chars[i];
    return out;
  }
  return std::string(text) + ".";
}

// Works through the text with one growing buffer; `continue` keeps the sentence open and flush
// closes it. Expects normalised text, as only U+0020 separates words here.
std::vector<std::string> PocketTtsSynthesizer::splitSentences(std::string_view text, PocketTtsLanguage language) {
  const auto chars = characters(text);
  const auto& abbreviations = language == PocketTtsLanguage::french24L ? frenchAbbreviations() : defaultAbbreviations();
  std::vector<std::string> sentences;
  std::string buffer;
  const auto flush = [&] {
    const auto trimmed = trimSpaces(buffer);
    if (!trimmed.empty()) sentences.emplace_back(trimmed);
    buffer.clear();
  };
  // Moves the caller's index forward, so a quote or bracket after the stop stays with the sentence
  // it closes and is not read twice.
  const auto absorbClosingMarks = [&](std::size_t& i) {
    while (i + 1 < chars.size() && isClosingMark(chars[i + 1])) buffer += chars[++i];
  };
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const auto& c = chars[i];
    buffer += c;
    if (!isTerminator(c)) continue;
    const bool atEnd = i + 1 == chars.size();
    // In a run such as "?!" or "..." only the last mark decides.
    if (!atEnd && isTerminator(chars[i + 1])) continue;
    if (c != ".") {
      if (atEnd) break;
      absorbClosingMarks(i);
      flush();
      continue;
    }
    // A stop is ambiguous, so the word before it is examined. "Dr." is in the list and "J." is a
    // single capital, so neither ends a sentence; as a result, a sentence that really ends in
    // "etc." runs on into the next.
    const auto trimmed = characters(trimSpaces(buffer));
    const std::string beforeStop = joined(trimmed, 0, trimmed.empty() ? 0 : trimmed.size() - 1);
    const auto words = splitOnSpaces(beforeStop);
    const std::string word = words.empty() ? std::string() : words.back();
    const auto lower = uni::toLower(word);
    if (std::find(abbreviations.begin(), abbreviations.end(), lower) != abbreviations.end()) continue;
    const auto wordChars = characters(word);
    if (wordChars.size() == 1 && isUpperChar(wordChars.front())) continue;
    if (atEnd) break;
    // A letter or digit directly after the stop means it is inside a token, as in "3.14" or the
    // first stop of "e.g.".
    if (isLetterChar(chars[i + 1]) || isDigitChar(chars[i + 1])) continue;
    absorbClosingMarks(i);
    flush();
  }
  flush();
  return sentences;
}

// Cuts after clause marks and before spaced opening brackets. Each clause records whether a space
// stood before it, so that joining can restore the spacing: "yes; no—maybe" gives "yes;", "no—"
// and "maybe", and only the second joins with a space.
std::vector<PocketTtsSynthesizer::Clause> PocketTtsSynthesizer::splitClauses(std::string_view text) {
  const auto chars = characters(text);
  std::vector<Clause> clauses;
  std::string buffer;
  std::vector<bool> brackets;
  bool pending = false;
  const auto flush = [&] {
    const auto trimmed = trimSpaces(buffer);
    if (!trimmed.empty()) {
      // The space may sit at the start of this buffer or have ended the previous one, hence the
      // two sources. `pending` must be updated after the push, as it then describes the gap before
      // the next clause.
      clauses.push_back({std::string(trimmed), pending || uni::isWhiteSpace(firstScalar(buffer))});
      pending = uni::isWhiteSpace(lastScalar(buffer));
    } else if (!buffer.empty()) {
      pending = true;
    }
    buffer.clear();
  };
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const auto& c = chars[i];
    const bool spaceBefore = i > 0 && chars[i - 1] == " ";
    const bool spaceAfter = i + 1 < chars.size() && chars[i + 1] == " ";
    if (c == "(" || c == "[") {
      // Each opening bracket remembers whether a space came before it, and its partner cuts only
      // if so. "f(x) is" therefore stays whole, while "go (now) please" is cut on both sides of
      // the bracket.
      brackets.push_back(spaceBefore);
      if (spaceBefore) flush();
    }
    buffer += c;
    if (isDash(c)) {
      // A dash needs a space on both sides, which keeps "well-known" and "3-4" together.
      if (spaceBefore && spaceAfter) flush();
    } else if (c == ")" || c == "]") {
      if (!brackets.empty()) {
        const bool opened = brackets.back();
        brackets.pop_back();
        if (opened && spaceAfter) flush();
      }
    } else if (c == "\u2026") {
      if (spaceAfter) flush();
    } else if (c == ";" || c == ":" || c == "\u2014") {
      flush();
    } else if (c == ",") {
      // Keeps the comma in "1,000" from splitting the number.
      const bool betweenDigits =
          i > 0 && i + 1 < chars.size() && isDigitChar(chars[i - 1]) && isDigitChar(chars[i + 1]);
      if (!betweenDigits) flush();
    }
  }
  flush();
  return clauses;
}

// A clause that ends in a number such as "3.50," is rejoined with the next one if the result fits.
// The test looks at the last merged text, so a chain of such clauses can grow into one.
std::vector<PocketTtsSynthesizer::Clause> PocketTtsSynthesizer::mergeDecimalClauses(
    std::vector<Clause> clauses, const PlannerParameters& parameters) {
  static const platform::regex::Regex decimalEnd("\\d[.,]\\d+\\W*$");
  std::vector<Clause> out;
  for (auto& clause : clauses) {
    if (!out.empty() && decimalEnd.firstMatch(out.back().text)) {
      auto candidate = out.back().text + (clause.joinsWithSpace ? " " : "") + clause.text;
      if (fits(candidate, false, parameters)) {
        out.back().text = std::move(candidate);
        continue;
      }
    }
    out.push_back(std::move(clause));
  }
  return out;
}

// A single word passes unmeasured because it cannot be cut further; this also guarantees progress
// in the greedy loop of splitByWords.
bool PocketTtsSynthesizer::wordRangeFits(const std::vector<std::string>& words, std::size_t start, std::size_t end,
                                         const PlannerParameters& parameters) {
  if (end - start == 1) return true;
  return fits(joinWords(words, start, end), false, parameters);
}

// Finds how few pieces are needed, then places the cuts so that the pieces hold similar token
// counts, where filling each in turn could leave a tiny last one.
std::vector<std::string> PocketTtsSynthesizer::splitByWords(std::string_view clause,
                                                            const PlannerParameters& parameters) {
  const auto words = splitOnSpaces(clause);
  const std::size_t n = words.size();
  if (n < 2) return {std::string(clause)};

  // The earliest start from which each number of pieces can reach the end.
  std::vector<std::size_t> starts{n};
  // Fills pieces from the end backwards. With 10 words and at most 4 per piece, `starts` becomes
  // 10, 6, 2, 0, so three pieces are needed. Every step takes at least one word, so the loop ends
  // even if a word alone does not fit.
  while (starts.back() > 0) {
    const std::size_t e = starts.back();
    std::size_t k = e - 1;
    while (k > 0 && fits(joinWords(words, k - 1, e), false, parameters)) --k;
    starts.push_back(k);
  }
  const std::size_t pieces = starts.size() - 1;
  if (pieces == 1) return {std::string(clause)};

  std::vector<std::int64_t> prefix(n + 1, 0);
  // Words are counted one by one, which may differ from the count of the joined text; the sums
  // only guide the balance, and fits still decides.
  for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + modelTokenCount(words[i], parameters);

  std::vector<std::size_t> ends;
  std::size_t start = 0;
  for (std::size_t j = 0; j + 1 < pieces; ++j) {
    const std::size_t rem = pieces - j - 1;
    const double target = static_cast<double>(prefix[n] - prefix[start]) / static_cast<double>(pieces - j);
    // The cut may not come before `starts[rem]`, or the remaining pieces could not reach the end,
    // nor after n - rem, as each needs a word. In the example above, at one token per word, the
    // cuts fall at 3 and 6, giving 3, 3 and 4 words.
    const std::size_t lo = std::max(starts[rem], start + 1);
    const std::size_t hi = n - rem;
    std::size_t b = lo;
    if (lo < hi) {
      const auto distance = [&](std::size_t at) {
        return std::abs(static_cast<double>(prefix[at] - prefix[start]) - target);
      };
      while (b < hi && distance(b + 1) < distance(b)) ++b;
      while (b > lo && !fits(joinWords(words, start, b), false, parameters)) --b;
    }
    ends.push_back(b);
    start = b;
  }
  ends.push_back(n);

  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  start = 0;
  bool allFit = true;
  for (const auto end : ends) {
    if (end <= start || !wordRangeFits(words, start, end, parameters)) allFit = false;
    ranges.emplace_back(start, end);
    start = end;
  }
  // If a balanced piece does not fit, all cuts are dropped and the words are packed greedily from
  // the front, which may give more pieces.
  if (!allFit) {
    ranges.clear();
    for (start = 0; start < n;) {
      std::size_t end = start + 1;
      while (end < n && wordRangeFits(words, start, end + 1, parameters)) ++end;
      ranges.emplace_back(start, end);
      start = end;
    }
  }

  if (ranges.size() >= 2) {
    auto& before = ranges[ranges.size() - 2];
    auto& lastRange = ranges.back();
    // Avoids a last piece of one word by moving a word over from the piece before: 4 and 1 become
    // 3 and 2. The shortened piece is tested too, since at four words or fewer it gains padding.
    if (lastRange.second - lastRange.first == 1 && before.second - before.first >= 2) {
      const std::size_t cut = before.second - 1;
      if (fits(joinWords(words, before.first, cut), false, parameters) &&
          fits(joinWords(words, cut, lastRange.second), false, parameters)) {
        before.second = cut;
        lastRange.first = cut;
      }
    }
  }

  std::vector<std::string> out;
  for (const auto& [from, to] : ranges) out.push_back(joinWords(words, from, to));
  return out;
}

// Packs clauses into the current piece while they fit. The parts of a clause that had to be cut by
// words go straight to the output, so no later clause is joined to the last of them.
std::vector<std::string> PocketTtsSynthesizer::splitLongSentence(std::string_view sentence,
                                                                 const PlannerParameters& parameters) {
  const auto clauses = mergeDecimalClauses(splitClauses(sentence), parameters);
  std::vector<std::string> out;
  std::string current;
  for (const auto& clause : clauses) {
    auto candidate = current.empty() ? clause.text : current + (clause.joinsWithSpace ? " " : "") + clause.text;
    if (fits(candidate, false, parameters)) {
      current = std::move(candidate);
      continue;
    }
    if (!current.empty()) out.push_back(std::move(current));
    current.clear();
    if (fits(clause.text, false, parameters)) {
      current = clause.text;
    } else {
      for (auto& piece : splitByWords(clause.text, parameters)) out.push_back(std::move(piece));
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  if (out.empty()) out.emplace_back(sentence);
  return out;
}

std::vector<PocketTtsSynthesizer::TextChunk> PocketTtsSynthesizer::chunkText(std::string_view text,
                                                                             const PlannerParameters& parameters) {
  // The memo lives on this frame and serves the whole nested call; a caller's own memo is used as
  // it is.
  if (!parameters.tokenCounts) {
    TokenCountMemo memo;
    PlannerParameters withMemo = parameters;
    withMemo.tokenCounts = &memo;
    return chunkText(text, withMemo);
  }
  const std::string normalized = normalizeChunkText(text, parameters.language);
  if (modelTokenCount(normalized, parameters) <= parameters.mergeTokenLimit && fits(normalized, false, parameters))
    return {{normalized, false}};

  std::vector<TextChunk> chunks;
  for (const auto& sentence : splitSentences(normalized, parameters.language)) {
    if (fits(sentence, false, parameters)) {
      chunks.push_back({sentence, false});
      continue;
    }
    bool first = true;
    for (auto& piece : splitLongSentence(sentence, parameters)) {
      // Only the first piece counts as a sentence start; the later ones will be prepared without
      // capital, added stop or padding.
      chunks.push_back({std::move(piece), !first});
      first = false;
    }
  }
  // Keeps the result from being empty when no sentence was found.
  if (chunks.empty()) return {{normalized, false}};

  std::vector<TextChunk> merged;
  TextChunk current = std::move(chunks.front());
  for (std::size_t i = 1; i < chunks.size(); ++i) {
    // Only neighbours of the same kind merge, as one flag must hold for the whole chunk. The last
    // piece of a cut sentence therefore stays apart from the next sentence, while the first piece
    // may join the sentence before it.
    if (chunks[i].isMidSentence == current.isMidSentence) {
      auto candidate = current.text + " " + chunks[i].text;
      // The merge limit applies to the plain text, and fits then checks the prepared form against
      // the other limits.
      if (modelTokenCount(candidate, parameters) <= parameters.mergeTokenLimit &&
          fits(candidate, current.isMidSentence, parameters)) {
        current.text = std::move(candidate);
        continue;
      }
    }
    merged.push_back(std::move(current));
    current = std::move(chunks[i]);
  }
  merged.push_back(std::move(current));
  return merged;
}

std::vector<PocketTtsSynthesizer::TextChunk> PocketTtsSynthesizer::chunkText(
    std::string_view text, const UnigramTokenizer& tokenizer, std::int64_t maxTokens, std::int64_t mergeTokenLimit,
    std::int64_t voicePosition, PocketTtsLanguage language, std::int64_t capacity) {
  // The fields are filled by position, so this order must follow the declaration of
  // PlannerParameters.
  return chunkText(text, PlannerParameters{tokenizer, maxTokens, mergeTokenLimit, voicePosition, language, capacity});
}

}  // namespace dezerezizi
