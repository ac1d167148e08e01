// Small pieces the French spoken-to-written grammars share (private to
// this folder).
#pragma once

#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/lib/int128.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace textnorm::itn::fr::detail {

inline bool starts_with(std::string_view t, std::string_view s) noexcept {
  return t.size() >= s.size() && t.substr(0, s.size()) == s;
}
inline bool ends_with(std::string_view t, std::string_view s) noexcept {
  return t.size() >= s.size() && t.substr(t.size() - s.size()) == s;
}

// Lower-cased (full Unicode), then trimmed.
inline std::string lower_trim(std::string_view span) {
  return std::string(trim_white_space(to_lower(trim_white_space(span))));
}

inline std::string_view before_suffix(std::string_view t, std::string_view suffix) {
  return trim_white_space(t.substr(0, t.size() - suffix.size()));
}

inline bool has_space(std::string_view t) noexcept { return t.find(' ') != std::string_view::npos; }

// At least two digits, zero-filled.
inline std::string pad2(std::int64_t v) { return (v >= 0 && v < 10 ? "0" : "") + std::to_string(v); }

// A reading as a signed 64-bit number; a value outside has no written
// form and declines (its low 64 bits would be a wrapped, wrong number).
inline std::optional<std::int64_t> low64(std::optional<int128_t> v) {
  if (!v || *v > std::numeric_limits<std::int64_t>::max() || *v < std::numeric_limits<std::int64_t>::min()) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(*v);
}

// Digits in groups of three from the right, a space between groups.
inline std::string grouped_from_right(std::int64_t v) {
  const bool negative = v < 0;
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  const std::string digits = std::to_string(magnitude);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (digits.size() >= 4 && i > 0 && (digits.size() - i) % 3 == 0) out.push_back(' ');
    out.push_back(digits[i]);
  }
  return (negative ? "-" : "") + out;
}

}  // namespace textnorm::itn::fr::detail
