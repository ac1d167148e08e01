// The German spoken-to-written grammars: the number reader and one grammar
// per class. Each grammar takes one span and gives its written form or
// declines (none); none reports an error.
#pragma once

#include "textnorm/src/lib/grammars.h"
#include "textnorm/src/lib/int128.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace textnorm::itn::de {

// Number words (cardinal).
std::string de_split_number_compounds(std::string_view text);
std::optional<int128_t> de_words_to_number(std::string_view text);
std::optional<std::string> itn_de_cardinal(std::string_view span);

std::optional<std::string> itn_de_ordinal(std::string_view span);
std::optional<int> de_denominator_value(std::string_view word);
std::optional<std::string> de_simple_fraction(std::string_view text);
std::optional<std::string> itn_de_fraction(std::string_view span);
std::optional<std::string> itn_de_decimal(std::string_view span);

std::optional<std::string> de_digit_words_to_digits(std::string_view text);
std::optional<std::string> de_money_major_amount(std::string_view text);
std::optional<std::string> de_money_minor_amount(std::string_view text);
std::optional<std::string> itn_de_money(std::string_view span);
std::optional<std::string> de_measure_number(std::string_view text);
std::optional<std::string> itn_de_measure(std::string_view span);

std::optional<std::int64_t> de_clock_number(std::string_view text);
// The text without its trailing spelled zone letters, and the letters.
std::pair<std::string, std::string> de_time_zone_letters(std::string_view text);
std::pair<std::string, std::string> de_day_period(std::string_view text);
std::optional<std::string> itn_de_time(std::string_view span);
std::optional<std::int64_t> de_ordinal_day_value(std::string_view text);
std::optional<std::int64_t> de_year_value(std::string_view text);
std::optional<std::string> itn_de_date(std::string_view span);

std::optional<std::string> itn_de_telephone(std::string_view span);
std::optional<std::string> itn_de_electronic(std::string_view span);
// The form the span tagger asks: what stands before the first symbol word
// and after the last is one word or a run of spelled letters and digits,
// so a long span does not glue the words around an address into it.
std::optional<std::string> itn_de_electronic_span(std::string_view span);

// The whitelist of one expression, and the form the span tagger asks: a
// phrase there counts only when it runs from the span's first word into
// its last, so a long span cannot swallow what follows a title.
std::optional<std::string> itn_de_whitelist(std::string_view span);
std::optional<std::string> itn_de_whitelist_span(std::string_view span);
std::optional<std::string> itn_de_punctuation(std::string_view span);

// Fills the German spoken-to-written chain and its span slots.
void set_de_itn(std::vector<span_grammar>& chain, latin_itn_span_slots& span);

}  // namespace textnorm::itn::de
