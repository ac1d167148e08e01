// Pieces the Hindi classes share (private to this folder).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "textnorm/src/tn/hi/tables.h"
#include "textnorm/src/tn/latin_helpers.h"

namespace textnorm::tn::hi::detail {

using namespace latin;

// Every class but the whitelist and the address reads digits: a span
// without one is declined before any other work.
inline bool has_digit(std::string_view t) noexcept {
  for (const char c : t) {
    if (is_digit(c)) return true;
  }
  return false;
}

// An integer part grouped with commas, Western (1,234,567) or Indian
// (12,34,567): the commas dropped; a plain digit run comes back as it is.
inline std::optional<std::string> grouped_integer(std::string_view t) {
  if (!contains(t, ',')) return std::string(t);
  const auto groups = split_at(t, ',');
  if (groups.front().empty() || groups.front().size() > 3 || !all_digits(groups.front())) return std::nullopt;
  for (std::size_t i = 1; i < groups.size(); ++i) {
    const bool last = i + 1 == groups.size();
    if (!all_digits(groups[i]) || groups[i].size() > 3 || groups[i].size() < (last ? 3u : 2u)) return std::nullopt;
  }
  return digits_of(t);
}

// "{} dashmlav {}": an integer and its fraction read digit by digit.
std::string point_words(std::int64_t whole, std::string_view fraction);

}  // namespace textnorm::tn::hi::detail
