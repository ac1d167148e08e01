/*
 * Checks, decodes, encodes and repairs UTF-8. One function decides whether the bytes at a position
 * form a proper sequence and how long it is; validation, decoding and repair all step through the
 * text by its answer, so they agree on what is malformed. The encoder stands apart and also
 * supplies the replacement character for repair.
 */
#include "textnorm/src/lib/utf8.h"

namespace textnorm::utf8 {

std::size_t sequence_length(std::string_view text, std::size_t pos) noexcept {
  const std::size_t n = text.size();
  if (pos >= n) return 0;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char c = b(pos);
  if (c < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 are left out because they could encode only values below 0x80, which belong in one
  // byte.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;       // overlong
    if (c == 0xED) hi = 0x9F;       // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;       // overlong
    if (c == 0xF4) hi = 0x8F;       // above U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end is refused before its later bytes are read.
  if (pos + len > n) return 0;
  if (b(pos + 1) < lo || b(pos + 1) > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    if ((b(pos + i) & 0xC0) != 0x80) return 0;
  }
  return len;
}

bool is_valid(std::string_view bytes) noexcept {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Runs of ASCII are the common case.
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t len = sequence_length(bytes, pos);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

char32_t next(std::string_view text, std::size_t& pos) noexcept {
  const std::size_t len = sequence_length(text, pos);
  if (len == 0) {
    // Moves on even after a bad byte, so a decoding loop cannot stall.
    ++pos;
    return 0xFFFD;
  }
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  char32_t c = 0;
  switch (len) {
    case 1: c = b(0); break;
    // Example: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
    case 2: c = ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu); break;
    case 3: c = ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu); break;
    default:
      c = ((b(0) & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu);
  }
  pos += len;
  return c;
}

// Expects a valid code point and does not check it; a surrogate would become three bytes that
// is_valid refuses. Example: 0x20AC becomes E2 82 AC.
void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string repair(std::string_view bytes) {
  std::string out;
  // Just a starting size, since one bad byte grows to three.
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t len = sequence_length(bytes, pos);
    if (len == 0) {
      append(out, 0xFFFD);
      // Skips a single byte, so a cut-off E2 82 at the end yields two replacement characters.
      ++pos;
    } else {
      out.append(bytes.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

}  // namespace textnorm::utf8
