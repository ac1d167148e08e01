// The Chinese spoken-to-written passes: everyday, traditional and financial
// numerals read into digits. Every pass takes the whole text and gives it
// back with its patterns rewritten; nothing else changes, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace textnorm::itn::zh {

bool zh_is_numeral_char(char32_t c);
std::optional<int> zh_digit_value(char32_t c);
bool zh_is_digit_char(char32_t c);
bool zh_is_large_unit(char32_t c);  // 万 萬 亿 億

std::optional<std::int64_t> zh_numeral_group_value(std::u32string_view group);
std::optional<std::int64_t> zh_numeral_value(std::string_view text);
std::optional<std::int64_t> zh_numeral_value(std::u32string_view text);
std::string zh_format_grouped(std::int64_t value);
std::optional<std::string> zh_cardinal_run_text(std::string_view text);
std::string itn_zh_cardinal(std::string_view text);

std::optional<std::string> zh_ordinal_number_text(std::string_view text);
std::string zh_digits_to_text(std::string_view digits);
std::optional<std::pair<std::string, std::size_t>> zh_read_decimal(std::string_view text);
std::string itn_zh_fraction(std::string_view text);
std::string itn_zh_decimal(std::string_view text);
std::string itn_zh_ordinal(std::string_view text);

std::optional<std::string> zh_digit_text(char32_t c);
std::string itn_zh_whitelist(std::string_view text);
std::string itn_zh_money(std::string_view text);

std::string zh_convert_before_unit(std::string_view text, std::string_view unit);
std::string itn_zh_date(std::string_view text);
std::string itn_zh_time(std::string_view text);

}  // namespace textnorm::itn::zh
