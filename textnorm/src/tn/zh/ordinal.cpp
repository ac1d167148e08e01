/*
 * Reads a whole number marked by the Chinese ordinal prefix or by an English suffix, as in "3rd",
 * as "di" and the number words; zero declines.
 */
#include "textnorm/src/tn/zh/common.h"
#include "textnorm/src/tn/zh/mod.h"

namespace textnorm::tn::zh {

using namespace detail;

std::optional<std::string> tn_zh_ordinal(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (!has_digit(t)) return std::nullopt;
  if (t.size() < 2) return std::nullopt;
  std::string_view digits;
  if (t.size() >= 3 && starts_with(t, tables::ordinal_prefix.native)) {
    digits = trim_white_space(t.substr(tables::ordinal_prefix.native.size()));
  } else {
    bool suffix = false;
    for (const std::string_view s : {"st", "nd", "rd", "th"}) suffix = suffix || ends_with(t, s);
    if (!suffix) return std::nullopt;
    // All four suffixes are two bytes long, so one cut serves them. The number is not trimmed
    // here, so "3 rd" fails the digit test.
    digits = t.substr(0, t.size() - 2);
  }
  if (!non_empty_digits(digits)) return std::nullopt;
  const auto value = parse_i64(digits);
  if (!value || *value == 0) return std::nullopt;
  return "di " + zh_number_to_words(*value);
}

}  // namespace textnorm::tn::zh
