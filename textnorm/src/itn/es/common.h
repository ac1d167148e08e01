// Small pieces the Spanish spoken-to-written grammars share (private to
// this folder).
#pragma once

#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/lib/int128.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace textnorm::itn::es::detail {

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

inline bool has_space(std::string_view t) noexcept { return t.find(' ') != std::string_view::npos; }

inline std::string_view before_suffix(std::string_view t, std::string_view suffix) {
  return trim_white_space(t.substr(0, t.size() - suffix.size()));
}

inline std::string u128_to_decimal(uint128_t v) { return int128_to_decimal(static_cast<int128_t>(v)); }

// At least two digits, zero-filled.
inline std::string pad2(uint128_t v) {
  std::string s = u128_to_decimal(v);
  if (s.size() < 2) s.insert(0, 2 - s.size(), '0');
  return s;
}

inline std::optional<std::int64_t> narrow64(std::optional<uint128_t> v) noexcept {
  if (!v || *v > static_cast<uint128_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

// The reader's value of a text, as a 64-bit number.
inline std::optional<std::int64_t> read64(std::string_view text);

// A count of a magnitude ("doscientos mil millones") is taken only when no
// magnitude word in it is as large as the last one: "un billón quinientos
// mil millones" is the cardinal's 1500000000000, not 10^18 and more.
bool es_holds_magnitude_at_least(std::string_view number_text, std::string_view final_magnitude);

// "un", "uno", "una" 1, "cero" 0, "dos" .. "nueve" (telephone and electronic grammars).
std::optional<char> es_digit_word(std::string_view word);

// The hundreds ("cien" .. "novecientas") and tens ("treinta" .. "noventa") of the reader.
std::optional<int> es_hundreds_value(std::string_view word);
std::optional<int> es_tens_value(std::string_view word);

}  // namespace textnorm::itn::es::detail

namespace textnorm::itn::es {
std::optional<uint128_t> es_words_to_number(std::string_view text);
}

namespace textnorm::itn::es::detail {
inline std::optional<std::int64_t> read64(std::string_view text) { return narrow64(es_words_to_number(text)); }
}  // namespace textnorm::itn::es::detail
