/*
 * Splits, trims, searches, parses and folds UTF-8 text by user-perceived character rather than by
 * byte. Several helpers first scan for a non-ASCII byte: pure ASCII is handled byte by byte,
 * anything else goes through the Unicode library's cluster boundaries, case mapping or
 * normalisation. Functions that return views point into the caller's text, which must outlive
 * them; those that return strings own their result.
 */
#include "Dezerezizi/TtsFrontEnd/TtsText.h"

#include <charconv>

#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi::ttstext {

namespace unicode = platform::unicode;

bool isAscii(std::string_view text) noexcept {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  if (isAscii(text)) {
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
      // CR LF is one character; every other ASCII byte is one of its own.
      const std::size_t length = text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
      out.push_back(text.substr(at, length));
      at += length;
    }
    return out;
  }
  // Neighbouring boundaries enclose one character, so n boundaries give n - 1 views. Empty text
  // counts as ASCII and has already returned.
  const auto boundaries = unicode::graphemeClusterBoundaries(text);
  out.reserve(boundaries.size());
  for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
    out.push_back(text.substr(boundaries[i], boundaries[i + 1] - boundaries[i]));
  }
  return out;
}

char32_t firstScalar(std::string_view character) noexcept {
  if (character.empty()) return 0;
  std::size_t at = 0;
  return unicode::decodeNextLossy(character, at);
}

// Only the first scalar decides, so a digit that carries a combining mark still counts as a
// number.
bool isNumberCharacter(std::string_view character) noexcept {
  if (character.empty()) return false;
  const auto c = static_cast<unsigned char>(character.front());
  if (c < 0x80) return c >= '0' && c <= '9';
  return unicode::numericType(firstScalar(character)) != unicode::NumericType::none;
}

bool holdsNumber(std::string_view text) noexcept {
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) {
      if (c >= '0' && c <= '9') return true;
      ++at;
      continue;
    }
    // The decoder moves `at` past the scalar it reads, which is what advances the loop on this
    // path.
    if (unicode::numericType(unicode::decodeNextLossy(text, at)) != unicode::NumericType::none) return true;
  }
  return false;
}

bool isSpaceOrTab(char32_t scalar) noexcept { return scalar == U'\t' || unicode::isSpaceSeparator(scalar); }

// Text of nothing but blanks is used up by the forward loop; the backward loop then has no room to
// run and the result is empty.
std::string_view trimWhitespace(std::string_view text) noexcept {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    if (!isSpaceOrTab(unicode::decodeNextLossy(text, next))) break;
    start = next;
  }
  std::size_t end = text.size();
  while (end > start) {
    // The last scalar begins at most three continuation bytes back.
    std::size_t begin = end - 1;
    while (begin > start && end - begin < 4 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    std::size_t after = begin;
    const char32_t scalar = unicode::decodeNextLossy(text, after);
    // The scalar must end exactly at `end`; otherwise the tail is stray bytes, and trimming stops.
    // For "a" and a no-break space (C2 A0), end is 3, begin steps back to 1, the decode ends at 3,
    // and end becomes 1.
    if (after != end || !isSpaceOrTab(scalar)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

std::optional<std::int64_t> parseInteger(std::string_view text) noexcept {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // Checked before the conversion, so a second sign as in "+-5" is refused here.
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parsed with its sign, so the lowest value fits.
  std::string_view signedDigits = negative ? text : digits;
  // from_chars accepts a leading minus but no plus, so "+5" is passed as "5" and "-5" whole.
  // 9223372036854775808 is out of range and gives none, but with a minus it fits.
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
  if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
  return value;
}

std::string lowercased(std::string_view text) {
  if (!isAscii(text)) return unicode::toLower(text);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string canonical(std::string_view text) {
  if (isAscii(text)) return std::string(text);
  return unicode::normalizeNfc(text);
}

std::vector<std::string_view> splitAtCharacter(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t pieceStart = 0;
  // Ends the current piece at `at` and starts the next at `resume`, skipping an empty one. For
  // "a,,b" the calls are (1, 2), (2, 3) and (4, 4), which yield "a", nothing and "b".
  const auto cut = [&](std::size_t at, std::size_t resume) {
    if (at > pieceStart) pieces.push_back(text.substr(pieceStart, at - pieceStart));
    pieceStart = resume;
  };
  if (isAscii(text)) {
    for (std::size_t at = 0; at < text.size(); ++at) {
      if (text[at] == separator) cut(at, at + 1);
    }
  } else {
    // A separator followed by a combining mark is another character.
    const auto boundaries = unicode::graphemeClusterBoundaries(text);
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
      if (boundaries[i + 1] - boundaries[i] == 1 && text[boundaries[i]] == separator) cut(boundaries[i], boundaries[i + 1]);
    }
  }
  // The last piece has no separator after it, so it is closed here.
  cut(text.size(), text.size());
  return pieces;
}

bool containsCharacter(std::string_view text, char character) {
  // The byte search settles absence cheaply. A hit in non-ASCII text proves nothing yet, because
  // the byte may be the base of a longer cluster, so the characters are then compared whole.
  if (text.find(character) == std::string_view::npos) return false;
  if (isAscii(text)) return true;
  for (auto c : characters(text)) {
    if (c.size() == 1 && c.front() == character) return true;
  }
  return false;
}

std::string replacingCharacter(std::string_view text, char from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  if (isAscii(text)) {
    for (char c : text) {
      if (c == from) {
        out += to;
      } else {
        out += c;
      }
    }
    return out;
  }
  for (auto c : characters(text)) {
    // A cluster that merely begins with `from`, such as the letter with a combining accent, is
    // longer than one byte and is kept. Replacement text is appended without being scanned again.
    if (c.size() == 1 && c.front() == from) {
      out += to;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace dezerezizi::ttstext
