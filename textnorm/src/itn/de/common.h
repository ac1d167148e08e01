// Small pieces the German spoken-to-written grammars share (private to
// this folder).
#pragma once

#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/lib/int128.h"
#include "textnorm/src/lib/utf8.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace textnorm::itn::de::detail {

inline bool starts_with(std::string_view t, std::string_view s) noexcept {
  return t.size() >= s.size() && t.substr(0, s.size()) == s;
}
inline bool ends_with(std::string_view t, std::string_view s) noexcept {
  return t.size() >= s.size() && t.substr(t.size() - s.size()) == s;
}
inline bool is_ascii_upper(char c) noexcept { return c >= 'A' && c <= 'Z'; }
inline bool is_ascii_lower(char c) noexcept { return c >= 'a' && c <= 'z'; }

// Lower-cases ASCII letters only: its byte offsets are those of the text.
inline std::string ascii_lower(std::string_view t) {
  std::string out(t);
  for (char& c : out) {
    if (is_ascii_upper(c)) c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Lower-cased (full Unicode), then trimmed.
inline std::string lower_trim(std::string_view span) {
  return std::string(trim_white_space(to_lower(trim_white_space(span))));
}

inline bool has_white_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (utf8::is_white_space(utf8::next(text, pos))) return true;
  }
  return false;
}

// The text cut at every occurrence of the separator (also inside words).
inline std::vector<std::string_view> split_on(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = find_text(text, separator, start);
    if (!at) break;
    parts.push_back(text.substr(start, *at - start));
    start = *at + separator.size();
  }
  parts.push_back(text.substr(start));
  return parts;
}

inline std::string_view before_suffix(std::string_view t, std::string_view suffix) {
  return trim_white_space(t.substr(0, t.size() - suffix.size()));
}

// At least two digits, zero-filled.
inline std::string pad2(int128_t v) {
  std::string s = int128_to_decimal(v);
  if (s.size() < 2) s.insert(0, 2 - s.size(), '0');
  return s;
}

inline std::optional<std::int64_t> narrow64(std::optional<int128_t> v) noexcept {
  if (!v || *v > std::numeric_limits<std::int64_t>::max() || *v < std::numeric_limits<std::int64_t>::min()) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(*v);
}

// "null" .. "neun" of the telephone and electronic grammars ("einer" is none).
std::optional<char> de_digit_word(std::string_view word);

// Words of several scale words ("milliarde", "million" ...) and their values.
std::optional<int128_t> scale_word_value(std::string_view word);

// A magnitude form ("zwei komma fünf millionen", "zwei millionen euro")
// takes its number part only when no scale word in it is as large as the
// final one: the cardinal reads the whole of "eine milliarde zwei millionen".
bool holds_scale_at_least(std::string_view number_text, std::string_view final_scale);

}  // namespace textnorm::itn::de::detail
