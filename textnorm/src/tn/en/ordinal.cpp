/*
 * Reads digits with an ordinal ending, such as 21st, as ordinal words. An ending that does not
 * suit the number is kept and spoken after the cardinal or the digits.
 */
#include "textnorm/src/tn/en/common.h"
#include "textnorm/src/tn/en/mod.h"

namespace textnorm::tn::en {

using namespace detail;

namespace {

std::string_view expected_suffix(std::int64_t n) {
  const std::int64_t h = n % 100;
  // 11, 12 and 13 take "th" despite their last digit, in every hundred: 111 and 212 as well.
  if (h >= 11 && h <= 13) return "th";
  switch (n % 10) {
    case 1: return "st";
    case 2: return "nd";
    case 3: return "rd";
    default: return "th";
  }
}

}  // namespace

std::optional<std::string> tn_en_ordinal(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (t.size() < 2) return std::nullopt;
  const std::string_view suffix = t.substr(t.size() - 2);
  if (suffix != "st" && suffix != "nd" && suffix != "rd" && suffix != "th") return std::nullopt;
  // Commas are removed first, so 1,000th is parsed as 1000.
  const std::string number = remove_char(t.substr(0, t.size() - 2), ',');
  if (!non_empty_digits(number)) return std::nullopt;
  const auto n = parse_i64(number);
  if (!n) return std::nullopt;
  if (suffix == expected_suffix(*n)) return en_number_to_ordinal_words(*n);
  // 21th gives "twenty one th"; from 100 on, the digits go to en_digits_to_words instead.
  const std::string words = *n <= 99 ? en_number_to_words(*n) : en_digits_to_words(number);
  return words + " " + std::string(suffix);
}

}  // namespace textnorm::tn::en
