// The Spanish spoken-to-written grammars: the number-word values, the
// reader and one grammar per class. Each grammar takes one span and gives
// its written form or declines (none); none reports an error.
#pragma once

#include "textnorm/src/lib/grammars.h"
#include "textnorm/src/lib/int128.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace textnorm::itn::es {

// The value tables of the Spanish number words: magnitude words ("mil" ..
// "cuatrillones") and the number words "cero" to "veintinueve".
std::optional<int128_t> es_magnitude_word_value(std::string_view word);
std::optional<std::int64_t> es_number_word_value(std::string_view word);

// Number words (cardinal).
std::optional<uint128_t> es_words_to_number(std::string_view text);
bool es_has_magnitude_word(std::string_view text);
std::vector<std::string_view> es_number_tokens(std::string_view text);
std::optional<std::string> itn_es_cardinal(std::string_view span);

std::optional<std::string> itn_es_ordinal(std::string_view span);
std::optional<std::string> es_fraction_words(std::string_view text);
std::optional<std::string> itn_es_fraction(std::string_view span);
std::optional<std::string> es_fraction_digits(std::string_view text);
std::pair<std::string, std::string> es_split_magnitude(std::string_view text);
std::optional<std::string> itn_es_decimal(std::string_view span);

std::optional<std::string> es_money_with_con(std::string_view text);
std::optional<std::string> es_money_plain(std::string_view text);
std::optional<std::string> es_money_cents_only(std::string_view text);
std::optional<std::string> es_money_minor_only(std::string_view text);
std::optional<std::string> itn_es_money(std::string_view span);
std::optional<std::string> itn_es_measure(std::string_view span);

std::optional<std::int64_t> es_hour_value(std::string_view text);
std::optional<std::int64_t> es_minute_value(std::string_view text);
std::optional<std::int64_t> es_day_value(std::string_view text);
std::string es_write_time(std::string_view article, std::int64_t hour, std::int64_t minutes, std::string_view mark,
                          std::string_view zone);
std::optional<std::string> itn_es_time(std::string_view span);
std::optional<std::string> itn_es_date(std::string_view span);

std::optional<std::string> itn_es_telephone(std::string_view span);
std::optional<std::string> itn_es_electronic(std::string_view span);
// The form the span tagger asks: what stands before the first symbol word
// and after the last is one word or a run of spelled letters and digits.
std::optional<std::string> itn_es_electronic_span(std::string_view span);
// The whitelist of one expression, and the span tagger's form, which takes
// a phrase only when it runs from the span's first word into its last.
std::optional<std::string> itn_es_whitelist(std::string_view span);
std::optional<std::string> itn_es_whitelist_span(std::string_view span);
std::optional<std::string> itn_es_punctuation(std::string_view span);

// Fills the Spanish spoken-to-written chain and its span slots.
void set_es_itn(std::vector<span_grammar>& chain, latin_itn_span_slots& span);

}  // namespace textnorm::itn::es
