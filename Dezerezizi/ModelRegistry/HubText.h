// Small text helpers of the hub code that do not depend on the C locale.
#pragma once

#include <string>
#include <string_view>

namespace dezerezizi::hubtext {

inline bool startsWith(std::string_view text, std::string_view prefix) noexcept {
  return text.substr(0, prefix.size()) == prefix;
}

inline bool endsWith(std::string_view text, std::string_view suffix) noexcept {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Integer in decimal, through std::to_chars.
std::string decimal(long long value);
// Fixed notation with `digits` decimals ("%.1f" for 1), through std::to_chars.
std::string fixed(double value, int digits);

// ASCII letters only; other bytes stay as they are.
std::string asciiLowercased(std::string_view text);

// Trims white space and line breaks, the Unicode ones included (UTF-8).
std::string_view trimWhitespaceAndNewlines(std::string_view text) noexcept;
// Trims white space without line breaks.
std::string_view trimWhitespace(std::string_view text) noexcept;

// Whether `bytes` is well-formed UTF-8.
bool isValidUtf8(std::string_view bytes) noexcept;
// `bytes` with every ill-formed sequence replaced by U+FFFD.
std::string utf8Repaired(std::string_view bytes);

// The first `count` characters (code points) of UTF-8 text.
std::string_view prefixCharacters(std::string_view text, std::size_t count) noexcept;

// `["a", "b"]`: each name in double quotes, joined by ", ", in brackets.
template <class Range>
std::string quotedList(const Range& names) {
  std::string out = "[";
  bool first = true;
  for (const auto& name : names) {
    if (!first) out += ", ";
    first = false;
    out += '"';
    out += name;
    out += '"';
  }
  out += "]";
  return out;
}

}  // namespace dezerezizi::hubtext
