// German decimals: digits after "komma" ("zwei komma fünf" to "2,5"), with
// an optional scale word, and counts of millions without "komma".
#include "textnorm/src/itn/de/common.h"
#include "textnorm/src/itn/de/mod.h"

namespace textnorm::itn::de {

using namespace detail;

// A text with "komma" is settled entirely in the first branch and never reaches the second, which
// handles a number before a large scale word.
std::optional<std::string> itn_de_decimal(std::string_view span) {
  const std::string lower = lower_trim(span);
  std::string_view text = lower;
  if (contains_text(text, "komma")) {
    std::string sign;
    if (text.size() > 5 && starts_with(text, "minus ")) {
      sign = "-";
      text.remove_prefix(6);
    }
    const auto parts = split_on(text, "komma");
    if (parts.size() != 2) return std::nullopt;
    const std::string_view whole = trim_white_space(parts[0]);
    std::string_view fraction = trim_white_space(parts[1]);
    std::string_view scale;
    // The scale word is taken off before the digits are read and put back as a word, so "zwei
    // komma fünf millionen" gives "2,5 millionen".
    for (const std::string_view w : {"tausend", "million", "millionen", "milliarde", "milliarden", "billion",
                                     "billionen", "billiarde", "billiarden", "trillion", "trillionen"}) {
      if (ends_with(fraction, w)) {
        scale = w;
        fraction = before_suffix(fraction, w);
        break;
      }
    }
    // The number reader declines zero, so "null" and a missing whole part both keep this default.
    std::string integer = "0";
    if (!whole.empty() && whole != "null") {
      if (!scale.empty() && holds_scale_at_least(whole, scale)) return std::nullopt;
      const auto v = de_words_to_number(whole);
      if (!v) return std::nullopt;
      integer = int128_to_decimal(*v);
    }
    const auto digits = de_digit_words_to_digits(fraction);
    if (!digits) return std::nullopt;
    std::string out = sign + integer + "," + *digits;
    if (!scale.empty()) out += " " + std::string(scale);
    return out;
  }
  for (const std::string_view w : {"millionen", "million", "milliarden", "milliarde", "billionen", "billion"}) {
    if (!ends_with(text, w)) continue;
    const std::string_view before = before_suffix(text, w);
    // A bare "million" has no count to write, so it ends in none.
    if (before.empty()) continue;
    // "zweitausend millionen" passes, as 1000 is below a million, and gives "2000 millionen".
    // "eine milliarde zwei millionen" declines here, so the cardinal can read it whole.
    if (holds_scale_at_least(before, w)) return std::nullopt;
    const auto v = de_words_to_number(before);
    if (!v) return std::nullopt;
    return int128_to_decimal(*v) + " " + std::string(w);
  }
  return std::nullopt;
}

}  // namespace textnorm::itn::de
