// The German written-to-spoken grammars: the number builders, the readings
// several classes share, and one class per written shape (each takes one
// token and returns its spoken words in lower-case ASCII, or declines).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace textnorm::tn::de {

// Number words.
std::string de_below_hundred_to_words(unsigned n);  // 0 to 99
std::string de_hundreds_to_words(unsigned n);       // 0 to 999; 0 gives ""
std::string de_unsigned_to_words(std::uint64_t n);  // n >= 1
std::string de_number_to_words(std::int64_t n);
// Day ordinals ending in "er" ("erster", "einunddreissigster").
std::string de_date_ordinal_to_words(std::uint32_t n);
std::string de_time_to_words(std::uint32_t hour, std::uint32_t minute);

// A currency's words, folded from its table row.
struct DeCurrency {
  std::string major_one, major_other, minor_one, minor_other;
};
const DeCurrency& de_currency(std::string_view sign);  // a sign of tables::currencies
std::string de_money_words(std::int64_t units, std::int64_t hundredths, const DeCurrency& currency);
std::optional<std::string> de_read_money_amount(std::string_view amount, const DeCurrency& currency);
bool de_unit_suffix_matches(std::string_view token, std::string_view symbol);

// Electronic addresses and telephone numbers.
std::string de_label_to_words(std::string_view piece);
std::string de_domain_to_words(std::string_view text);
std::string de_url_to_words(std::string_view text);
std::vector<std::string> de_phone_groups(std::string_view text);

// The classes.
std::optional<std::string> tn_de_whitelist(std::string_view token);
std::optional<std::string> tn_de_money(std::string_view token);
std::optional<std::string> tn_de_measure(std::string_view token);
std::optional<std::string> tn_de_date(std::string_view token);
std::optional<std::string> tn_de_time(std::string_view token);
std::optional<std::string> tn_de_electronic(std::string_view token);
std::optional<std::string> tn_de_telephone(std::string_view token);
std::optional<std::string> tn_de_ordinal(std::string_view token);
std::optional<std::string> tn_de_decimal(std::string_view token);
std::optional<std::string> tn_de_cardinal(std::string_view token);

}  // namespace textnorm::tn::de
