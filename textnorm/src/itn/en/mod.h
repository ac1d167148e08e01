// The English spoken-to-written grammars: the number readers and one
// grammar per class. Each grammar takes one span and gives its written
// form or declines (none); none reports an error.
#pragma once

#include "textnorm/src/lib/grammars.h"
#include "textnorm/src/lib/int128.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace textnorm::itn::en {

// Number words (cardinal).
std::optional<char> en_digit_word_value(std::string_view word);
std::vector<std::string_view> split_words_skipping_a_and(std::string_view text);
bool en_a_placement_is_valid(const std::vector<std::string_view>& words);
std::optional<int128_t> en_words_to_number(std::string_view text);
std::optional<int128_t> en_words_to_number_lenient(std::string_view text);
std::optional<int128_t> en_words_to_number_core(const std::vector<std::string_view>& words);
std::optional<std::string> itn_en_cardinal(std::string_view span, const number_parser& parser);

std::optional<std::string> itn_en_ordinal(std::string_view span);

std::optional<std::string> en_decimal_reading(std::string_view lower_text);
std::optional<std::string> itn_en_decimal(std::string_view span);
std::optional<std::string> itn_en_fraction(std::string_view span);

std::optional<int128_t> en_money_amount_to_number(std::string_view words);
std::optional<std::string> en_digit_words_to_digits(std::string_view words);
std::optional<std::string> itn_en_money(std::string_view span);

std::optional<std::pair<std::string, std::string>> en_measure_value_and_unit(std::string_view lower_text);
std::optional<std::string> en_unit_symbol(std::string_view unit_words);
std::optional<std::string> itn_en_measure(std::string_view span);

std::string format_en_clock_time(std::int64_t hour, std::int64_t minute, std::string_view period,
                                 std::string_view zone);
std::optional<std::string> itn_en_time(std::string_view span, bool keep_small_number_words);

std::optional<std::int64_t> en_year_words_to_number(std::string_view text);
std::optional<std::string> en_month_name(std::string_view lower_word);
std::optional<std::string> itn_en_date(std::string_view span);

std::optional<char> en_digit_word_char(std::string_view word);
bool en_is_teen_word(std::string_view word);
bool en_is_tens_word(std::string_view word);
bool en_is_tech_acronym(std::string_view word);
bool en_has_scale_word(std::string_view text);
std::optional<std::string> en_phone_words_to_digits(std::string_view text);
std::optional<std::string> en_format_phone(std::string_view lower_text);
std::optional<std::string> itn_en_telephone(std::string_view span);

std::string en_address_words_to_text(std::string_view text);
std::optional<std::string> itn_en_electronic(std::string_view span);
// The form the span tagger asks: the address covers the span from its
// first word to its last, so a long span neither swallows the words after
// the address nor glues the words before it to it.
std::optional<std::string> itn_en_electronic_span(std::string_view span);

// The whitelist of one expression, and the form the span tagger asks: an
// inside phrase there counts only when it covers the span's first word to
// its last, so a long span cannot swallow what follows a title.
std::optional<std::string> itn_en_whitelist(std::string_view span);
std::optional<std::string> itn_en_whitelist_span(std::string_view span);
std::optional<std::string> itn_en_punctuation(std::string_view span);
std::optional<std::string> itn_en_word(std::string_view span);

// Fills the English spoken-to-written slots of a grammar set.
void set_en_itn(en_itn_grammars& en);

}  // namespace textnorm::itn::en
