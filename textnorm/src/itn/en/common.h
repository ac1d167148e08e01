// Small pieces the English spoken-to-written grammars share (private to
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

namespace textnorm::itn::en::detail {

inline bool starts_with(std::string_view t, std::string_view s) noexcept {
  return t.size() >= s.size() && t.substr(0, s.size()) == s;
}
inline bool ends_with(std::string_view t, std::string_view s) noexcept {
  return t.size() >= s.size() && t.substr(t.size() - s.size()) == s;
}
inline bool is_ascii_upper(char c) noexcept { return c >= 'A' && c <= 'Z'; }
inline bool is_ascii_lower(char c) noexcept { return c >= 'a' && c <= 'z'; }
inline bool is_ascii_letter(char c) noexcept { return is_ascii_upper(c) || is_ascii_lower(c); }
inline bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
inline bool is_ascii_punctuation(char c) noexcept {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 0x21 && u <= 0x2F) || (u >= 0x3A && u <= 0x40) || (u >= 0x5B && u <= 0x60) ||
         (u >= 0x7B && u <= 0x7E);
}

// Lower-cases ASCII letters only: its byte offsets are those of the text,
// so positions found in it cut the text as written.
inline std::string ascii_lower(std::string_view t) {
  std::string out(t);
  for (char& c : out) {
    if (is_ascii_upper(c)) c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// X without S at its end, as many times as X still ends with S.
inline std::string_view strip_all(std::string_view x, std::string_view s) noexcept {
  if (s.empty()) return x;
  while (ends_with(x, s)) x.remove_suffix(s.size());
  return x;
}
inline std::string_view strip_leading_all(std::string_view x, std::string_view s) noexcept {
  if (s.empty()) return x;
  while (starts_with(x, s)) x.remove_prefix(s.size());
  return x;
}

// Lower-cased, every hyphen-minus a space.
inline std::string lower_dehyphen(std::string_view t) {
  std::string out = to_lower(t);
  for (char& c : out) {
    if (c == '-') c = ' ';
  }
  return out;
}

inline std::string join(const std::vector<std::string_view>& words, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to && i < words.size(); ++i) {
    if (i > from) out.push_back(' ');
    out.append(words[i]);
  }
  return out;
}

// Every narrowing to 64 bits is checked: a value outside declines.
inline std::optional<std::int64_t> narrow64(int128_t v) noexcept {
  if (v > std::numeric_limits<std::int64_t>::max() || v < std::numeric_limits<std::int64_t>::min()) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(v);
}

// The last bytes of the span as written when they spell `lower` (ASCII
// case aside); otherwise `lower` itself, so a cut never splits a character.
inline std::string tail_as_written(std::string_view span, std::string_view lower) {
  if (span.size() >= lower.size()) {
    const std::string_view tail = span.substr(span.size() - lower.size());
    if (ascii_lower(tail) == lower) return std::string(tail);
  }
  return std::string(lower);
}

// The number-word tables (built once from the shared English rows).
std::optional<int> unit_value(std::string_view word);     // zero .. nineteen
std::optional<int> tens_value(std::string_view word);     // twenty .. ninety
std::optional<int128_t> scale_value(std::string_view word);  // hundred .. sextillion, lakh, crore

// The value of the strict parser as a 64-bit number.
std::optional<std::int64_t> read64(std::string_view text);

}  // namespace textnorm::itn::en::detail
