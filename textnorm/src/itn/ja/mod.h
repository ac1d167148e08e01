// The Japanese spoken-to-written passes: kanji numerals read into digits.
// Every pass takes the whole text and gives it back with its patterns
// rewritten; nothing else changes, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace textnorm::itn::ja {

bool ja_is_numeral_char(char32_t c);
std::optional<int> ja_digit_value(char32_t c);
bool ja_is_digit_char(char32_t c);

std::optional<std::int64_t> ja_numeral_group_value(std::u32string_view group);
std::optional<std::int64_t> ja_numeral_value(std::string_view text);
std::string ja_format_grouped(std::int64_t value);
std::string itn_ja_cardinal(std::string_view text);

std::string ja_digits_to_text(std::string_view digits);
std::optional<std::pair<std::string, std::size_t>> ja_read_decimal(std::string_view text);
std::string itn_ja_fraction(std::string_view text);
std::string itn_ja_decimal(std::string_view text);
std::string itn_ja_ordinal(std::string_view text);

std::string ja_convert_before_unit(std::string_view text, std::string_view unit);
std::string itn_ja_date(std::string_view text);
std::string itn_ja_time(std::string_view text);

}  // namespace textnorm::itn::ja
