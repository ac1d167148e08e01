// Characters as the Kokoro front ends classify them: a Character is one
// extended grapheme cluster, judged by its first Unicode scalar.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dezerezizi::KokoroAneCharacters {

// The first scalar is Alphabetic.
bool isLetter(std::string_view character) noexcept;
// The first scalar has a numeric type.
bool isNumber(std::string_view character) noexcept;
// The first scalar is White_Space.
bool isWhitespace(std::string_view character) noexcept;

// The text's grapheme clusters in order.
std::vector<std::string_view> characters(std::string_view text);
// True when the text is exactly one grapheme cluster.
bool isOneCharacter(std::string_view text);

}  // namespace dezerezizi::KokoroAneCharacters
