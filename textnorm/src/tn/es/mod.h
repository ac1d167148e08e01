// The Spanish written-to-spoken grammars: the number builders, the
// readings several classes share, and one class per written shape (each
// takes one token and returns its spoken words in lower-case ASCII, or
// declines).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace textnorm::tn::es {

// Number words; "uno" is never shortened here.
std::string es_words_below_thousand(unsigned n);  // 0 to 999; 0 gives ""
std::string es_words_below_million(unsigned n);   // 1 to 999999
std::string es_positive_number_to_words(std::uint64_t n);
std::string es_number_to_words(std::int64_t n);
// A final "uno" shortened before a noun ("veintiun", "ciento un").
std::string es_apocopate_uno(std::string_view words);

// A currency's words, folded from its table row.
struct EsCurrency {
  std::string major_one, major_other, minor_one, minor_other;
  bool feminine = false;
};
const EsCurrency& es_currency(std::string_view sign);  // a sign of tables::currencies
std::string es_money_words(std::int64_t units, std::int64_t hundredths, const EsCurrency& currency);
std::optional<std::string> es_read_money_amount(std::string_view amount, const EsCurrency& currency);
bool es_unit_suffix_matches(std::string_view token, std::string_view key);

// Electronic addresses.
std::string es_spell_electronic_piece(std::string_view text);
std::string es_spell_electronic(std::string_view text);
std::string es_spell_url(std::string_view address);

// The classes.
std::optional<std::string> tn_es_whitelist(std::string_view token);
std::optional<std::string> tn_es_money(std::string_view token);
std::optional<std::string> tn_es_measure(std::string_view token);
std::optional<std::string> tn_es_date(std::string_view token);
std::optional<std::string> tn_es_time(std::string_view token);
std::optional<std::string> tn_es_electronic(std::string_view token);
std::optional<std::string> tn_es_telephone(std::string_view token);
std::optional<std::string> tn_es_ordinal(std::string_view token);
std::optional<std::string> tn_es_decimal(std::string_view token);
std::optional<std::string> tn_es_cardinal(std::string_view token);

}  // namespace textnorm::tn::es
