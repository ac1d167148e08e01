// The French written-to-spoken grammars: the number builders, the
// readings several classes share, and one class per written shape (each
// takes one token and returns its spoken words in lower-case ASCII, or
// declines).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace textnorm::tn::fr {

// Number words. `last_group` decides the plural "cents" (only in numbers
// below one thousand).
std::string fr_words_below_thousand(unsigned n, bool last_group);  // 0 to 999; 0 gives ""
std::string fr_positive_number_to_words(std::uint64_t n);
std::string fr_number_to_words(std::int64_t n);
std::string fr_year_words(std::uint32_t year);
std::string fr_clock_words(std::uint32_t hour, std::uint32_t minute);
std::string fr_spell_digits(std::string_view text);

// A currency's words, folded from its table row.
struct FrCurrency {
  std::string major_one, major_other, minor_one, minor_other;
  bool feminine = false;
};
const FrCurrency& fr_currency(std::string_view sign);  // a sign of tables::currencies
std::string fr_money_words(std::int64_t units, std::int64_t hundredths, const FrCurrency& currency);
std::optional<std::string> fr_read_money_amount(std::string_view amount, const FrCurrency& currency);
bool fr_unit_suffix_matches(std::string_view token, std::string_view key);

// Electronic addresses.
std::string fr_spell_electronic_piece(std::string_view text);
std::string fr_spell_electronic(std::string_view text);

// The classes.
std::optional<std::string> tn_fr_whitelist(std::string_view token);
std::optional<std::string> tn_fr_money(std::string_view token);
std::optional<std::string> tn_fr_measure(std::string_view token);
std::optional<std::string> tn_fr_date(std::string_view token);
std::optional<std::string> tn_fr_time(std::string_view token);
std::optional<std::string> tn_fr_electronic(std::string_view token);
std::optional<std::string> tn_fr_telephone(std::string_view token);
std::optional<std::string> tn_fr_ordinal(std::string_view token);
std::optional<std::string> tn_fr_decimal(std::string_view token);
std::optional<std::string> tn_fr_cardinal(std::string_view token);

}  // namespace textnorm::tn::fr
