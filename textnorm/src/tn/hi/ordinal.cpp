/*
 * Reads digits with an English or romanised Hindi ordinal ending into words: 1 to 10 come from the
 * ordinals table, and larger values are the cardinal with "vaan" joined on, so "21st" gives
 * "ikkeesvaan".
 */
#include "textnorm/src/tn/hi/common.h"
#include "textnorm/src/tn/hi/mod.h"

namespace textnorm::tn::hi {

using namespace detail;

std::optional<std::string> tn_hi_ordinal(std::string_view token) {
  std::string_view t = trim_white_space(token);
  if (!has_digit(t)) return std::nullopt;
  if (t.size() > 3 && (ends_with(t, "vaan") || ends_with(t, "veen"))) {
    t.remove_suffix(4);
  } else if (t.size() >= 3 && (ends_with(t, "th") || ends_with(t, "st") || ends_with(t, "nd") || ends_with(t, "rd"))) {
    t.remove_suffix(2);
  } else {
    return std::nullopt;
  }
  if (!non_empty_digits(t)) return std::nullopt;
  const auto value = parse_i64(t);
  // Zero has no ordinal here, and the table index below needs a value of at least 1.
  if (!value || *value < 1) return std::nullopt;
  if (*value <= 10) return std::string(tables::ordinals[static_cast<std::size_t>(*value - 1)].spoken);
  return hi_number_to_words(*value) + "vaan";
}

}  // namespace textnorm::tn::hi
