// The Japanese written-to-spoken grammars: the readings several classes
// share and one class per written shape (each takes one token and returns
// its romaji words in lower-case ASCII, or declines). Numbers are said by
// ja_number_to_words of the shared words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "textnorm/src/tn/ja/tables.h"

namespace textnorm::tn::ja {

// Dates and times.
std::string ja_day_words(std::uint32_t day);
std::string ja_month_words(std::uint32_t month);
std::string ja_time_words(std::uint32_t hour, std::uint32_t minute);

// Money and measures.
using JaCurrency = tables::currency_row;
std::string ja_money_words(std::int64_t whole, std::int64_t hundredths, const JaCurrency& currency);
std::optional<std::string> ja_read_money_amount(std::string_view amount, const JaCurrency& currency);
bool ja_unit_suffix_matches(std::string_view token, std::string_view key);

// Electronic addresses.
std::string ja_address_piece_words(std::string_view piece);
std::string ja_address_words(std::string_view text);

// The classes.
std::optional<std::string> tn_ja_whitelist(std::string_view token);
std::optional<std::string> tn_ja_money(std::string_view token);
std::optional<std::string> tn_ja_measure(std::string_view token);
std::optional<std::string> tn_ja_date(std::string_view token);
std::optional<std::string> tn_ja_time(std::string_view token);
std::optional<std::string> tn_ja_electronic(std::string_view token);
std::optional<std::string> tn_ja_telephone(std::string_view token);
std::optional<std::string> tn_ja_ordinal(std::string_view token);
std::optional<std::string> tn_ja_decimal(std::string_view token);
std::optional<std::string> tn_ja_cardinal(std::string_view token);

}  // namespace textnorm::tn::ja
