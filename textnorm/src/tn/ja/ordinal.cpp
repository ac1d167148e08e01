/*
 * Reads "第3" or "3rd" as "dai" and the number, taking the digits after the prefix or before the
 * suffix; zero declines, as does a number parse_i64 cannot read.
 */
#include "textnorm/src/tn/ja/common.h"
#include "textnorm/src/tn/ja/mod.h"

namespace textnorm::tn::ja {

using namespace detail;

std::optional<std::string> tn_ja_ordinal(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (!has_digit(t)) return std::nullopt;
  std::string_view digits;
  const std::string_view prefix = tables::ordinal_prefix.native;
  if (t.size() > prefix.size() && starts_with(t, prefix)) {
    digits = t.substr(prefix.size());
  } else {
    bool suffix = false;
    for (const std::string_view s : {"st", "nd", "rd", "th"}) suffix = suffix || ends_with(t, s);
    // Three bytes are the least that leave a digit before a two-letter suffix.
    if (t.size() < 3 || !suffix) return std::nullopt;
    digits = t.substr(0, t.size() - 2);
  }
  if (!non_empty_digits(digits)) return std::nullopt;
  const auto value = parse_i64(digits);
  if (!value || *value == 0) return std::nullopt;
  return "dai " + ja_number_to_words(*value);
}

}  // namespace textnorm::tn::ja
