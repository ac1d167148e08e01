// Scalar classes and small helpers shared by the Phonon text front end's
// passes. Internal to Dezerezizi/Phonon.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi::phonon {

inline bool isDigit(char32_t c) noexcept { return c >= U'0' && c <= U'9'; }
inline bool isAsciiUpper(char32_t c) noexcept { return c >= U'A' && c <= U'Z'; }
inline bool isAsciiLower(char32_t c) noexcept { return c >= U'a' && c <= U'z'; }
inline bool isAsciiLetter(char32_t c) noexcept { return isAsciiUpper(c) || isAsciiLower(c); }
inline char32_t asciiLower(char32_t c) noexcept { return isAsciiUpper(c) ? c + 32 : c; }
inline char32_t asciiUpper(char32_t c) noexcept { return isAsciiLower(c) ? c - 32 : c; }

// White_Space; the ASCII ones (tab to carriage return, space) without a
// property lookup.
inline bool isWhiteSpace(char32_t c) noexcept {
  if (c < 0x80) return c == U' ' || (c >= 0x09 && c <= 0x0D);
  return platform::unicode::isWhiteSpace(c);
}

// Up to U+007F an ASCII digit or letter; above, Alphabetic or a number
// category (Nd, Nl, No).
inline bool isAlphanumeric(char32_t c) noexcept {
  if (c <= 0x7F) return isDigit(c) || isAsciiLetter(c);
  return platform::unicode::isAlphabetic(c) || platform::unicode::isNumber(c);
}

inline bool isAsciiPunctuation(char32_t c) noexcept {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

// The sentence punctuation that may trail a token.
inline bool isSentencePunctuation(char32_t c) noexcept {
  switch (c) {
    case U'!': case U'?': case U'.': case U':': case U',': case U';': case U'\u2026':
      return true;
    default:
      return false;
  }
}

inline bool allSentencePunctuation(std::u32string_view s) noexcept {
  for (char32_t c : s) {
    if (!isSentencePunctuation(c)) return false;
  }
  return true;
}

// A token cut into its core and its trailing run of sentence punctuation.
struct CoreTail {
  std::u32string_view core;
  std::u32string_view tail;
};
inline CoreTail splitCoreTail(std::u32string_view token) noexcept {
  std::size_t end = token.size();
  while (end > 0 && isSentencePunctuation(token[end - 1])) --end;
  return {token.substr(0, end), token.substr(end)};
}

inline bool isAscii(std::u32string_view s) noexcept {
  for (char32_t c : s) {
    if (c > 0x7F) return false;
  }
  return true;
}

inline bool allDigits(std::u32string_view s) noexcept {
  if (s.empty()) return false;
  for (char32_t c : s) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// An ASCII literal as scalars.
inline std::u32string ascii(std::string_view s) { return std::u32string(s.begin(), s.end()); }

// Compares scalars against an ASCII literal.
inline bool equalsAscii(std::u32string_view s, std::string_view a) noexcept {
  if (s.size() != a.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != static_cast<unsigned char>(a[i])) return false;
  }
  return true;
}

inline bool startsWithAscii(std::u32string_view s, std::string_view a) noexcept {
  return s.size() >= a.size() && equalsAscii(s.substr(0, a.size()), a);
}

inline std::string toUtf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) platform::unicode::appendUtf8(out, c);
  return out;
}

inline std::u32string toScalars(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t position = 0;
  while (position < text.size()) out.push_back(platform::unicode::decodeNext(text, position));
  return out;
}

// Cuts at every occurrence of `separator`, empty pieces kept.
inline std::vector<std::u32string_view> splitKeepingEmpty(std::u32string_view s, char32_t separator) {
  std::vector<std::u32string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == separator) {
      pieces.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

inline std::u32string joined(const std::vector<std::u32string>& words, std::u32string_view separator) {
  std::u32string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += separator;
    out += words[i];
  }
  return out;
}

inline std::u32string decimal(long long value) { return ascii(std::to_string(value)); }

}  // namespace dezerezizi::phonon
