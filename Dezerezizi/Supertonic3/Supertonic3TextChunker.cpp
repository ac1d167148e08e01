/*
 * Packs text greedily into length-limited chunks, falling back to finer cuts only where a piece is
 * too long. chunkText hands an overlong paragraph to chunkBySentences, which passes an overlong
 * sentence to chunkByCommas, and that an overlong part to chunkByWords; all three share
 * chunkerJoin and append to one output vector in reading order. Pieces travel as views into the
 * caller's text and are copied only when they enter a chunk, so the source must outlive the call.
 * The only shared state is the two patterns, each built once on first use.
 */
#include "Dezerezizi/Supertonic3/Supertonic3TextChunker.h"

#include <algorithm>
#include <optional>

#include "platform/foundation/Text/Regex.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi::Supertonic3TextChunker {

namespace {

namespace unicode = platform::unicode;
using platform::regex::Regex;

// A fixed pattern that fails to build leaves its step out.
std::optional<Regex> chunkerPattern(std::string_view pattern) {
  // Only RegexError is absorbed; the splitters then return the whole text as one piece, and the
  // later stages still enforce the limit.
  try {
    return Regex(pattern);
  } catch (const platform::regex::RegexError&) {
    return std::nullopt;
  }
}

const std::optional<Regex>& chunkerParagraphBreak() {
  static const std::optional<Regex> pattern = chunkerPattern("\\n\\s*\\n");
  return pattern;
}

// Group 1 captures the mark for the abbreviation test. White space is required after it, so "3.14"
// is not cut, and a mark at the very end of the text gives no match.
const std::optional<Regex>& chunkerSentenceEnd() {
  static const std::optional<Regex> pattern = chunkerPattern("([.!?])\\s+");
  return pattern;
}

// The scalar that ends at `end`, and where it starts.
char32_t chunkerScalarBefore(std::string_view text, std::size_t end, std::size_t& start) noexcept {
  // Needs end > 0. UTF-8 continuation bytes have the form 10xxxxxx, so the loop steps back over
  // them to the lead byte, looking at no more than four bytes so that malformed text cannot send
  // it further. For a two-byte "é" ending at 2, start goes from 1 to 0.
  start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
  std::size_t at = start;
  return unicode::decodeNext(text, at);
}

// begin and end move only past whole scalars that drop accepts, so a multi-byte character is never
// split. The result is a view into `text`, empty when everything is dropped.
template <class Drop>
std::string_view chunkerTrim(std::string_view text, Drop drop) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!drop(unicode::decodeNext(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = 0;
    if (!drop(chunkerScalarBefore(text, end, start))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// White space without line breaks: space separators and the tab.
bool chunkerIsSpaceOrTab(char32_t scalar) noexcept { return scalar == U'\t' || unicode::isSpaceSeparator(scalar); }

// Appends the pieces of `text` joined by `separator` into chunks of at most
// maxLength characters; `longer` handles a piece longer than that. The
// current chunk's length is tracked: joining changes the count only at a
// non-ASCII seam (a combining mark joins the separator's space, a prepended
// mark the space after it), so only then is the chunk counted again.
template <class Pieces, class Longer>
void chunkerJoin(const Pieces& pieces, std::string_view separator, int maxLength, std::vector<std::string>& out,
                 Longer longer) {
  // A negative limit becomes 0. Every piece is then too long at each stage, and each word ends up
  // as its own chunk.
  const auto limit = static_cast<std::size_t>(std::max(maxLength, 0));
  const std::size_t separatorLength = separator.size();  // ASCII
  std::string current;
  std::size_t currentLength = 0;
  const auto flush = [&] {
    const std::string_view chunk = trimmed(current);
    if (!chunk.empty()) out.emplace_back(chunk);
    current.clear();
    currentLength = 0;
  };
  for (const std::string_view raw : pieces) {
    const std::string_view piece = trimmed(raw);
    if (piece.empty()) continue;
    const std::size_t length = characterCount(piece);
    if (length > limit) {
      // The pending chunk must go out first, because `longer` appends to the same vector and the
      // order of the text would otherwise be lost.
      if (!current.empty()) flush();
      longer(piece);
    } else if (!current.empty() && currentLength + separatorLength + length > limit) {
      // With limit 10, separator ", " and three pieces of 4 characters, the first two fill 4 + 2 +
      // 4 = 10; the third would make 16, so it starts a new chunk. The separator is not written at
      // such a break.
      flush();
      current.assign(piece);
      currentLength = length;
    } else if (current.empty()) {
      current.assign(piece);
      currentLength = length;
    } else {
      const bool asciiSeam =
          static_cast<unsigned char>(current.back()) < 0x80 && static_cast<unsigned char>(piece.front()) < 0x80;
      current.append(separator).append(piece);
      currentLength = asciiSeam ? currentLength + separatorLength + length : characterCount(current);
    }
  }
  if (!current.empty()) flush();
}

}  // namespace

std::size_t characterCount(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // The boundaries include both ends of the text, so there is one more of them than there are
  // clusters. Empty text counts as ASCII and never gets here.
  if (!ascii) return unicode::graphemeClusterBoundaries(text).size() - 1;
  // In ASCII only CR LF is one cluster of two scalars.
  std::size_t pairs = 0;
  // "a\r\nb" has 4 bytes and one pair, so it counts as 3 characters.
  for (std::size_t i = 1; i < text.size(); ++i) pairs += text[i - 1] == '\r' && text[i] == '\n';
  return text.size() - pairs;
}

std::string_view trimmed(std::string_view text) noexcept { return chunkerTrim(text, unicode::isWhitespaceOrNewline); }

std::vector<std::string> splitParagraphs(std::string_view text) {
  const auto& pattern = chunkerParagraphBreak();
  if (!pattern) return {std::string(text)};
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (const auto& match : pattern->allMatches(text)) {
    // The break itself belongs to no piece. A text that starts with a break gives an empty first
    // piece, which chunkText skips.
    pieces.emplace_back(text.substr(start, match.range().start - start));
    start = match.range().end;
  }
  if (pieces.empty()) return {std::string(text)};
  if (start < text.size()) pieces.emplace_back(text.substr(start));
  return pieces;
}

std::vector<std::string> splitSentences(std::string_view text) {
  const auto& pattern = chunkerSentenceEnd();
  if (!pattern) return {std::string(text)};
  std::vector<std::string> sentences;
  std::size_t start = 0;
  for (const auto& match : pattern->allMatches(text)) {
    const auto range = match.range();
    // Only the end of "text before the mark, trimmed, plus the mark" is
    // tested, so no copy of it is made.
    const std::string_view before = chunkerTrim(text.substr(start, range.start - start), chunkerIsSpaceOrTab);
    // The spaces before the mark were trimmed off, so "Dr ." is recognised like "Dr.".
    const std::string_view mark = match.groupText(text, 1);
    const bool abbreviation =
        std::any_of(sentenceAbbreviations.begin(), sentenceAbbreviations.end(), [&](std::string_view a) {
          if (a.size() > before.size() + mark.size() || !a.ends_with(mark)) return false;
          return before.ends_with(a.substr(0, a.size() - mark.size()));
        });
    // start stays where it is, so the text up to the abbreviation joins the next sentence. "Dr.
    // Smith left. He ran." skips the first match and gives "Dr. Smith left. " and, from the tail
    // below, "He ran."
    if (abbreviation) continue;
    sentences.emplace_back(text.substr(start, range.end - start));
    start = range.end;
  }
  if (start < text.size()) sentences.emplace_back(text.substr(start));
  if (sentences.empty()) return {std::string(text)};
  return sentences;
}

void chunkBySentences(std::string_view paragraph, int maxLength, std::vector<std::string>& out) {
  const std::vector<std::string> sentences = splitSentences(paragraph);
  // The views point into `sentences`, which must stay alive until chunkerJoin returns. Rejoining
  // with one space replaces whatever white space stood between two sentences.
  std::vector<std::string_view> views(sentences.begin(), sentences.end());
  chunkerJoin(views, " ", maxLength, out, [&](std::string_view sentence) { chunkByCommas(sentence, maxLength, out); });
}

void chunkByCommas(std::string_view sentence, int maxLength, std::vector<std::string>& out) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t comma = sentence.find(','); comma != std::string_view::npos; comma = sentence.find(',', start)) {
    parts.push_back(sentence.substr(start, comma - start));
    start = comma + 1;
  }
  // The text after the last comma, or the whole sentence if it has none. It may be empty after a
  // trailing comma; chunkerJoin skips it then.
  parts.push_back(sentence.substr(start));
  chunkerJoin(parts, ", ", maxLength, out, [&](std::string_view part) { chunkByWords(part, maxLength, out); });
}

void chunkByWords(std::string_view part, int maxLength, std::vector<std::string>& out) {
  std::vector<std::string_view> words;
  std::size_t wordStart = 0;
  for (std::size_t at = 0; at < part.size();) {
    const std::size_t scalarStart = at;
    // decodeNext moves `at` past the scalar, so scalarStart is where a word ends and `at` where
    // the next may begin. In a run of white space the two starts coincide and no empty word is
    // stored.
    if (unicode::isWhitespaceOrNewline(unicode::decodeNext(part, at))) {
      if (scalarStart > wordStart) words.push_back(part.substr(wordStart, scalarStart - wordStart));
      wordStart = at;
    }
  }
  if (wordStart < part.size()) words.push_back(part.substr(wordStart));
  // A word longer than the limit is a chunk of its own.
  chunkerJoin(words, " ", maxLength, out, [&](std::string_view word) { out.emplace_back(word); });
}

std::vector<std::string> chunkText(std::string_view text, int maxLength) {
  std::vector<std::string> chunks;
  const std::string_view whole = trimmed(text);
  if (whole.empty()) return chunks;
  const auto limit = static_cast<std::size_t>(std::max(maxLength, 0));
  for (const std::string& raw : splitParagraphs(whole)) {
    const std::string_view paragraph = trimmed(raw);
    if (paragraph.empty()) continue;
    // A paragraph that fits is copied whole, line breaks and inner spacing included; only longer
    // ones are cut and rejoined.
    if (characterCount(paragraph) <= limit) {
      chunks.emplace_back(paragraph);
    } else {
      chunkBySentences(paragraph, maxLength, chunks);
    }
  }
  return chunks;
}

}  // namespace dezerezizi::Supertonic3TextChunker
