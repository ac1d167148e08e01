// Shapes, parses, digit words and splitters that the written-to-spoken
// grammars of every language share.
#pragma once

#include "textnorm/src/lib/int128.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace textnorm::tn {

// Digits optionally split by single commas or periods (one leading
// separator allowed).
bool is_separated_number(std::string_view text) noexcept;
// One number whose groups of three may be separated by a space, a no-break
// space or a narrow no-break space.
bool split_leading_number(std::string_view text) noexcept;
// True for an empty text too: callers test the length where it matters.
bool all_digits(std::string_view text) noexcept;

std::optional<std::uint32_t> parse_u32(std::string_view text) noexcept;
std::optional<std::int64_t> parse_i64(std::string_view text) noexcept;
std::optional<uint128_t> parse_u128(std::string_view text) noexcept;

// One word per ASCII digit of the text, every other character skipped.
std::vector<std::string_view> de_digit_words(std::string_view text);
std::vector<std::string_view> en_digit_words(std::string_view text);
std::vector<std::string_view> es_digit_words(std::string_view text);
std::vector<std::string_view> fr_digit_words(std::string_view text);
std::vector<std::string_view> hi_digit_words(std::string_view text);
std::vector<std::string_view> ja_digit_words(std::string_view text);
std::vector<std::string_view> zh_digit_words(std::string_view text);

// The lists above joined with single spaces.
std::string de_digits_to_words(std::string_view text);
std::string en_digits_to_words(std::string_view text);
std::string es_digits_to_words(std::string_view text);
std::string fr_digits_to_words(std::string_view text);
std::string hi_digits_to_words(std::string_view text);
std::string zh_digits_to_words(std::string_view text);

// Telephone digit groups: separators are space ( ) - . ; other characters
// are skipped without ending a group.
std::vector<std::string> digit_groups(std::string_view text);

// The pieces between occurrences of `separator`, empty ones included.
std::vector<std::string_view> split_at(std::string_view text, char separator);
// As split_at, each piece trimmed of white space (electronic addresses at "/").
std::vector<std::string_view> split_at_trimmed(std::string_view text, char separator);

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

}  // namespace textnorm::tn
