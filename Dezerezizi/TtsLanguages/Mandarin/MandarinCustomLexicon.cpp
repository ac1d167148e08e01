#include "Dezerezizi/TtsLanguages/Mandarin/MandarinCustomLexicon.h"

#include <algorithm>
#include <string>

#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"
#include "Dezerezizi/TtsFrontEnd/NfcKey.h"
#include "Dezerezizi/TtsFrontEnd/TtsText.h"
#include "Dezerezizi/TtsLanguages/LanguageText.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinBopomofoMap.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {

namespace unicode = platform::unicode;

[[noreturn]] void fail(const std::string& message) {
  throw KokoroAneError::inputProcessingFailed("MandarinCustomLexicon: " + message);
}

// Fields of a trimmed line, split at any White_Space character.
std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t fieldStart = 0;
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t scalarStart = at;
    if (unicode::isWhiteSpace(unicode::decodeNextLossy(line, at))) {
      if (scalarStart > fieldStart) fields.push_back(line.substr(fieldStart, scalarStart - fieldStart));
      fieldStart = at;
    }
  }
  if (line.size() > fieldStart) fields.push_back(line.substr(fieldStart));
  return fields;
}

MandarinCustomLexicon::Token tokenOf(const std::string& word, std::string_view text) {
  using Token = MandarinCustomLexicon::Token;
  if (text.empty()) fail("'" + word + "' has an empty token");
  if (text.front() == '@') {
    const std::string_view body = text.substr(1);
    if (body.empty()) fail("'" + word + "' has a bare '@' token");
    const auto& vocabulary = MandarinCustomLexicon::vocabulary();
    for (const std::string_view character : languagetext::characters(body)) {
      if (!vocabulary.contains(character)) {
        fail("'" + word + "' bopomofo token contains char '" + std::string(character) + "' that is not in the v1.1-zh vocab");
      }
    }
    return Token::ofBopomofo(std::string(body));
  }
  auto syllable = MandarinPinyinNormalizer::parseNumbered(text);
  if (!syllable) {
    fail("'" + word + "' has invalid pinyin token '" + std::string(text) + "' (expected base+tone-digit, e.g. 'zi4')");
  }
  if (!MandarinBopomofoMap::encode(syllable->base, syllable->tone, false)) {
    fail("'" + word + "' token '" + std::string(text) + "' parsed but MandarinBopomofoMap can't encode it");
  }
  return Token::ofSyllable(std::move(*syllable));
}

std::size_t longestKey(const MandarinCustomLexicon::Entries& entries) {
  std::size_t longest = 0;
  for (const auto& [word, tokens] : entries) {
    if (word.size() > longest) longest = std::max(longest, mandarin::characterCount(word));
  }
  return longest;
}

}  // namespace

MandarinCustomLexicon::Token MandarinCustomLexicon::Token::ofSyllable(MandarinPinyinNormalizer::Syllable syllable) {
  Token token;
  token.kind = Kind::syllable;
  token.syllable = std::move(syllable);
  return token;
}

MandarinCustomLexicon::Token MandarinCustomLexicon::Token::ofBopomofo(std::string text) {
  Token token;
  token.kind = Kind::bopomofo;
  token.bopomofo = std::move(text);
  return token;
}

const mandarin::TextSet& MandarinCustomLexicon::vocabulary() {
  static const mandarin::TextSet set = [] {
    mandarin::TextSet characters;
    const auto addEvery = [&](std::string_view text) {
      for (const std::string_view c : languagetext::characters(text)) characters.emplace(c);
    };
    for (const auto& spelling : MandarinBopomofoMap::initials()) addEvery(spelling.symbol);
    for (const auto& spelling : MandarinBopomofoMap::finals()) addEvery(spelling.symbol);
    addEvery("12345R");
    for (const std::string_view mark : MandarinBopomofoMap::punctuation) characters.emplace(mark);
    return characters;
  }();
  return set;
}

MandarinCustomLexicon::MandarinCustomLexicon(Entries entries)
    : entries_(std::move(entries)), maxKeyCharCount_(longestKey(entries_)) {}

const MandarinCustomLexicon& MandarinCustomLexicon::empty() {
  static const MandarinCustomLexicon lexicon;
  return lexicon;
}

MandarinCustomLexicon MandarinCustomLexicon::validated(const OrderedRaw& raw) {
  Entries entries;
  entries.reserve(raw.size());
  for (const auto& [word, texts] : raw) {
    if (word.empty()) fail("empty word");
    if (texts.empty()) fail("'" + word + "' has no tokens");
    std::vector<Token> tokens;
    tokens.reserve(texts.size());
    for (const std::string& text : texts) tokens.push_back(tokenOf(word, text));
    entries.insert_or_assign(nfcKey(word), std::move(tokens));
  }
  return MandarinCustomLexicon(std::move(entries));
}

MandarinCustomLexicon MandarinCustomLexicon::fromRawEntries(const RawEntries& raw) {
  return validated(OrderedRaw(raw.begin(), raw.end()));
}

MandarinCustomLexicon MandarinCustomLexicon::parse(std::string_view text) {
  if (!unicode::isValidUtf8(text)) fail("text is not valid UTF-8");
  OrderedRaw raw;
  mandarin::TextSet words;
  std::size_t number = 1;
  for (std::size_t start = 0; start <= text.size(); ++number) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    const std::string_view trimmed = ttstext::trimWhitespace(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    const auto fields = fieldsOf(trimmed);
    if (fields.size() < 2) {
      fail("line " + std::to_string(number) + " has no tokens: '" + std::string(trimmed) + "'");
    }
    std::string word(fields.front());
    if (!words.insert(nfcKey(word)).second) {
      fail("duplicate word '" + word + "' on line " + std::to_string(number));
    }
    raw.emplace_back(std::move(word), std::vector<std::string>(fields.begin() + 1, fields.end()));
  }
  return validated(raw);
}

MandarinCustomLexicon MandarinCustomLexicon::load(const std::filesystem::path& file) {
  const std::string bytes = platform::files::readWholeFile(file);
  if (!unicode::isValidUtf8(bytes)) fail("file is not valid UTF-8 at " + file.string());
  return parse(bytes);
}

MandarinCustomLexicon MandarinCustomLexicon::merging(const MandarinCustomLexicon& other) const {
  Entries merged = entries_;
  for (const auto& [word, tokens] : other.entries_) merged.insert_or_assign(word, tokens);
  return MandarinCustomLexicon(std::move(merged));
}

template <class Character>
std::optional<MandarinCustomLexicon::Match> MandarinCustomLexicon::longestMatchOf(
    const std::vector<Character>& characters, std::size_t start) const {
  if (entries_.empty() || start >= characters.size()) return std::nullopt;
  const std::size_t n = std::min(characters.size() - start, maxKeyCharCount_);
  if (n == 0) return std::nullopt;
  std::string word;
  for (std::size_t len = n; len >= 1; --len) {
    word.clear();
    for (std::size_t i = start; i < start + len; ++i) word += std::string_view(characters[i]);
    if (const auto* tokens = mandarin::findCanonical(entries_, word)) return Match{len, tokens};
  }
  return std::nullopt;
}

std::optional<MandarinCustomLexicon::Match> MandarinCustomLexicon::longestMatch(
    const std::vector<std::string>& characters, std::size_t start) const {
  return longestMatchOf(characters, start);
}

std::optional<MandarinCustomLexicon::Match> MandarinCustomLexicon::longestMatch(
    const std::vector<std::string_view>& characters, std::size_t start) const {
  return longestMatchOf(characters, start);
}

}  // namespace dezerezizi
