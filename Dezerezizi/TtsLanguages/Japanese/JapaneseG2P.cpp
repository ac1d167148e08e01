/*
 * Loads the Japanese dictionary and word list from one folder, then for each text trims the ends,
 * runs the kana pipeline and turns an empty input or result into an exception.
 */
#include "Dezerezizi/TtsLanguages/Japanese/JapaneseG2P.h"

#include <algorithm>

#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace unicode = platform::unicode;

namespace {

// Covers LF, VT, FF, CR, NEL and the Unicode line and paragraph separators. The last three take
// several bytes in UTF-8, so the caller decodes scalars instead of scanning bytes.
bool isWordListSeparator(char32_t scalar) {
  return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

std::string_view trimmedWordLine(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

}  // namespace

// Members are built in declaration order, so a dictionary failure is thrown before the word list
// is read.
JapaneseG2P::JapaneseG2P(const std::filesystem::path& directory)
    : tokenizer_(std::make_shared<const JapaneseMorphDictionary>(directory)),
      dictionaryWords_(parseWordList(platform::files::readUtf8TextFile(directory / "ja_words.txt"))) {}

JapaneseKanaPipeline::WordSet JapaneseG2P::parseWordList(std::string_view text) {
  JapaneseKanaPipeline::WordSet words;
  std::size_t lineStart = 0;
  const auto take = [&](std::size_t end) {
    const std::string_view line = trimmedWordLine(text.substr(lineStart, end - lineStart));
    if (!line.empty()) words.emplace(line);
  };
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t scalar = unicode::decodeNextLossy(text, at);
    if (!isWordListSeparator(scalar)) continue;
    take(start);
    // CR LF is one separator; an empty line between them would be skipped anyway.
    lineStart = at;
  }
  // The last line need not end in a separator; after a final newline this takes an empty line,
  // which is skipped.
  take(text.size());
  return words;
}

std::string JapaneseG2P::phonemize(std::string_view text) const {
  // The trimmed range: from the first to past the last scalar that is
  // neither white space nor a newline.
  std::size_t first = text.size();
  // With these starting values a text without visible scalars leaves end at 0 and first at the
  // text size, so end <= first holds for empty and blank text alike.
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    if (unicode::isWhitespaceOrNewline(unicode::decodeNextLossy(text, at))) continue;
    first = std::min(first, start);
    end = at;
  }
  if (end <= first) throw KokoroAneError::inputProcessingFailed("Japanese G2P received empty text.");
  std::string phonemes = JapaneseKanaPipeline::phonemize(text.substr(first, end - first), tokenizer_, dictionaryWords_);
  if (phonemes.empty()) {
    throw KokoroAneError::inputProcessingFailed("Japanese G2P produced no phonemes for '" + std::string(text) + "'.");
  }
  return phonemes;
}

}  // namespace dezerezizi
