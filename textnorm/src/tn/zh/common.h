// Pieces the Chinese classes share (private to this folder).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "textnorm/src/tn/latin_helpers.h"
#include "textnorm/src/tn/zh/tables.h"

namespace textnorm::tn::zh::detail {

using namespace latin;

// Every class but the whitelist and the address reads digits: a span
// without one is declined before any other work.
inline bool has_digit(std::string_view t) noexcept {
  for (const char c : t) {
    if (is_digit(c)) return true;
  }
  return false;
}

using latin::contains;
inline bool contains(std::string_view t, std::string_view s) noexcept { return t.find(s) != std::string_view::npos; }

// An integer part written with commas between groups of three ("1,234"),
// the commas dropped; a plain digit run comes back as it is.
inline std::optional<std::string> grouped_integer(std::string_view t) {
  if (!contains(t, ',')) return std::string(t);
  const auto groups = split_at(t, ',');
  if (groups.front().empty() || groups.front().size() > 3 || !all_digits(groups.front())) return std::nullopt;
  for (std::size_t i = 1; i < groups.size(); ++i) {
    if (groups[i].size() != 3 || !all_digits(groups[i])) return std::nullopt;
  }
  return digits_of(t);
}

// "{} dian {}" of an integer and a fraction read digit by digit.
std::string point_words(std::int64_t whole, std::string_view fraction);

}  // namespace textnorm::tn::zh::detail
