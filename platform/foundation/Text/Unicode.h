// Unicode text handling over ICU for UTF-8 strings: scalar decoding, general
// categories, grapheme clusters (user-perceived characters), normalisation,
// case mapping and folding, width folding and character properties.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

// Canonical decomposition (NFD).
std::string normalizeNfd(std::string_view text);

// Full Unicode upper-casing with the root locale's rules (no locale of its own).
std::string toUpper(std::string_view text);

// Binary character properties of one scalar.
bool isWhiteSpace(char32_t scalar) noexcept;         // White_Space
bool isAlphabetic(char32_t scalar) noexcept;         // Alphabetic
bool isDiacritic(char32_t scalar) noexcept;          // Diacritic
bool isEmoji(char32_t scalar) noexcept;              // Emoji
bool isEmojiPresentation(char32_t scalar) noexcept;  // Emoji_Presentation
// General category "Zs" (space separator).
bool isSpaceSeparator(char32_t scalar) noexcept;
// The whitespace-and-newline set: categories "Zs", "Zl", "Zp", the
// horizontal tab, U+000A to U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t scalar) noexcept;

// The Numeric_Type property.
enum class NumericType { none, decimal, digit, numeric };
NumericType numericType(char32_t scalar) noexcept;
// The Numeric_Value property; none for a scalar without one.
std::optional<double> numericValue(char32_t scalar) noexcept;

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates,
// values past U+10FFFF or cut-off sequences).
bool isValidUtf8(std::string_view bytes) noexcept;

// Decodes the scalar at `position` and moves past it. Each maximal
// ill-formed subsequence (the longest start of a well-formed sequence, at
// least one byte) yields one U+FFFD and is skipped whole.
char32_t decodeNextLossy(std::string_view bytes, std::size_t& position) noexcept;

// The bytes as well-formed UTF-8: well-formed text unchanged, each maximal
// ill-formed subsequence turned into one U+FFFD.
std::string decodeUtf8Lossy(std::string_view bytes);

// Byte offsets where the extended grapheme clusters of the text begin, in
// order, followed by text.size() (so cluster i is [b[i], b[i + 1])). An
// empty text gives {0}. Ill-formed bytes count as U+FFFD, and every offset
// falls on a scalar boundary of the lossy decoding.
std::vector<std::size_t> graphemeClusterBoundaries(std::string_view text);

// General categories of one scalar ("Zs" above).
bool isControl(char32_t scalar) noexcept;         // "Cc"
bool isFormat(char32_t scalar) noexcept;          // "Cf"
bool isMark(char32_t scalar) noexcept;            // "Mn", "Mc", "Me"
bool isNumber(char32_t scalar) noexcept;          // "Nd", "Nl", "No"
bool isDecimalDigit(char32_t scalar) noexcept;    // "Nd"
bool isMathSymbol(char32_t scalar) noexcept;      // "Sm"
// Letters, marks and numbers ("L", "M", "N").
bool isAlphanumeric(char32_t scalar) noexcept;
// The Uppercase and Lowercase properties (which take in more than "Lu" and
// "Ll", such as the Roman numerals and the modifier letters).
bool isUppercase(char32_t scalar) noexcept;
bool isLowercase(char32_t scalar) noexcept;

// The NFC_Quick_Check property of one scalar: whether a text holding it may
// already be in NFC (yes), is not (no), or may be either (maybe).
enum class QuickCheck { yes, no, maybe };
QuickCheck nfcQuickCheck(char32_t scalar) noexcept;
// The Canonical_Combining_Class property (0 for starters). A text whose
// scalars all check yes is in NFC when the non-zero classes of each run of
// marks never decrease.
std::uint8_t canonicalCombiningClass(char32_t scalar) noexcept;

// Compatibility decomposition (NFKD).
std::string normalizeNfkd(std::string_view text);

// True when ICU's NFC quick check answers "yes" for the text: it is in NFC
// as it stands, so comparing it under canonical equivalence needs no
// normalisation. Text below U+0300 answers at once.
bool isQuickNfc(std::string_view text) noexcept;

// A lower-case character (one extended grapheme cluster): it changes when
// upper-cased and not when lower-cased (full mappings, root locale). So
// "ß" and "é" are lower case; "A", "1" and the title-case
// "ǅ" are not.
bool isLowercaseCharacter(std::string_view character);

// General categories "Zl" (line separator) and "Zp" (paragraph separator).
bool isLineSeparator(char32_t scalar) noexcept;
bool isParagraphSeparator(char32_t scalar) noexcept;

}  // namespace platform::unicode
