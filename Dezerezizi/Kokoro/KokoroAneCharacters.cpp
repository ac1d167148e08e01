/*
 * Splits UTF-8 text into grapheme clusters and classifies a cluster by its first scalar. The views
 * that characters returns point into the caller's text, which must outlive them.
 */
#include "Dezerezizi/Kokoro/KokoroAneCharacters.h"

#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi::KokoroAneCharacters {

namespace {

char32_t firstScalarOf(std::string_view character) noexcept {
  std::size_t position = 0;
  return character.empty() ? U'\0' : platform::unicode::decodeNext(character, position);
}

}  // namespace

bool isLetter(std::string_view character) noexcept {
  // An "e" followed by a combining accent is one letter: the first scalar, "e", decides.
  return !character.empty() && platform::unicode::isAlphabetic(firstScalarOf(character));
}

bool isNumber(std::string_view character) noexcept {
  return !character.empty() &&
         platform::unicode::numericType(firstScalarOf(character)) != platform::unicode::NumericType::none;
}

bool isWhitespace(std::string_view character) noexcept {
  return !character.empty() && platform::unicode::isWhiteSpace(firstScalarOf(character));
}

std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  // ASCII outside CR LF is one cluster per byte; only the rest asks ICU.
  bool simple = true;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // CR has to leave the fast path because CR LF is one cluster of two bytes.
    if (byte >= 0x80 || byte == '\r') {
      simple = false;
      break;
    }
  }
  if (simple) {
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) out.push_back(text.substr(i, 1));
    return out;
  }
  const auto bounds = platform::unicode::graphemeClusterBoundaries(text);
  out.reserve(bounds.size());
  // The offsets include the start and the end of the text: "a", CR, LF gives 0, 1, 3 and so two
  // clusters. Testing i + 1 avoids the wrap that size() - 1 would have on an empty list.
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) out.push_back(text.substr(bounds[i], bounds[i + 1] - bounds[i]));
  return out;
}

bool isOneCharacter(std::string_view text) {
  return !text.empty() && platform::unicode::graphemeClusterBoundaries(text).size() == 2;
}

}  // namespace dezerezizi::KokoroAneCharacters
