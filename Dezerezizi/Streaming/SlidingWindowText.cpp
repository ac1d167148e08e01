/*
 * Rewrites transcripts, kept as UTF-8 strings, when a new window overlaps the one before it.
 * Retraction tries a few forms of the dropped text against the volatile and then the confirmed
 * transcript and cuts off the first that fits; gluing joins the head of the new text to a target
 * without a space. Nothing is kept between calls, so the caller hands in the previous window's
 * replacements and last word. Both paths compare words split at spaces and cut at whole
 * characters, not at arbitrary bytes.
 */
#include "Dezerezizi/Streaming/SlidingWindowText.h"

#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi::slidingwindow {

namespace unicode = platform::unicode;

namespace {

// Runs of spaces give no empty words: " a  b " becomes "a" and "b". Tabs and newlines stay inside
// a word.
std::vector<std::string> splitAtSpaces(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    if (end > at) words.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

std::string joinWords(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) out += (out.empty() ? "" : " ") + word;
  return out;
}

// The first scalar decides the class of the whole character, so a letter with a combining mark
// after it still counts as a letter.
char32_t firstScalar(std::string_view character) {
  std::size_t position = 0;
  return unicode::decodeNext(character, position);
}

bool isPunctuationOrSymbol(char32_t scalar) { return unicode::isPunctuation(scalar) || unicode::isSymbol(scalar); }

bool isPunctuationOrWhitespace(char32_t scalar) { return unicode::isPunctuation(scalar) || unicode::isWhiteSpace(scalar); }

// The text without the characters at either end that `trimmed` accepts.
template <class Test>
std::string trimCharacters(std::string_view text, Test trimmed) {
  const auto characters = unicode::graphemeClusters(text);
  std::size_t first = 0;
  // A text accepted throughout comes out empty: the first loop runs up to last, and the second
  // then has nothing to do.
  std::size_t last = characters.size();
  while (first < last && trimmed(firstScalar(characters[first]))) ++first;
  while (last > first && trimmed(firstScalar(characters[last - 1]))) --last;
  std::string out;
  for (std::size_t i = first; i < last; ++i) out += characters[i];
  return out;
}

// Whether the text ends with the suffix as whole characters.
bool endsWithCharacters(std::string_view text, std::string_view suffix) {
  if (!text.ends_with(suffix)) return false;
  // A byte match can start inside a character: "e" plus a combining accent ends with the bytes of
  // the accent alone. The cut must lie on a cluster boundary, or erasing the suffix would split
  // that character.
  const std::size_t cut = text.size() - suffix.size();
  if (cut == 0) return true;
  for (const std::size_t boundary : unicode::graphemeClusterBoundaries(text)) {
    if (boundary == cut) return true;
  }
  return false;
}

// One candidate against one transcript (rules 1 and 2).
bool removeFrom(std::string& transcript, const std::string& candidate, bool japanese) {
  // A whole match is tested first because a transcript that consists of the candidate has no space
  // in front of it.
  if (transcript == candidate) {
    transcript.clear();
    return true;
  }
  // The space makes the match start at a word and is erased with it: "so we go" without "go"
  // leaves "so we", while "ago" is left alone.
  const std::string suffix = japanese ? candidate : " " + candidate;
  if (endsWithCharacters(transcript, suffix)) {
    transcript.erase(transcript.size() - suffix.size());
    return true;
  }
  return false;
}

}  // namespace

std::string joinNonEmpty(std::string_view a, std::string_view b, std::string_view separator) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out(a);
  out += separator;
  out += b;
  return out;
}

std::string applyPreviousReplacements(std::string_view text, const Replacements& replacements) {
  std::vector<std::string> words = splitAtSpaces(text);
  // Replacements act in list order on the words as changed so far, so a later one can match what
  // an earlier one put in.
  for (const auto& replacement : replacements) {
    if (!replacement.shouldReplace || !replacement.replacementWord || replacement.replacementWord->empty()) continue;
    const std::vector<std::string> phrase = splitAtSpaces(replacement.originalWord);
    if (phrase.empty() || words.size() < phrase.size()) continue;
    // Starts run down from the last place the phrase fits: 5 words and a phrase of 2 give 3, 2, 1,
    // 0. The size check above keeps the unsigned subtraction from wrapping.
    for (std::size_t j = words.size() - phrase.size() + 1; j-- > 0;) {
      if (!std::equal(phrase.begin(), phrase.end(), words.begin() + static_cast<std::ptrdiff_t>(j))) continue;
      const auto begin = words.begin() + static_cast<std::ptrdiff_t>(j);
      words.erase(begin, begin + static_cast<std::ptrdiff_t>(phrase.size()));
      // The position is computed again because erase invalidated the iterator `begin`.
      words.insert(words.begin() + static_cast<std::ptrdiff_t>(j),
                   VocabularyRescorer::transferEdgePunctuation(*replacement.replacementWord, phrase));
      break;
    }
  }
  return joinWords(words);
}

std::optional<std::string> renderedLastWord(std::string_view rawText, std::string_view finalText,
                                            const Replacements& replacements) {
  const std::vector<std::string> rawWords = splitAtSpaces(rawText);
  if (rawWords.empty()) return std::nullopt;
  const auto key = [](std::string_view word) {
    return trimCharacters(unicode::toLower(word), isPunctuationOrWhitespace);
  };
  const std::string rawLast = key(rawWords.back());
  for (auto it = replacements.rbegin(); it != replacements.rend(); ++it) {
    if (!it->shouldReplace || key(it->originalWord) != rawLast) continue;
    if (it->replacementWord && !it->replacementWord->empty()) return *it->replacementWord;
    // The last applied replacement of this word decides even when it carries no new word; earlier
    // ones are not tried and the final text answers instead.
    break;
  }
  const std::vector<std::string> finalWords = splitAtSpaces(finalText);
  if (finalWords.empty()) return std::nullopt;
  return finalWords.back();
}

std::pair<std::string, std::string> splitFirstWord(std::string_view text) {
  std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return {"", ""};
  const std::size_t end = std::min(text.find(' ', start), text.size());
  const std::size_t rest = std::min(text.find_first_not_of(' ', end), text.size());
  return {std::string(text.substr(start, end - start)), std::string(text.substr(rest))};
}

std::pair<std::string, std::string> glueContinuation(std::string_view target, std::string_view finalText,
                                                     std::string_view windowText, std::string_view previousWordText) {
  auto [first, rest] = splitFirstWord(finalText);
  if (first.empty()) return {std::string(target), std::string(finalText)};
  // A first word that differs from the window's own was rewritten, so it is no longer the second
  // half of a cut word and the target stays as it is.
  if (first != splitFirstWord(windowText).first) return {std::string(target), std::string(finalText)};
  std::size_t fragmentBytes = 0;
  for (const auto& character : unicode::graphemeClusters(first)) {
    if (isPunctuationOrSymbol(firstScalar(character))) break;
    fragmentBytes += character.size();
  }
  const std::vector<std::string> targetWords = splitAtSpaces(target);
  const std::string lastWord = targetWords.empty() ? std::string() : targetWords.back();
  const auto normalise = [](std::string_view word) {
    return trimCharacters(unicode::toLower(word), isPunctuationOrSymbol);
  };
  // With target "hello wor", previous word "wor" and final text "ld, how", the result is "hello
  // world," and "how". Had the target become "hello Worth", the letters "ld" would be dropped and
  // "hello Worth," returned.
  if (fragmentBytes > 0 && normalise(lastWord) != normalise(previousWordText)) first.erase(0, fragmentBytes);
  return {std::string(target) + first, std::move(rest)};
}

bool removeRetractedText(std::string& volatileTranscript, std::string& confirmedTranscript,
                         const std::string& droppedText, const Replacements& previousReplacements,
                         const std::optional<std::string>& previousRenderedLastWord, bool japanese) {
  std::vector<std::string> candidates{droppedText};
  // The transcript may hold the boosted wording rather than the decoded one, so both are tried,
  // the decoded one first.
  std::string rendered = applyPreviousReplacements(droppedText, previousReplacements);
  if (rendered != droppedText) candidates.push_back(std::move(rendered));
  if (!japanese && previousRenderedLastWord) candidates.push_back(*previousRenderedLastWord);
  for (const auto& candidate : candidates) {
    if (candidate.empty()) continue;
    // Both transcripts are tried for one candidate before the next candidate is taken.
    if (removeFrom(volatileTranscript, candidate, japanese)) return true;
    if (removeFrom(confirmedTranscript, candidate, japanese)) return true;
  }
  return false;
}

}  // namespace dezerezizi::slidingwindow
