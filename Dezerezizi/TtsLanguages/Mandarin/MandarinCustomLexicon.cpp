/*
 * Builds a lexicon from raw entries, from text or from a file, and then finds its longest word at
 * a given place in a text. Both checked builders pass their token texts through tokenOf, which
 * throws at the first one it cannot turn into a writable token. Words are stored under canonical
 * keys, so differently composed spellings of a word meet in one entry. Construction from entries
 * ends in index(), whose length limits keep longestMatch from trying lengths that no word has.
 */
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinCustomLexicon.h"

#include <algorithm>
#include <array>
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
void splitFields(std::string_view line, std::vector<std::string_view>& fields) {
  // The caller reuses one vector for every line, so the fields of the line before must go first.
  fields.clear();
  std::size_t fieldStart = 0;
  for (std::size_t at = 0; at < line.size();) {
    // Decoding moves `at` past the scalar, so scalarStart is where a white space begins and `at`
    // where it ends. In a run of white space the two starts coincide, and no empty field is
    // stored.
    const std::size_t scalarStart = at;
    if (mandarin::isWhiteSpace(unicode::decodeNextLossy(line, at))) {
      if (scalarStart > fieldStart) fields.push_back(line.substr(fieldStart, scalarStart - fieldStart));
      fieldStart = at;
    }
  }
  if (line.size() > fieldStart) fields.push_back(line.substr(fieldStart));
}

// A leading '@' selects the raw form, and everything else must be a pinyin syllable with a tone
// digit. The word is passed in only to be quoted in the error messages.
MandarinCustomLexicon::Token tokenOf(std::string_view word, std::string_view text) {
  using Token = MandarinCustomLexicon::Token;
  const std::string quoted = "'" + std::string(word) + "'";
  if (text.empty()) fail(quoted + " has an empty token");
  if (text.front() == '@') {
    const std::string_view body = text.substr(1);
    if (body.empty()) fail(quoted + " has a bare '@' token");
    const auto& vocabulary = MandarinCustomLexicon::vocabulary();
    // Each character is checked on its own; the order in which the symbols stand is not examined.
    for (const std::string_view character : mandarin::characters(body)) {
      if (!vocabulary.contains(character)) {
        fail(quoted + " bopomofo token contains char '" + std::string(character) +
             "' that is not in the v1.1-zh vocab");
      }
    }
    return Token::ofBopomofo(std::string(body));
  }
  auto syllable = MandarinPinyinNormalizer::parseNumbered(text);
  if (!syllable) {
    fail(quoted + " has invalid pinyin token '" + std::string(text) + "' (expected base+tone-digit, e.g. 'zi4')");
  }
  // The encoded text is discarded. The call only proves that the syllable has a written form, so a
  // bad token fails here and not when speech is requested.
  if (!MandarinBopomofoMap::encode(syllable->base, syllable->tone, false)) {
    fail(quoted + " token '" + std::string(text) + "' parsed but MandarinBopomofoMap can't encode it");
  }
  return Token::ofSyllable(std::move(*syllable));
}

}  // namespace

void MandarinCustomLexicon::index() {
  maxKeyCharCount_ = 0;
  longestByFirstCharacter_.clear();
  for (const auto& [word, tokens] : entries_) {
    const auto characters = mandarin::characters(word);
    // An entry without characters can arrive through the unchecked constructor; it has no first
    // character to be indexed under.
    if (characters.empty()) continue;
    maxKeyCharCount_ = std::max(maxKeyCharCount_, characters.size());
    // A new first character starts at 0 and is raised to the longest word seen. Words of 2 and 4
    // characters that share a first character leave 4 there, whatever the longest word overall is.
    auto [entry, added] = longestByFirstCharacter_.try_emplace(mandarin::canonicalKey(characters.front()), 0);
    entry->second = std::max(entry->second, characters.size());
  }
}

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
  // Built on the first call and shared by later ones; the language makes this initialization
  // happen once even with several threads.
  static const mandarin::TextSet set = [] {
    mandarin::TextSet characters;
    const auto addEvery = [&](std::string_view text) {
      for (const std::string_view c : languagetext::characters(text)) characters.emplace(c);
    };
    for (const auto& spelling : MandarinBopomofoMap::initials()) addEvery(spelling.symbol);
    for (const auto& spelling : MandarinBopomofoMap::finals()) addEvery(spelling.symbol);
    addEvery("12345R");
    // A punctuation mark goes in whole, whereas the symbols above are split into their characters.
    for (const std::string_view mark : MandarinBopomofoMap::punctuation) characters.emplace(mark);
    return characters;
  }();
  return set;
}

// index() reads entries_, so it can run only after the entries have been moved in.
MandarinCustomLexicon::MandarinCustomLexicon(Entries entries) : entries_(std::move(entries)) { index(); }

const MandarinCustomLexicon& MandarinCustomLexicon::empty() {
  static const MandarinCustomLexicon lexicon;
  return lexicon;
}

MandarinCustomLexicon MandarinCustomLexicon::fromRawEntries(const RawEntries& raw) {
  Entries entries;
  entries.reserve(raw.size());
  for (const auto& [word, texts] : raw) {
    if (word.empty()) fail("empty word");
    if (texts.empty()) fail("'" + word + "' has no tokens");
    std::vector<Token> tokens;
    tokens.reserve(texts.size());
    for (const std::string& text : texts) tokens.push_back(tokenOf(word, text));
    // Two raw words with the same canonical key do not fail here: the later one in the map's order
    // replaces the earlier. parse() refuses such a pair.
    entries.insert_or_assign(mandarin::canonicalKey(word), std::move(tokens));
  }
  return MandarinCustomLexicon(std::move(entries));
}

MandarinCustomLexicon MandarinCustomLexicon::parse(std::string_view text) {
  if (!unicode::isValidUtf8(text)) fail("text is not valid UTF-8");
  // Every line is read before any token is checked, so a line fault later
  // in the file wins over a token fault earlier.
  struct Line {
    // Points at the entry's still empty token list, so entries must lose no element before the
    // second loop has filled it.
    std::vector<Token>* tokens;
    std::string_view word;
    // An index, not a pointer, because tokenTexts may move its storage as it grows.
    std::size_t firstText;
    std::size_t textCount;
  };
  Entries entries;
  // The number of newlines plus one is the number of lines, so the loop cannot add more entries
  // than are reserved here.
  entries.reserve(std::count(text.begin(), text.end(), '\n') + 1);
  std::vector<Line> lines;
  std::vector<std::string_view> tokenTexts;
  std::vector<std::string_view> fields;
  std::size_t number = 1;
  // The `<=` lets a last line without a newline be read, and after a final newline one more empty
  // line, which is skipped. The line number advances in the loop header, so skipped lines count
  // too.
  for (std::size_t start = 0; start <= text.size(); ++number) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // On the last line this gives text.size() + 1, which ends the loop.
    start = end + 1;
    const std::string_view trimmed = ttstext::trimWhitespace(line);
    // Only a '#' that opens the line makes a comment; one further along is read as a field.
    if (trimmed.empty() || trimmed.front() == '#') continue;
    splitFields(trimmed, fields);
    if (fields.size() < 2) {
      fail("line " + std::to_string(number) + " has no tokens: '" + std::string(trimmed) + "'");
    }
    const auto [entry, added] = entries.try_emplace(mandarin::canonicalKey(fields.front()));
    if (!added) fail("duplicate word '" + std::string(fields.front()) + "' on line " + std::to_string(number));
    // After a first line "你好 ni3 hao3" with firstText 0 and textCount 2, the next word's texts
    // begin at 2. The views refer to `text`, which outlives both loops.
    lines.push_back({&entry->second, fields.front(), tokenTexts.size(), fields.size() - 1});
    tokenTexts.insert(tokenTexts.end(), fields.begin() + 1, fields.end());
  }
  for (const Line& line : lines) {
    line.tokens->reserve(line.textCount);
    for (std::size_t i = 0; i < line.textCount; ++i) {
      line.tokens->push_back(tokenOf(line.word, tokenTexts[line.firstText + i]));
    }
  }
  return MandarinCustomLexicon(std::move(entries));
}

MandarinCustomLexicon MandarinCustomLexicon::load(const std::filesystem::path& file) {
  const std::string bytes = platform::files::readWholeFile(file);
  // Checked here as well as in parse() so that the message can name the file.
  if (!unicode::isValidUtf8(bytes)) fail("file is not valid UTF-8 at " + file.string());
  return parse(bytes);
}

MandarinCustomLexicon MandarinCustomLexicon::merging(const MandarinCustomLexicon& other) const {
  Entries merged = entries_;
  for (const auto& [word, tokens] : other.entries_) merged.insert_or_assign(word, tokens);
  // Going through the constructor rebuilds the length index for the combined entries.
  return MandarinCustomLexicon(std::move(merged));
}

// Tries the longest possible word first and shortens it one character at a time. With "你好" and
// "你好吗" in the lexicon, a text that goes on after 你 is tried at 3 characters, then 2, then 1.
template <class Character>
std::optional<MandarinCustomLexicon::Match> MandarinCustomLexicon::longestMatchOf(
    const std::vector<Character>& characters, std::size_t start) const {
  if (entries_.empty() || start >= characters.size()) return std::nullopt;
  std::size_t n = std::min(characters.size() - start, maxKeyCharCount_);
  if (n == 0) return std::nullopt;
  // Only words that begin with this character can match, and none is
  // longer than the longest of them.
  const std::size_t* longestHere =
      mandarin::findCanonical(longestByFirstCharacter_, std::string_view(characters[start]));
  if (!longestHere) return std::nullopt;
  n = std::min(n, *longestHere);
  std::string window;
  // Byte offsets in window after each character. The first 16 need no heap allocation and the rest
  // go to moreEnds, so length 17 is found at moreEnds[0].
  std::array<std::size_t, 16> ends{};
  std::vector<std::size_t> moreEnds;
  for (std::size_t i = 0; i < n; ++i) {
    window += std::string_view(characters[start + i]);
    if (i < ends.size()) {
      ends[i] = window.size();
    } else {
      moreEnds.push_back(window.size());
    }
  }
  // Any prefix of NFC text is itself NFC, so one test of the whole window spares normalizing each
  // prefix.
  const bool plain = mandarin::isCertainlyNfc(window);
  for (std::size_t len = n; len >= 1; --len) {
    const std::size_t end = len <= ends.size() ? ends[len - 1] : moreEnds[len - 1 - ends.size()];
    const std::string_view word = std::string_view(window).substr(0, end);
    const auto found = plain ? entries_.find(word) : entries_.find(nfcKey(word));
    // The match points into entries_, so it is valid only while this lexicon exists unchanged.
    if (found != entries_.end()) return Match{len, &found->second};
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
