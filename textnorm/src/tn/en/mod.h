// The English written-to-spoken grammars: the number builders and shared
// readings, and one class per written shape (each takes one token and
// returns its spoken words or declines).
#pragma once

#include "textnorm/src/lib/int128.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace textnorm::tn::en {

// Number words.
std::string en_hundreds_to_words(unsigned n);
std::string en_number_to_words(std::int64_t n);
std::string en_unsigned_to_words(uint128_t n);
std::string en_words_to_ordinal(std::string_view words);
std::string en_number_to_ordinal_words(std::int64_t n);
std::string en_money_number_words(std::int64_t n);
std::optional<std::string> en_fraction_words(std::string_view text, bool mixed);

// Dates and times shared by several classes.
std::string en_year_to_words(std::uint32_t year);
std::optional<std::string> en_month_name(std::string_view text);
std::optional<std::uint32_t> en_day_number(std::string_view text);

// Roman numerals.
std::optional<unsigned> roman_to_int(std::string_view text);
std::optional<unsigned> parse_roman_numeral(std::string_view text);

// Electronic addresses.
bool en_looks_like_domain(std::string_view text);

// The classes.
std::optional<std::string> tn_en_cardinal(std::string_view token);
std::optional<std::string> tn_en_ordinal(std::string_view token);
std::optional<std::string> tn_en_decimal(std::string_view token);
std::optional<std::string> tn_en_fraction(std::string_view token);
std::optional<std::string> tn_en_math(std::string_view token);
std::optional<std::string> tn_en_roman(std::string_view token);
std::optional<std::string> tn_en_whitelist(std::string_view token);
std::optional<std::string> tn_en_symbol(std::string_view token);
std::optional<std::string> tn_en_money(std::string_view token);
std::optional<std::string> tn_en_measure(std::string_view token);
std::optional<std::string> tn_en_date(std::string_view token);
std::optional<std::string> tn_en_time(std::string_view token);
std::optional<std::string> tn_en_range(std::string_view token);
std::optional<std::string> tn_en_electronic(std::string_view token);
std::optional<std::string> tn_en_telephone(std::string_view token);
std::optional<std::string> tn_en_address(std::string_view token);
std::optional<std::string> tn_en_alphanumeric(std::string_view token);

// Roman list markers and headings in running text rewritten as words.
std::string tn_en_roman_prepass(std::string_view text);

}  // namespace textnorm::tn::en
