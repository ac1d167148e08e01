// Text helpers shared by the synthesis text front end. A character is an
// extended grapheme cluster; texts that are compared are put in NFC first.
// All-ASCII text takes short paths with the same results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dezerezizi::ttstext {

bool isAscii(std::string_view text) noexcept;

// The characters of the text, as views into it.
std::vector<std::string_view> characters(std::string_view text);

// The first Unicode scalar of a character (U+FFFD for ill-formed bytes,
// 0 for an empty text).
char32_t firstScalar(std::string_view character) noexcept;

// A number: the character's first scalar has a Unicode numeric type.
bool isNumberCharacter(std::string_view character) noexcept;
// Any scalar of the text has a Unicode numeric type.
bool holdsNumber(std::string_view text) noexcept;

// Whitespace of the say-as and SSML rules: space separators (Zs) and the
// horizontal tab, not line breaks.
bool isSpaceOrTab(char32_t scalar) noexcept;
// Removes space separators and tabs from both ends, scalar by scalar.
std::string_view trimWhitespace(std::string_view text) noexcept;

// An optional "+" or "-" and one or more ASCII digits, nothing else, within
// a signed 64-bit integer.
std::optional<std::int64_t> parseInteger(std::string_view text) noexcept;

std::string lowercased(std::string_view text);
// The NFC form, for comparing texts under canonical equivalence.
std::string canonical(std::string_view text);

// The pieces between the characters equal to `separator` (an ASCII
// character), empty pieces dropped.
std::vector<std::string_view> splitAtCharacter(std::string_view text, char separator);
bool containsCharacter(std::string_view text, char character);
// Every character equal to `from` (ASCII) replaced by `to`.
std::string replacingCharacter(std::string_view text, char from, std::string_view to);

}  // namespace dezerezizi::ttstext
