// The Hindi written-to-spoken grammars: the number builders, the readings
// several classes share, and one class per written shape (each takes one
// token and returns its romanised Hindi words in lower-case ASCII, or
// declines).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "textnorm/src/tn/hi/tables.h"

namespace textnorm::tn::hi {

// Number words.
std::string hi_multiplier_to_words(std::uint64_t m);  // m >= 1
std::string hi_unsigned_to_words(std::uint64_t n);    // 0 gives ""
std::string hi_number_to_words(std::int64_t n);
std::string hi_time_words(std::uint32_t hour, std::uint32_t minute);

// Money and measures.
using HiCurrency = tables::currency_row;
std::string hi_money_words(std::int64_t major, std::int64_t minor, const HiCurrency& currency);
std::optional<std::string> hi_money_amount(std::string_view amount, const HiCurrency& currency);
bool hi_unit_matches(std::string_view token, std::string_view key);

// Electronic addresses.
std::string hi_address_piece_words(std::string_view piece);
std::string hi_address_words(std::string_view text);
std::string hi_url_words(std::string_view token);

// The classes.
std::optional<std::string> tn_hi_whitelist(std::string_view token);
std::optional<std::string> tn_hi_money(std::string_view token);
std::optional<std::string> tn_hi_measure(std::string_view token);
std::optional<std::string> tn_hi_date(std::string_view token);
std::optional<std::string> tn_hi_time(std::string_view token);
std::optional<std::string> tn_hi_electronic(std::string_view token);
std::optional<std::string> tn_hi_telephone(std::string_view token);
std::optional<std::string> tn_hi_ordinal(std::string_view token);
std::optional<std::string> tn_hi_decimal(std::string_view token);
std::optional<std::string> tn_hi_cardinal(std::string_view token);

}  // namespace textnorm::tn::hi
