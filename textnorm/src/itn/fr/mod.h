// The French spoken-to-written grammars: the number-word values, the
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

namespace textnorm::itn::fr {

// The value tables of the French number words.
std::optional<uint128_t> fr_scale_word_value(std::string_view word);
std::optional<std::uint64_t> fr_unit_word_value(std::string_view word);
std::optional<std::uint64_t> fr_tens_word_value(std::string_view word);

// Number words (cardinal).
std::optional<int128_t> fr_words_to_number(std::string_view text);
// The reader narrowed to 64 bits, as the French two-word rule asks it.
std::optional<std::int64_t> fr_words_to_number64(std::string_view text);
std::optional<std::string> itn_fr_cardinal(std::string_view span);

std::optional<std::string> fr_ordinal_stem_to_words(std::string_view stem);
std::optional<std::string> itn_fr_ordinal(std::string_view span);
std::optional<std::int64_t> fr_integer_part(std::string_view text);
std::optional<std::string> fr_read_decimal(std::string_view lower_text);
std::optional<std::string> itn_fr_decimal(std::string_view span);
std::optional<std::string> fr_simple_fraction(std::string_view text);
std::optional<std::string> itn_fr_fraction(std::string_view span);

std::optional<std::string> fr_money_amount(std::string_view text);
std::optional<std::string> fr_measure_amount(std::string_view text);
std::optional<std::string> itn_fr_money(std::string_view span);
std::optional<std::string> itn_fr_measure(std::string_view span);

std::optional<std::string> itn_fr_time(std::string_view span);
std::optional<std::string> itn_fr_date(std::string_view span);

std::optional<int> fr_digit_word(std::string_view word);
std::string fr_email_part(std::string_view part);
std::optional<std::string> itn_fr_whitelist(std::string_view span);
std::optional<std::string> itn_fr_punctuation(std::string_view span);
std::optional<std::string> itn_fr_electronic(std::string_view span);
std::optional<std::string> itn_fr_email(std::string_view span);
// The form the span tagger asks: what stands before the first symbol word
// and after the last is one word or a run of spelled letters and digits.
std::optional<std::string> itn_fr_email_span(std::string_view span);
std::optional<std::string> itn_fr_telephone(std::string_view span);

// Fills the French spoken-to-written chain, its span slots and the reader
// of the French two-word rule.
void set_fr_itn(std::vector<span_grammar>& chain, latin_itn_span_slots& span,
                std::function<std::optional<std::int64_t>(std::string_view)>& words_to_number);

}  // namespace textnorm::itn::fr
