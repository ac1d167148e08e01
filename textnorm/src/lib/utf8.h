// UTF-8 checking, decoding and encoding of our own, and the Unicode
// White_Space set that every trimming and splitting routine uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace textnorm::utf8 {

// True when the bytes are well-formed UTF-8: no overlong forms, no
// surrogates, nothing above U+10FFFF, no cut sequence.
bool is_valid(std::string_view bytes) noexcept;

// Decodes the character starting at `pos` of a well-formed text and
// advances `pos` past it. On a malformed sequence returns U+FFFD and
// advances by one byte.
char32_t next(std::string_view text, std::size_t& pos) noexcept;

// Length in bytes of the well-formed sequence at `pos`, or 0 when the
// bytes there are not one.
std::size_t sequence_length(std::string_view text, std::size_t pos) noexcept;

void append(std::string& out, char32_t c);

// Replaces every malformed sequence by U+FFFD.
std::string repair(std::string_view bytes);

// The Unicode White_Space property.
constexpr bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// True when `pos` is not inside a multi-byte character (the end counts).
inline bool is_boundary(std::string_view text, std::size_t pos) noexcept {
  return pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

}  // namespace textnorm::utf8
