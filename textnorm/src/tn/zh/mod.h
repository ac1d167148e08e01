// The Chinese written-to-spoken grammars: the number builders, the readings
// several classes share, and one class per written shape (each takes one
// token and returns its pinyin words in lower-case ASCII, or declines).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "textnorm/src/tn/zh/tables.h"

namespace textnorm::tn::zh {

// Number words.
std::string zh_group_to_words(unsigned n);  // 1 to 9999
std::string zh_number_to_words(std::int64_t n);
std::string zh_time_words(std::uint32_t hour, std::uint32_t minute);

// Money and measures.
using ZhCurrency = tables::currency_row;
std::optional<std::string> zh_money_amount(std::string_view amount, const ZhCurrency& currency);
bool zh_unit_suffix_matches(std::string_view token, std::string_view key);

// Electronic addresses and telephone numbers.
std::string zh_spell_electronic_piece(std::string_view piece);
std::string zh_spell_electronic(std::string_view text);
std::vector<std::string> zh_phone_groups(std::string_view text);

// The classes.
std::optional<std::string> tn_zh_whitelist(std::string_view token);
std::optional<std::string> tn_zh_money(std::string_view token);
std::optional<std::string> tn_zh_measure(std::string_view token);
std::optional<std::string> tn_zh_date(std::string_view token);
std::optional<std::string> tn_zh_time(std::string_view token);
std::optional<std::string> tn_zh_electronic(std::string_view token);
std::optional<std::string> tn_zh_telephone(std::string_view token);
std::optional<std::string> tn_zh_ordinal(std::string_view token);
std::optional<std::string> tn_zh_decimal(std::string_view token);
std::optional<std::string> tn_zh_cardinal(std::string_view token);

}  // namespace textnorm::tn::zh
