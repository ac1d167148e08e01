// A parsed INI text: named sections, each a map from key to string value.
// Sections and keys match exactly (case matters); values stay text and are
// parsed where they are used.
//
// The syntax read:
//   [section]            a header; a repeated header continues that section
//   key = value          also "key: value"; keys before any header go to ""
//   ; comment, # comment whole lines, or the rest of an unquoted value
//   key = "quoted; text" quoted values ('...' or "...") keep what is inside
//   \\ \" \' \; \# \= \: \0 \a \b \t \r \n and \xHHHH (a code point): escapes,
//   in keys, unquoted and quoted values alike.
// A later value of the same key in a section replaces the earlier one.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace noisereducer {

class ini_section {
 public:
  std::optional<std::string_view> get(std::string_view key) const;
  void set(std::string key, std::string value) { values_[std::move(key)] = std::move(value); }
  const std::map<std::string, std::string, std::less<>>& values() const noexcept { return values_; }
  friend bool operator==(const ini_section&, const ini_section&) = default;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

class ini_document {
 public:
  // Throws noisereducer::error naming the line of a syntax error.
  static ini_document parse(std::string_view text);

  const ini_section* section(std::string_view name) const;
  ini_section& section_for_update(const std::string& name) { return sections_[name]; }
  bool empty() const noexcept { return sections_.empty(); }
  const std::map<std::string, ini_section, std::less<>>& sections() const noexcept { return sections_; }
  friend bool operator==(const ini_document&, const ini_document&) = default;

 private:
  std::map<std::string, ini_section, std::less<>> sections_;
};

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;

}  // namespace noisereducer
