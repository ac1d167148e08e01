/*
 * Turns the text of a phoneme vocabulary into a map from NFC token to id, then uses that map to
 * turn phoneme strings into ids. The file constructor only reads the text and hands it to parse,
 * so both ways in apply the same rules and fail with the same error type. Map keys are normalized
 * once while parsing, and lookups bring their text to the same form. After parsing, the lookups
 * are const and leave the map as it is.
 */
#include "Dezerezizi/LuxTts/LuxTtsTokenizer.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/LuxTts/LuxTtsError.h"
#include "platform/foundation/Errors/ExceptionText.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace unicode = platform::unicode;

namespace {

const AppLogger& tokenizerLogger() {
  static const AppLogger instance("com.zoviva", "LuxTtsTokenizer");
  return instance;
}

// A signed decimal integer filling the whole text ("+7" and "-3" included),
// none past the 64-bit range.
std::optional<std::int64_t> tokenIdOf(std::string_view text) {
  // std::from_chars takes a minus but no plus, so the plus is cut here. The second test keeps
  // "+-3" from then passing as -3.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A partial match is refused too: "7 " or "7\r" stops before the end of the text and gives no
  // id.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// One scalar as a vocabulary key: itself unless NFC maps it elsewhere.
std::string scalarKey(char32_t scalar) {
  std::string text;
  unicode::appendUtf8(text, scalar);
  // ASCII is already NFC. Other scalars pay for normalization only when the quick check says a
  // definite no.
  if (scalar < 0x80 || unicode::nfcQuickCheck(scalar) != unicode::QuickCheck::no) return text;
  return unicode::normalizeNfc(text);
}

}  // namespace

LuxTtsTokenizer::LuxTtsTokenizer(const std::filesystem::path& file) {
  std::string text;
  try {
    text = platform::files::readUtf8TextFile(file);
  } catch (...) {
    throw LuxTtsError::tokenizerFailed("cannot read " + file.string() + ": " +
                                       platform::exceptionText(std::current_exception()));
  }
  *this = parse(text);
}

LuxTtsTokenizer LuxTtsTokenizer::parse(std::string_view text) {
  LuxTtsTokenizer tokenizer;
  // With a final newline, start equals the size once more and yields an empty line, which is
  // skipped; the next start lies past the size and ends the loop.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    const std::size_t tab = line.find('\t');
    const std::optional<std::int64_t> id =
        tab == std::string_view::npos ? std::nullopt : tokenIdOf(line.substr(tab + 1));
    if (!id) throw LuxTtsError::tokenizerFailed("malformed tokens.txt line: " + std::string(line));
    const std::string_view token = line.substr(0, tab);
    // The key is the normalized token, so a composed and a decomposed spelling of one token
    // collide here, even with equal ids.
    if (!tokenizer.tokenToId_.emplace(unicode::normalizeNfc(token), *id).second) {
      throw LuxTtsError::tokenizerFailed("duplicate token: " + std::string(token));
    }
  }
  const auto pad = tokenizer.tokenToId_.find(std::string_view("_"));
  if (pad == tokenizer.tokenToId_.end()) throw LuxTtsError::tokenizerFailed("tokens.txt has no pad token '_'");
  tokenizer.padId_ = pad->second;
  return tokenizer;
}

std::vector<std::int64_t> LuxTtsTokenizer::encode(std::string_view text) const {
  std::vector<std::int64_t> out;
  out.reserve(text.size());
  std::set<std::string> skipped;
  for (std::size_t at = 0; at < text.size();) {
    std::string key = scalarKey(unicode::decodeNext(text, at));
    const auto found = tokenToId_.find(key);
    if (found != tokenToId_.end()) {
      out.push_back(found->second);
    } else {
      skipped.insert(std::move(key));
    }
  }
  if (!skipped.empty()) {
    // NFC keys in byte order: their scalars in code point order.
    std::string message = "Skipped OOV phoneme tokens:";
    for (const std::string& scalar : skipped) message += " " + scalar;
    tokenizerLogger().warning(message);
  }
  return out;
}

std::vector<std::int64_t> LuxTtsTokenizer::ids(const std::vector<std::string>& tokens) const {
  std::vector<std::int64_t> out;
  out.reserve(tokens.size());
  for (const std::string& token : tokens) {
    if (const auto found = id(token)) out.push_back(*found);
  }
  return out;
}

std::optional<std::int64_t> LuxTtsTokenizer::id(std::string_view token) const {
  auto found = tokenToId_.find(token);
  // Keys are all NFC, so a direct hit needs no normalization; only a miss pays for it.
  if (found == tokenToId_.end()) found = tokenToId_.find(unicode::normalizeNfc(token));
  if (found == tokenToId_.end()) return std::nullopt;
  return found->second;
}

}  // namespace dezerezizi
