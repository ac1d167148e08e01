/*
 * Turns a vocabulary file into a context of cleaned terms and thresholds. load looks at the first
 * significant character and hands the path to the JSON or the line-based reader, which reads the
 * file again. Both readers pass terms and aliases through sanitizeTerm and drop those that come
 * out empty. loadWithCtcTokens builds on load: it fetches the models first, then reads the file,
 * and finally rebuilds the terms with token ids.
 */
#include "Dezerezizi/Vocabulary/CustomVocabularyContext.h"

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Vocabulary/CtcTokenizer.h"
#include "Dezerezizi/Vocabulary/CustomVocabularyConfig.h"
#include "Dezerezizi/Vocabulary/VocabularyFiles.h"
#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace fs = std::filesystem;
namespace unicode = platform::unicode;

namespace {

bool vocabIsLineBreak(char32_t c) noexcept {
  // The range takes in line feed, vertical tab, form feed and carriage return; the others are next
  // line, line separator and paragraph separator.
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}
// Spaces (category Zs) and the tab.
bool vocabIsBlank(char32_t c) noexcept { return c == U'\t' || unicode::isSpaceSeparator(c); }
// The blanks and the line breaks.
bool vocabIsBlankOrLineBreak(char32_t c) noexcept { return unicode::isWhitespaceOrNewline(c); }

template <class Predicate>
bool vocabAnyScalar(std::string_view text, Predicate&& predicate) {
  // decodeNext moves `at` past the scalar it reads; the loop has no step of its own and relies on
  // that to end.
  for (std::size_t at = 0; at < text.size();) {
    if (predicate(unicode::decodeNext(text, at))) return true;
  }
  return false;
}

// The text without leading and trailing scalars of the set.
template <class InSet>
std::string_view vocabTrimmed(std::string_view text, InSet&& inSet) {
  // The size stands for "nothing kept yet". For "  ab " begin becomes 2 and end 4, giving "ab";
  // inner blanks survive because end follows the last kept scalar. If all scalars are in the set,
  // begin stays at the size and end at 0, and the result is empty.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    if (!inSet(unicode::decodeNext(text, at))) {
      if (begin == text.size()) begin = start;
      end = at;
    }
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

// Lines cut at every line break (a CR LF pair included); empty lines
// dropped.
std::vector<std::string_view> vocabLines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t lineStart = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    if (vocabIsLineBreak(unicode::decodeNext(text, at))) {
      // In "a\r\nb" the CR at 1 yields "a" and moves lineStart to 2; the LF at 2 then finds an
      // empty line and adds nothing, so the pair acts as one break.
      if (start > lineStart) out.push_back(text.substr(lineStart, start - lineStart));
      lineStart = at;
    }
  }
  // Picks up a last line that has no break after it.
  if (lineStart < text.size()) out.push_back(text.substr(lineStart));
  return out;
}

std::string vocabJoined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) text += separator;
    text += parts[i];
  }
  return text;
}

// Aliases after sanitising, empty ones dropped; none when none remains.
std::optional<std::vector<std::string>> vocabCleanAliases(const std::vector<std::string>& aliases) {
  std::vector<std::string> kept;
  for (const auto& alias : aliases) {
    // The warnings are dropped here, so an alias is cleaned without a log entry.
    std::string clean = CustomVocabularyContext::sanitizeTerm(alias).first;
    if (!clean.empty()) kept.push_back(std::move(clean));
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

}  // namespace

std::pair<std::string, std::vector<std::string>> CustomVocabularyContext::sanitizeTerm(std::string_view text) {
  std::vector<std::string> warnings;
  std::string result(text);
  // This test also gates the rebuild: a text without control or format characters keeps other
  // white space, such as a no-break space. A tab is a control character, so "a\tb" becomes "ab".
  if (vocabAnyScalar(text, [](char32_t c) { return unicode::isControl(c) || unicode::isFormat(c); })) {
    warnings.emplace_back("contains control characters");
    // Character by character: a plain space stays, any other line break or
    // white space goes, everything else (other controls too) stays.
    std::string rebuilt;
    // Works on whole clusters and decides by the first scalar, so a CR LF pair goes as one and a
    // letter keeps its combining marks.
    for (const std::string& character : unicode::graphemeClusters(text)) {
      std::size_t at = 0;
      const char32_t first = unicode::decodeNext(character, at);
      if (character == " " || !vocabIsBlankOrLineBreak(first)) rebuilt += character;
    }
    result = std::move(rebuilt);
  }
  // "café" stripped is "cafe", which differs and gives the warning; the returned text keeps its
  // accent.
  if (unicode::removeDiacritics(result) != unicode::normalizeNfc(result)) {
    warnings.emplace_back("contains diacritics - consider adding ASCII alias");
  }
  if (vocabAnyScalar(result, [](char32_t c) { return unicode::isDecimalDigit(c); })) {
    warnings.emplace_back("contains numbers");
  }
  // Digits are not in the allowed set, so "GPT4" gets this warning as well as the one about
  // numbers. Neither changes the text.
  if (vocabAnyScalar(result, [](char32_t c) {
        return !(unicode::isLetter(c) || unicode::isMark(c) || vocabIsBlank(c) || c == U'-' || c == U'\'');
      })) {
    warnings.emplace_back("contains unusual characters");
  }
  return {std::move(result), std::move(warnings)};
}

CustomVocabularyContext CustomVocabularyContext::load(const fs::path& file) {
  const std::string bytes = vocabularyfiles::readWholeFile(file);
  // A document saved with a byte-order mark is still a document.
  const std::string_view text = vocabularyfiles::withoutByteOrderMark(bytes);
  const std::size_t first = text.find_first_not_of(" \t\n\r");
  // A file of nothing but white space has no first character and goes to the text reader, which
  // returns no terms. So does a document that starts with '['.
  if (first != std::string_view::npos && text[first] == '{') return loadJSON(file);
  return loadText(file);
}

CustomVocabularyContext CustomVocabularyContext::loadJSON(const fs::path& file) {
  const AppLogger logger("CustomVocabulary");
  const std::string bytes = vocabularyfiles::readWholeFile(file);
  const platform::json::Value document = platform::json::parse(vocabularyfiles::withoutByteOrderMark(bytes));
  const auto config = platform::json::decode<CustomVocabularyConfig>(document);

  CustomVocabularyContext context;
  for (const CustomVocabularyTerm& term : config.terms) {
    auto [clean, warnings] = sanitizeTerm(term.text());
    if (!warnings.empty()) logger.warning("Term '" + term.text() + "': " + vocabJoined(warnings, ", "));
    // A term of tabs alone, for example, passes decoding but has nothing left after cleaning.
    if (clean.empty()) {
      logger.warning("Term '" + term.text() + "' is empty after sanitization, skipping");
      continue;
    }
    // Stays empty when the document gives no aliases, and ends up the same when none survives the
    // cleaning.
    std::optional<std::vector<std::string>> aliases;
    if (term.aliases()) aliases = vocabCleanAliases(*term.aliases());
    context.terms.emplace_back(std::move(clean), term.weight(), std::move(aliases), term.tokenIds(), term.ctcTokenIds(),
                               term.minSimilarity());
  }
  // An explicit 0 in the document is kept; the default steps in for an absent value alone.
  context.alpha = config.alpha.value_or(defaultAlpha);
  context.minCtcScore = config.minCtcScore.value_or(defaultMinCtcScore);
  context.minSimilarity = config.minSimilarity.value_or(defaultMinSimilarity);
  context.minCombinedConfidence = config.minCombinedConfidence.value_or(defaultMinCombinedConfidence);
  context.minTermLength = config.minTermLength.value_or(defaultMinTermLength);
  return context;
}

CustomVocabularyContext CustomVocabularyContext::loadText(const fs::path& file) {
  const std::string bytes = vocabularyfiles::readWholeFile(file);
  // Checked before the splitting and trimming below decode scalars from these bytes.
  if (!unicode::isValidUtf8(bytes)) {
    throw platform::PlatformError(platform::ErrorDomain::file, platform::fileError::readCorruptFile, file);
  }
  CustomVocabularyContext context;
  for (const std::string_view line : vocabLines(vocabularyfiles::withoutByteOrderMark(bytes))) {
    const std::string_view entry = vocabTrimmed(line, vocabIsBlankOrLineBreak);
    // The '#' test follows the trimming, so an indented comment line is skipped too; a '#' further
    // along belongs to the entry.
    if (entry.empty() || entry.front() == '#') continue;
    std::string_view termText = entry;
    std::vector<std::string> aliases;
    // The first colon ends the term, and later ones stay in the aliases. "Foo: bar, , baz" gives
    // the term "Foo" and the aliases "bar" and "baz", the blank piece being dropped.
    if (const std::size_t colon = entry.find(':'); colon != std::string_view::npos) {
      termText = vocabTrimmed(entry.substr(0, colon), vocabIsBlank);
      std::string_view rest = entry.substr(colon + 1);
      while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view piece = vocabTrimmed(rest.substr(0, comma), vocabIsBlank);
        if (!piece.empty()) aliases.emplace_back(piece);
        // Needed to end the loop: npos + 1 wraps to 0, so remove_prefix would take nothing off and
        // the same piece would come round again.
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
    std::string clean = sanitizeTerm(termText).first;
    // A line such as ": x" has no term before the colon and is dropped with its aliases, without
    // the warning loadJSON logs.
    if (clean.empty()) continue;
    context.terms.emplace_back(std::move(clean), textTermWeight, vocabCleanAliases(aliases));
  }
  return context;
}

std::pair<CustomVocabularyContext, CtcModels> CustomVocabularyContext::loadWithCtcTokens(const std::string& path,
                                                                                         CtcModelVariant variant) {
  const fs::path directory = CtcModels::defaultCacheDirectory(variant);
  // Comes before the tokenizer is opened, because the hub may first have to fill the directory
  // both read from.
  CtcModels models = CtcModels::load(directory, variant);
  CustomVocabularyContext context = load(fs::path(path));
  const CtcTokenizer tokenizer = CtcTokenizer::load(directory);
  std::vector<CustomVocabularyTerm> terms;
  for (const CustomVocabularyTerm& term : context.terms) {
    std::vector<std::int64_t> ids = tokenizer.bpeTokenizer.encode(term.text(), true);
    // A term without token ids could not be aligned with the audio, so it is left out.
    if (ids.empty()) continue;
    // The fresh ids replace CTC ids given in the document, and nullopt discards its other token
    // ids.
    terms.emplace_back(term.text(), term.weight(), term.aliases(), std::nullopt, std::move(ids), term.minSimilarity());
  }
  // Assigned after the loop, which still walks the old list; the thresholds stay as loaded.
  context.terms = std::move(terms);
  return {std::move(context), std::move(models)};
}

}  // namespace dezerezizi
