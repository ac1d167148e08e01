/*
 * Cleans each text, wraps it in its language's tags and turns it into a fixed-length row of ids
 * with a matching mask. process drives the path: taggedText cleans, collapses, trims and tags one
 * text, process then decodes that string into ids, and makeTextMask builds the masks from the
 * counted lengths once every text is done. The order of the cleaning steps matters, because later
 * ones work on what earlier ones leave behind. The id table is held through a shared pointer to
 * const, and the patterns and the logger are function statics made on first use.
 */
#include "Dezerezizi/Supertonic3/Supertonic3UnicodeProcessor.h"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <utility>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Supertonic3/Supertonic3Constants.h"
#include "Dezerezizi/Supertonic3/Supertonic3Error.h"
#include "Dezerezizi/Supertonic3/Supertonic3TextChunker.h"
#include "platform/foundation/Text/Regex.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {

namespace unicode = platform::unicode;
using platform::regex::Regex;

const AppLogger& processorLogger() {
  static const AppLogger instance("com.zoviva", "Supertonic3UnicodeProcessor");
  return instance;
}

// An empty result means the pattern did not compile, and the callers then skip their step:
// whitespace runs stay as they are, or no full stop is added.
std::optional<Regex> processorPattern(std::string_view pattern) {
  try {
    return Regex(pattern);
  } catch (const platform::regex::RegexError&) {
    return std::nullopt;
  }
}

const std::optional<Regex>& processorWhitespaceRun() {
  static const std::optional<Regex> pattern = processorPattern("\\s+");
  return pattern;
}

// The sentence ending set, anchored at the end of the text.
const std::optional<Regex>& processorClosingMark() {
  static const std::optional<Regex> pattern = processorPattern(
      "[.!?;:,'\"\\u201C\\u201D\\u2018\\u2019)\\]}\\u2026\\u3002\\u300D\\u300F\\u3011\\u3009\\u300B\\u203A\\u00BB]$");
  return pattern;
}

// Both ends of a range are inclusive. The order has no effect, since one matching range is enough.
constexpr std::array<std::pair<char32_t, char32_t>, 8> pictographRanges{{{0x1F1E6, 0x1F1FF},
                                                                         {0x2700, 0x27BF},
                                                                         {0x1F300, 0x1F64F},
                                                                         {0x1F680, 0x1F6FF},
                                                                         {0x1F700, 0x1F7FF},
                                                                         {0x1F800, 0x1F9FF},
                                                                         {0x1FA00, 0x1FAFF},
                                                                         {0x2600, 0x26FF}}};

bool processorIsPictograph(char32_t scalar) noexcept {
  return std::any_of(pictographRanges.begin(), pictographRanges.end(),
                     [&](const auto& range) { return scalar >= range.first && scalar <= range.second; });
}

// No replacement's result is another's source, so one pass over the text
// does what the replacements in turn would.
std::optional<char32_t> replacementOf(char32_t scalar) noexcept {
  switch (scalar) {
    case 0x2013:  // en dash
    case 0x2011:  // non-breaking hyphen
    case 0x2014:  // em dash
      return U'-';
    case U'_':
    case U'[':
    case U']':
    case U'|':
    case U'/':
    case U'#':
    case 0x2192:  // rightwards arrow
    case 0x2190:  // leftwards arrow
      // A space rather than nothing keeps the neighbouring words apart: "and/or" becomes "and or".
      return U' ';
    case 0x201C:
    case 0x201D:
      return U'"';
    case 0x2018:
    case 0x2019:
    case 0x00B4:  // acute accent
    case U'`':
      return U'\'';
    default:
      return std::nullopt;
  }
}

// Unlike the replaced scalars, these leave no space behind, so the parts on either side join.
bool processorIsDeleted(char32_t scalar) noexcept {
  return scalar == 0x2665 || scalar == 0x2606 || scalar == 0x2661 || scalar == 0x00A9 || scalar == U'\\';
}

// Replaces left to right without overlaps and does not scan the inserted text again, so `to` may
// contain `from`. `from` must not be empty, or the search would never move forward. Text without a
// match returns early, before anything is allocated.
void processorReplaceEvery(std::u32string& text, std::u32string_view from, std::u32string_view to) {
  std::size_t at = text.find(from);
  if (at == std::u32string::npos) return;
  std::u32string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (; at != std::u32string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start).append(to);
    start = at + from.size();
  }
  out.append(text, start, std::u32string::npos);
  text = std::move(out);
}

std::string processorUtf8(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (const char32_t scalar : scalars) unicode::appendUtf8(out, scalar);
  return out;
}

// Steps 2 to 4: decomposition, pictographs, the replacements, deletions,
// phrases, spaces before punctuation and doubled quotes.
std::string processorClean(std::string_view text) {
  // Decomposition comes first, so the tests below see decomposed scalars. A composed letter such
  // as "é" becomes a base letter and a combining mark, and so takes two positions in the id row.
  const std::string decomposed = unicode::normalizeNfkd(text);
  std::u32string scalars;
  scalars.reserve(decomposed.size());
  for (std::size_t at = 0; at < decomposed.size();) {
    // decodeNextLossy moves `at` past the scalar it reads, so the `continue` lines below cannot
    // stall the loop.
    char32_t scalar = unicode::decodeNextLossy(decomposed, at);
    if (processorIsPictograph(scalar)) continue;
    if (const auto replaced = replacementOf(scalar)) scalar = *replaced;
    if (processorIsDeleted(scalar)) continue;
    scalars.push_back(scalar);
  }
  processorReplaceEvery(scalars, U"@", U" at ");
  // "e.g., tea" becomes "for example,  tea" with two spaces; taggedText's whitespace collapse
  // later leaves one.
  processorReplaceEvery(scalars, U"e.g.,", U"for example, ");
  processorReplaceEvery(scalars, U"i.e.,", U"that is, ");
  // Drops the space in front of a mark, so "Hi !" becomes "Hi!". It runs before the quote loop
  // because it can bring two quotes together: "' '" becomes "''", which that loop then reduces to
  // "'".
  for (const char32_t mark : {U',', U'.', U'!', U'?', U';', U':', U'\''}) {
    const char32_t pair[] = {U' ', mark};
    processorReplaceEvery(scalars, std::u32string_view(pair, 2), std::u32string_view(&mark, 1));
  }
  for (const char32_t mark : {U'"', U'\'', U'`'}) {
    const char32_t pair[] = {mark, mark};
    // One pass only merges pairs, so a run needs several: four quotes become two, then one. Each
    // pass shortens the text, which ends the loop.
    while (scalars.find(std::u32string_view(pair, 2)) != std::u32string::npos) {
      processorReplaceEvery(scalars, std::u32string_view(pair, 2), std::u32string_view(&mark, 1));
    }
  }
  return processorUtf8(scalars);
}

// Puts one space in place of each whitespace run, copying the text between matches and then the
// tail after the last one. The match ranges serve as byte offsets into `text`.
std::string processorCollapseWhitespace(const std::string& text) {
  const auto& pattern = processorWhitespaceRun();
  if (!pattern) return text;
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (const auto& match : pattern->allMatches(text)) {
    out.append(text, start, match.range().start - start).push_back(' ');
    start = match.range().end;
  }
  out.append(text, start, std::string::npos);
  return out;
}

}  // namespace

Supertonic3UnicodeProcessor::Supertonic3UnicodeProcessor(std::vector<std::int64_t> indexer)
    : indexer_(std::make_shared<const std::vector<std::int64_t>>(std::move(indexer))) {}

// Copies the original bytes of each kept scalar instead of encoding it again, and does no
// normalising, so the rest of the text comes out unchanged.
std::string Supertonic3UnicodeProcessor::removeEmoji(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t scalar = unicode::decodeNextLossy(text, at);
    if (!processorIsPictograph(scalar)) out.append(text.substr(start, at - start));
  }
  return out;
}

std::string Supertonic3UnicodeProcessor::taggedText(std::string_view text, std::string_view language) {
  // Tested before any cleaning, so an unknown language is reported even when the text is empty
  // too.
  if (!Supertonic3Constants::isAvailableLanguage(language)) {
    throw Supertonic3Error::unsupportedLanguage(std::string(language));
  }
  // Trimming comes before the empty test, so a text of only spaces or pictographs throws emptyText
  // instead of giving bare tags.
  std::string cleaned(Supertonic3TextChunker::trimmed(processorCollapseWhitespace(processorClean(text))));
  if (cleaned.empty()) throw Supertonic3Error::emptyText();
  if (const auto& mark = processorClosingMark(); mark && !mark->firstMatch(cleaned)) cleaned += '.';
  const std::string code(language);
  // The tags must go on after cleaning, which would turn the "/" of "</en>" into a space.
  return "<" + code + ">" + cleaned + "</" + code + ">";
}

// Lengths are clamped to the row, and a negative maxLength counts as 0. With maxLength 3, a length
// of 5 gives 1, 1, 1 and a length of −2 gives 0, 0, 0.
std::vector<std::vector<std::vector<float>>> Supertonic3UnicodeProcessor::makeTextMask(
    const std::vector<std::int64_t>& lengths, int maxLength) {
  std::vector<std::vector<std::vector<float>>> masks;
  masks.reserve(lengths.size());
  const std::int64_t width = std::max(maxLength, 0);
  for (const std::int64_t length : lengths) {
    std::vector<float> row(static_cast<std::size_t>(width), 0.0f);
    std::fill_n(row.begin(), std::clamp<std::int64_t>(length, 0, width), 1.0f);
    masks.push_back({std::move(row)});
  }
  return masks;
}

Supertonic3UnicodeProcessor::Result Supertonic3UnicodeProcessor::process(
    const std::vector<std::string>& texts, const std::vector<std::string>& languages) const {
  // Must come before the loop, which indexes both lists with the same `i`.
  if (texts.size() != languages.size()) {
    throw std::invalid_argument("Supertonic3UnicodeProcessor::process: " + std::to_string(texts.size()) +
                                " texts but " + std::to_string(languages.size()) + " languages");
  }
  constexpr auto rowLength = static_cast<std::size_t>(Supertonic3Constants::maxTextLength);
  const std::vector<std::int64_t>& table = *indexer_;
  Result result;
  std::vector<std::int64_t> lengths;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string tagged = taggedText(texts[i], languages[i]);
    // Positions after the text keep the id 0; the mask tells them apart from a real id of 0.
    std::vector<std::int64_t> ids(rowLength, 0);
    std::size_t count = 0;
    // The count includes the tags and runs on past the row's end, so the log can give the full
    // length while only positions inside the row are written. "<en>Hi.</en>" counts 12. A text of
    // 130 scalars fills all 128 positions and loses the last two, which belong to the closing tag.
    for (std::size_t at = 0; at < tagged.size(); ++count) {
      const char32_t scalar = unicode::decodeNextLossy(tagged, at);
      if (count < rowLength) ids[count] = scalar < table.size() ? table[scalar] : -1;
    }
    if (count > rowLength) {
      processorLogger().notice("Supertonic-3 text of " + std::to_string(count) + " scalars cut to " +
                               std::to_string(rowLength));
    }
    result.textIds.push_back(std::move(ids));
    lengths.push_back(static_cast<std::int64_t>(std::min(count, rowLength)));
  }
  result.textMasks = makeTextMask(lengths, Supertonic3Constants::maxTextLength);
  return result;
}

}  // namespace dezerezizi
