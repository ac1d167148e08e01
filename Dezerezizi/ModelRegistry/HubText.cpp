#include "Dezerezizi/ModelRegistry/HubText.h"

#include <array>
#include <charconv>

namespace dezerezizi::hubtext {

namespace {

// Decodes one code point at `at`; 0 bytes consumed when ill-formed.
std::size_t decode(std::string_view text, std::size_t at, char32_t& out) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    out = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(at + i);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  out = value;
  return length;
}

bool isLineBreak(char32_t c) noexcept {
  return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isSpace(char32_t c) noexcept {
  return c == 0x20 || c == 0x09 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Length of the code point that ends at `end`, or 0.
std::size_t lastCodePoint(std::string_view text, std::size_t end, char32_t& out) noexcept {
  for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
    const std::size_t start = end - length;
    const auto lead = static_cast<unsigned char>(text[start]);
    if ((lead & 0xC0) == 0x80) continue;
    if (decode(text, start, out) == length) return length;
    return 0;
  }
  return 0;
}

template <class Predicate>
std::string_view trim(std::string_view text, Predicate matches) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    const std::size_t length = decode(text, begin, c);
    if (length == 0 || !matches(c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    char32_t c = 0;
    const std::size_t length = lastCodePoint(text, end, c);
    if (length == 0 || !matches(c)) break;
    end -= length;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

std::string decimal(long long value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string fixed(double value, int digits) {
  char buffer[512];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
  if (result.ec != std::errc()) return "nan";
  return std::string(buffer, result.ptr);
}

std::string asciiLowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trimWhitespaceAndNewlines(std::string_view text) noexcept {
  return trim(text, [](char32_t c) { return isSpace(c) || isLineBreak(c); });
}

std::string_view trimWhitespace(std::string_view text) noexcept {
  return trim(text, [](char32_t c) { return isSpace(c); });
}

bool isValidUtf8(std::string_view bytes) noexcept {
  for (std::size_t at = 0; at < bytes.size();) {
    char32_t c = 0;
    const std::size_t length = decode(bytes, at, c);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string utf8Repaired(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    char32_t c = 0;
    const std::size_t length = decode(bytes, at, c);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++at;
    } else {
      out.append(bytes.substr(at, length));
      at += length;
    }
  }
  return out;
}

std::string_view prefixCharacters(std::string_view text, std::size_t count) noexcept {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) {
    char32_t c = 0;
    const std::size_t length = decode(text, at, c);
    at += length == 0 ? 1 : length;
  }
  return text.substr(0, at);
}

}  // namespace dezerezizi::hubtext
