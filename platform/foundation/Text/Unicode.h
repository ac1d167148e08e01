// Unicode text handling over ICU for UTF-8 strings: scalar decoding, general
// categories, grapheme clusters (user-perceived characters), normalisation,
// case folding and width folding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::unicode {

inline constexpr char32_t replacementCharacter = U'\uFFFD';

// Decodes the scalar at `position` and moves past it. Malformed input (bad
// lead or continuation bytes, overlong forms, surrogates, values past
// U+10FFFF, a cut-off sequence) yields U+FFFD and skips one byte.
char32_t decodeNext(std::string_view text, std::size_t& position) noexcept;

// Appends the UTF-8 form of a scalar (U+FFFD for a non-scalar value).
void appendUtf8(std::string& out, char32_t scalar);

// General category "Sc" (currency symbol).
bool isCurrencySymbol(char32_t scalar) noexcept;
// Any punctuation category ("Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po").
bool isPunctuation(char32_t scalar) noexcept;

// The text cut into extended grapheme clusters, in order.
std::vector<std::string> graphemeClusters(std::string_view text);

// Canonical composition (NFC) and compatibility composition (NFKC).
std::string normalizeNfc(std::string_view text);
std::string normalizeNfkc(std::string_view text);

// Full case folding, for caseless comparison.
std::string foldCase(std::string_view text);

// Full-width ASCII and half-width Katakana and Hangul forms to their usual
// width; everything else unchanged.
std::string foldWidth(std::string_view text);

// Any symbol category ("Sm", "Sc", "Sk", "So").
bool isSymbol(char32_t scalar) noexcept;
// A letter of any letter category.
bool isLetter(char32_t scalar) noexcept;

// Full Unicode lower-casing (no locale).
std::string toLower(std::string_view text);

// Canonical decomposition with the combining marks removed, recomposed.
std::string removeDiacritics(std::string_view text);

// General categories of one scalar.
bool isControl(char32_t scalar) noexcept;         // "Cc"
bool isFormat(char32_t scalar) noexcept;          // "Cf"
bool isMark(char32_t scalar) noexcept;            // "Mn", "Mc", "Me"
bool isNumber(char32_t scalar) noexcept;          // "Nd", "Nl", "No"
bool isDecimalDigit(char32_t scalar) noexcept;    // "Nd"
bool isMathSymbol(char32_t scalar) noexcept;      // "Sm"
bool isSpaceSeparator(char32_t scalar) noexcept;  // "Zs"
// Letters, marks and numbers ("L", "M", "N").
bool isAlphanumeric(char32_t scalar) noexcept;
// The Uppercase and Lowercase properties (which take in more than "Lu" and
// "Ll", such as the Roman numerals and the modifier letters).
bool isUppercase(char32_t scalar) noexcept;
bool isLowercase(char32_t scalar) noexcept;

}  // namespace platform::unicode
