// Small pieces the German, Spanish and French written-to-spoken classes
// share: byte tests, trimming, lookups built once from table rows with the
// spoken words folded to ASCII, and the reading of separators in amounts.
#pragma once

#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/lib/utf8.h"
#include "textnorm/src/tn/ascii_fold.h"
#include "textnorm/src/tn/helpers.h"

#include <unicode/uchar.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace textnorm::tn::latin {

using itn::trim_white_space;

inline bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
inline bool is_upper(char c) noexcept { return c >= 'A' && c <= 'Z'; }
inline bool is_lower(char c) noexcept { return c >= 'a' && c <= 'z'; }
inline bool is_alpha(char c) noexcept { return is_upper(c) || is_lower(c); }
inline bool ends_with(std::string_view t, std::string_view s) noexcept {
  return t.size() >= s.size() && t.substr(t.size() - s.size()) == s;
}
inline bool starts_with(std::string_view t, std::string_view s) noexcept {
  return t.size() >= s.size() && t.substr(0, s.size()) == s;
}
inline bool non_empty_digits(std::string_view t) noexcept { return !t.empty() && all_digits(t); }
inline bool contains(std::string_view t, char c) noexcept { return t.find(c) != std::string_view::npos; }
inline std::size_t count_of(std::string_view t, char c) noexcept {
  std::size_t n = 0;
  for (const char x : t) n += x == c ? 1 : 0;
  return n;
}
// The ASCII digits of a text, everything else dropped.
inline std::string digits_of(std::string_view t) {
  std::string out;
  for (const char c : t) {
    if (is_digit(c)) out.push_back(c);
  }
  return out;
}
// The text without its trailing (leading) white space.
inline std::string_view trim_end(std::string_view t) {
  const std::string_view trimmed = trim_white_space(t);
  if (trimmed.empty()) return trimmed;
  return t.substr(0, static_cast<std::size_t>(trimmed.data() - t.data()) + trimmed.size());
}
inline std::string_view trim_start(std::string_view t) {
  const std::string_view trimmed = trim_white_space(t);
  if (trimmed.empty()) return trimmed;
  return t.substr(static_cast<std::size_t>(trimmed.data() - t.data()));
}
inline bool has_white_space(std::string_view t) {
  std::size_t pos = 0;
  while (pos < t.size()) {
    if (utf8::is_white_space(utf8::next(t, pos))) return true;
  }
  return false;
}
// A Unicode letter or number.
inline bool is_letter_or_number(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  if (u_isUAlphabetic(u) != 0) return true;
  const auto type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}
inline char32_t first_char(std::string_view t) {
  std::size_t pos = 0;
  return utf8::next(t, pos);
}
inline char32_t last_char(std::string_view t) {
  std::size_t last = t.size() - 1;
  while (last > 0 && !utf8::is_boundary(t, last)) --last;
  return utf8::next(t, last);
}
// Trailing ".", ",", "!" and "?" removed.
inline std::string_view strip_trailing_marks(std::string_view t) {
  while (!t.empty() && (t.back() == '.' || t.back() == ',' || t.back() == '!' || t.back() == '?')) t.remove_suffix(1);
  return t;
}
// Every trailing repetition of `suffix` removed.
inline std::string_view strip_repeated(std::string_view t, std::string_view suffix) {
  while (ends_with(t, suffix)) t.remove_suffix(suffix.size());
  return t;
}
inline std::string_view strip_english_day_suffixes(std::string_view t) {
  for (const std::string_view s : {"st", "nd", "rd", "th"}) t = strip_repeated(t, s);
  return t;
}
inline std::optional<std::uint32_t> english_month_number(std::string_view word,
                                                         const std::array<std::string_view, 12>& names) {
  for (std::size_t m = 0; m < names.size(); ++m) {
    if (names[m] == word) return static_cast<std::uint32_t>(m + 1);
  }
  return std::nullopt;
}

// Lookups built once from the rows, the spoken side folded; concurrent
// first callers wait on the static's initialisation.
using folded_map = std::unordered_map<std::string_view, std::string>;
template <typename Rows>
folded_map make_folded_map(const Rows& rows) {
  folded_map m;
  for (const auto& r : rows) m.emplace(r.written, fold_to_ascii(r.spoken));
  return m;
}
template <std::size_t N>
std::array<std::string, N> folded(const std::array<std::string_view, N>& words) {
  std::array<std::string, N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = fold_to_ascii(words[i]);
  return out;
}

// An amount with more than one separator ("," or ".") is grouped digits:
// every separator groups except the last, which is the decimal mark unless
// it repeats the one before (then all group). Returns the text with the
// grouping separators removed; a text of one separator or none is
// returned as it is.
inline std::string ungroup_amount(std::string_view t) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == ',' || t[i] == '.') at.push_back(i);
  }
  if (at.size() < 2) return std::string(t);
  const bool all_group = t[at.back()] == t[at[at.size() - 2]];
  std::string out;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const bool sep = t[i] == ',' || t[i] == '.';
    if (sep && (all_group || i != at.back())) continue;
    out.push_back(t[i]);
  }
  return out;
}

}  // namespace textnorm::tn::latin
