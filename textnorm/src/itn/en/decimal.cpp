// English decimals ("three point one four" to "3.14") and numbers with a
// magnitude word ("one point five million" to "1.5 million").
#include "textnorm/src/itn/en/common.h"
#include "textnorm/src/itn/en/mod.h"

#include <array>

namespace textnorm::itn::en {

using namespace detail;

// Turns spoken decimals into text, building the fraction as a string of digits rather than a
// value, so leading zeros survive: "two point zero five" is "2.05". itn_en_decimal first looks for
// a closing magnitude word and reads the part before it, through en_decimal_reading if it has a
// spoken point. If that gives nothing, the whole lower-cased text goes to en_decimal_reading,
// which declines text without a point.
std::optional<std::string> en_decimal_reading(std::string_view t) {
  std::string_view text = t;
  std::string sign;
  if (text.size() > 5 && starts_with(text, "minus ")) {
    text.remove_prefix(6);
    sign = "-";
  } else if (text.size() >= 9 && starts_with(text, "negative ")) {
    text.remove_prefix(9);
    sign = "-";
  }
  // Stays empty when nothing is said before the point, and no zero is put in: "minus point five"
  // becomes "-.5".
  std::string integer_part;
  std::string_view fraction_words;
  if (text.size() > 5 && starts_with(text, "point ")) {
    fraction_words = text.substr(6);
  } else {
    const auto at = find_text(text, " point ");
    if (!at) return std::nullopt;
    const std::string_view before = text.substr(0, *at);
    if (!before.empty()) {
      const auto n = read64(before);
      if (!n) return std::nullopt;
      integer_part = int64_to_decimal(*n);
    }
    fraction_words = text.substr(*at + 7);
  }
  const auto words = split_white_space(fraction_words);
  std::string fraction;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (const auto d = en_digit_word_value(words[i])) {
      fraction.push_back(*d);
      continue;
    }
    // A tens word and a unit word make one two-digit group: "twenty five" 25.
    if (const auto t = tens_value(words[i]); t && i + 1 < words.size()) {
      if (const auto u = unit_value(words[i + 1]); u && *u >= 1 && *u <= 9) {
        fraction += int128_to_decimal(*t + *u);
        ++i;
        continue;
      }
    }
    // Any other word must be a number by itself, such as "twelve" for "12"; one that is not
    // declines the whole reading.
    const auto v = en_words_to_number(words[i]);
    if (!v) return std::nullopt;
    fraction += int128_to_decimal(*v);
  }
  if (fraction.empty()) return std::nullopt;
  return sign + integer_part + "." + fraction;
}

std::optional<std::string> itn_en_decimal(std::string_view span) {
  const std::string_view trimmed = trim_white_space(span);
  const std::string lower = to_lower(trimmed);
  static constexpr std::array<std::string_view, 4> magnitudes = {"trillion", "billion", "million", "thousand"};
  for (const std::string_view word : magnitudes) {
    if (!ends_with(lower, word)) continue;
    const std::string_view part = trim_white_space(std::string_view(lower).substr(0, lower.size() - word.size()));
    const std::string written = tail_as_written(trimmed, word);
    // Dereferenced unchecked, so each word in the list above must be known to scale_value.
    const int128_t magnitude = *scale_value(word);
    // A number part holding a scale as large as the magnitude is one
    // number for the cardinal: "two million five hundred thousand".
    bool larger_scale = false;
    for (const auto w : split_white_space(part)) {
      const auto s = scale_value(w);
      // Smaller scales may stay in the number part: in "five hundred thousand" the hundred is
      // below 1000, so the result is "500 thousand".
      larger_scale = larger_scale || (s && *s >= magnitude);
    }
    if (!larger_scale) {
      if (contains_text(part, " point ") || starts_with(part, "point ")) {
        if (const auto d = en_decimal_reading(part)) return *d + " " + written;
      } else if (const auto n = read64(part)) {
        return int64_to_decimal(*n) + " " + written;
      }
    }
    // No listed word ends with another, so once one has matched the rest need no test.
    break;
  }
  return en_decimal_reading(lower);
}

}  // namespace textnorm::itn::en
