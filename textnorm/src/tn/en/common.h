// Small pieces the English classes share (private to this folder).
#pragma once

#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/tn/en/tables.h"
#include "textnorm/src/tn/helpers.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace textnorm::tn::en::detail {

using itn::trim_white_space;

// These tests compare ASCII ranges and ignore the locale. Bytes of a multi-byte UTF-8 character
// fail all of them, and a negative char is no problem, unlike with the <cctype> functions.
inline bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
inline bool is_upper(char c) noexcept { return c >= 'A' && c <= 'Z'; }
inline bool is_lower(char c) noexcept { return c >= 'a' && c <= 'z'; }
inline bool is_alpha(char c) noexcept { return is_upper(c) || is_lower(c); }
inline bool is_alnum(char c) noexcept { return is_alpha(c) || is_digit(c); }
inline bool ends_with(std::string_view t, std::string_view s) noexcept {
  return t.size() >= s.size() && t.substr(t.size() - s.size()) == s;
}
inline bool starts_with(std::string_view t, std::string_view s) noexcept {
  return t.size() >= s.size() && t.substr(0, s.size()) == s;
}
// True for empty text, so callers that need a letter must test for emptiness themselves.
inline bool all_alpha(std::string_view t) noexcept {
  for (const char c : t) {
    if (!is_alpha(c)) return false;
  }
  return true;
}
inline bool non_empty_digits(std::string_view t) noexcept { return !t.empty() && all_digits(t); }
inline std::string remove_char(std::string_view t, char c) {
  std::string out;
  for (const char x : t) {
    if (x != c) out.push_back(x);
  }
  return out;
}
// The end of a text without its trailing white space.
inline std::string_view trim_end(std::string_view t) {
  // The pointer difference holds because the trimmed view lies inside t. The empty result is
  // returned first, so no offset is computed from it.
  const std::string_view trimmed = trim_white_space(t);
  if (trimmed.empty()) return trimmed;
  return t.substr(0, static_cast<std::size_t>(trimmed.data() - t.data()) + trimmed.size());
}
inline std::string_view trim_start(std::string_view t) {
  const std::string_view trimmed = trim_white_space(t);
  if (trimmed.empty()) return trimmed;
  return t.substr(static_cast<std::size_t>(trimmed.data() - t.data()));
}

// Lookups built once from the rows of tables.h; concurrent first callers
// wait on the static's initialisation, later readers take no lock.
using word_map = std::unordered_map<std::string_view, std::string_view>;
using word_set = std::unordered_set<std::string_view>;

// The map holds views, not copies, so the rows must outlive it. If two rows share a written form,
// emplace keeps the first.
template <typename Rows>
word_map make_map(const Rows& rows) {
  word_map m;
  for (const auto& r : rows) m.emplace(r.written, r.spoken);
  return m;
}
// As with the map, the set refers to the text of the rows and must not outlive them.
template <typename Rows>
word_set make_set(const Rows& rows) {
  return word_set(rows.begin(), rows.end());
}
// Matches exactly, case included; callers that want to ignore case lower the key first. The
// returned view refers to the row's text, not to the key.
inline std::optional<std::string_view> lookup(const word_map& m, std::string_view key) {
  const auto it = m.find(key);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

}  // namespace textnorm::tn::en::detail
