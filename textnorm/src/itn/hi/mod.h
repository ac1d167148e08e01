// The Hindi spoken-to-written passes and the number operations they share.
// Every pass takes the whole text and gives it back with what it recognises
// rewritten; words are compared byte for byte in the decomposed nukta form
// that the chain hands in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace textnorm::itn::hi {

using word_list = std::span<const std::string_view>;

// Number words, scale words and fraction words.
std::optional<int> hi_number_word_value(std::string_view word);
std::optional<std::int64_t> hi_scale_word_value(std::string_view word);
bool hi_is_fraction_word(std::string_view word);
bool hi_is_numeric_word(std::string_view word);  // number, scale or fraction word
bool hi_is_number_or_scale(std::string_view word);
std::optional<int> hi_digit_word_value(std::string_view word);  // number words 0 to 9

// Readers. None means no reading, also where a product or sum leaves the
// signed 64-bit range.
std::optional<std::int64_t> hi_parse_number_words(word_list words);
std::int64_t hi_smallest_scale(word_list words);
std::optional<std::int64_t> hi_words_to_number(word_list words);

// The runs of number words of one text, each read once: from every
// position, where the run of number, scale and fraction words ends (the
// numeric run) and where the run of number and scale words ends, and what
// `hi_words_to_number` reads from that position to each end. Passes that
// look for a run at every word ask here, so a text is read in linear time.
class hi_number_runs {
 public:
  explicit hi_number_runs(word_list words);

  // The numeric run from `start`: its end and its value; none when `start`
  // is not a numeric word (or lies past the end) or the run has no value.
  std::optional<std::pair<std::size_t, std::int64_t>> numeric(std::size_t start) const;
  std::size_t numeric_end(std::size_t start) const;
  // The same over number and scale words only.
  std::optional<std::pair<std::size_t, std::int64_t>> number_or_scale(std::size_t start) const;
  std::size_t number_or_scale_end(std::size_t start) const;

 private:
  struct reading {
    std::vector<std::size_t> end;
    std::vector<std::optional<std::int64_t>> value;
  };
  static reading read(word_list words, bool (*member)(std::string_view));
  reading numeric_, number_or_scale_;
};

std::string devanagari_integer(std::int64_t value);
std::string devanagari_digit_string(const std::vector<int>& digits);
void push_devanagari_digits(std::string& out, std::string_view text);
std::string devanagari_two_digits(std::int64_t value);

struct hi_token {
  std::string_view core, mark;
};
std::vector<hi_token> hi_split_trailing_marks(word_list words);

std::string itn_hi_cardinal(std::string_view text);

// Fractions, ordinals and decimals.
bool hi_is_time_word(std::string_view word);
std::optional<std::pair<std::string, std::size_t>> hi_bata_fraction(word_list words, std::size_t start);
bool hi_scale_follows(word_list words, std::size_t start);
std::string itn_hi_fraction(std::string_view text);
std::string itn_hi_ordinal(std::string_view text);
std::string itn_hi_decimal(std::string_view text);

// Money and measures.
std::optional<std::pair<std::string, std::size_t>> hi_paise(word_list words, std::size_t start);
std::vector<int> hi_digit_values(word_list words);
// The value of a fraction word followed by number words, as the measure
// pass writes it ("साढ़े तीन" 3.5); none when the words give no such value.
std::optional<std::string> hi_fraction_led_amount(word_list words);
std::string itn_hi_money(std::string_view text);
std::string itn_hi_measure(std::string_view text);

// Dates and times.
bool hi_is_month_name(std::string_view word);
bool hi_is_unit_word(std::string_view word);
bool hi_is_minute_word(std::string_view word);
bool hi_is_second_word(std::string_view word);
std::optional<std::pair<std::string_view, std::size_t>> hi_era(word_list words, std::size_t pos);
std::optional<std::pair<std::int64_t, std::size_t>> hi_number_before(const hi_number_runs& runs, word_list words,
                                                                     std::size_t start, bool (*test)(std::string_view));
std::string hi_time_text(std::int64_t hour, std::int64_t minutes, bool with_seconds, std::int64_t seconds);
std::string itn_hi_date(std::string_view text);
std::string itn_hi_time(std::string_view text);

// Whitelist, telephone numbers and addresses.
std::optional<std::pair<std::string, std::size_t>> hi_digit_group_run(word_list words, std::size_t start);
std::optional<std::string_view> hi_english_digit(std::string_view word);
bool hi_is_digit_word(std::string_view word);
std::string itn_hi_whitelist(std::string_view text);
std::string itn_hi_telephone(std::string_view text);
std::string itn_hi_address(std::string_view text);

}  // namespace textnorm::itn::hi
