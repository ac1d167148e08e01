/*
 * Reads a written decimal such as "-1.5 lakh" into Hindi words: scale word and sign are peeled off
 * first, the rest is split at its point, and point_words joins the two halves before sign and
 * scale are put back.
 */
#include "textnorm/src/tn/hi/common.h"
#include "textnorm/src/tn/hi/mod.h"

namespace textnorm::tn::hi {

using namespace detail;

std::optional<std::string> tn_hi_decimal(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (!has_digit(t)) return std::nullopt;
  if (t.empty()) return std::nullopt;
  std::string_view number = t, scale;
  for (const std::string_view s : {"crore", "lakh", "hazaar"}) {
    if (!ends_with(t, s)) continue;
    const std::string_view before = trim_end(t.substr(0, t.size() - s.size()));
    if (!before.empty()) {
      number = before;
      scale = s;
      break;
    }
  }
  const auto pieces = split_at(number, '.');
  if (pieces.size() != 2) return std::nullopt;
  std::string_view whole = pieces[0];
  const bool negative = !whole.empty() && whole.front() == '-';
  // The sign is held apart from the value because an integer part of 0, as in "-0.5", could not
  // carry it.
  if (negative) whole.remove_prefix(1);
  if (!non_empty_digits(pieces[1])) return std::nullopt;
  // The integer part may be grouped ("1,234.5" is 1234.5).
  const auto digits = grouped_integer(whole);
  if (!digits || !all_digits(*digits)) return std::nullopt;
  // A missing integer part is spoken as zero.
  const auto value = digits->empty() ? std::optional<std::int64_t>(0) : parse_i64(*digits);
  if (!value) return std::nullopt;
  std::string out = point_words(*value, pieces[1]);
  if (negative) out = "rhin " + out;
  if (!scale.empty()) out += " " + std::string(scale);
  return out;
}

}  // namespace textnorm::tn::hi
