/*
 * Supplies the string building blocks of the grammars: decimal conversion, trimming, splitting,
 * searching, replacing, joining and case handling. The functions keep no state between calls.
 * Trimming and splitting return views into the caller's text, which must outlive them, while
 * replacing, joining and lower-casing build new strings. Searches report a byte offset or an empty
 * optional instead of npos, and contains_text and replace_all are built on find_text. Only
 * lower-casing text with non-ASCII bytes goes through ICU.
 */
#include "textnorm/src/itn/text_ops.h"

#include "textnorm/src/lib/utf8.h"

#include <unicode/ucasemap.h>

#include <memory>
#include <new>
#include <stdexcept>

namespace textnorm::itn {

namespace {

std::string unsigned128_to_decimal(uint128_t v) {
  // The largest 128-bit value has 39 digits, so 40 bytes are enough. Digits are filled in from the
  // back, and the do loop runs once even for zero, which gives "0".
  char buf[40];
  int i = 40;
  do {
    buf[--i] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  return std::string(buf + i, buf + 40);
}

}  // namespace

// Widening first lets the most negative 64-bit value take the same path as the others.
std::string int64_to_decimal(std::int64_t value) { return int128_to_decimal(value); }

std::string int128_to_decimal(int128_t value) {
  if (value < 0) {
    // The magnitude as unsigned, so the most negative value works.
    const auto magnitude = static_cast<uint128_t>(0) - static_cast<uint128_t>(value);
    return "-" + unsigned128_to_decimal(magnitude);
  }
  return unsigned128_to_decimal(static_cast<uint128_t>(value));
}

std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t pos = start;
    if (!utf8::is_white_space(utf8::next(text, pos))) break;
    start = pos;
  }
  std::size_t end = text.size();
  while (end > start) {
    std::size_t begin = end - 1;
    while (begin > start && !utf8::is_boundary(text, begin)) --begin;
    std::size_t pos = begin;
    // The character must also end exactly at end. If it does not, the tail is malformed and
    // trimming stops there rather than cutting into it.
    if (!utf8::is_white_space(utf8::next(text, pos)) || pos != end) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  // npos means that the scan is outside a word. Repeated, leading and trailing white space
  // therefore produces no empty words.
  std::size_t word_start = std::string_view::npos;
  while (pos < text.size()) {
    const std::size_t here = pos;
    // ASCII bytes decide alone; only longer sequences are decoded.
    const auto byte = static_cast<unsigned char>(text[pos]);
    bool white;
    if (byte < 0x80) {
      white = byte == 0x20 || (byte >= 0x09 && byte <= 0x0D);
      ++pos;
    } else {
      white = utf8::is_white_space(utf8::next(text, pos));
    }
    if (white) {
      if (word_start != std::string_view::npos) {
        words.push_back(text.substr(word_start, here - word_start));
        word_start = std::string_view::npos;
      }
    } else if (word_start == std::string_view::npos) {
      word_start = here;
    }
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

std::optional<std::size_t> find_text(std::string_view text, std::string_view pattern, std::size_t start) noexcept {
  // A start equal to the size is allowed: an empty pattern is found there, a longer one is not.
  if (start > text.size()) return std::nullopt;
  const std::size_t at = text.find(pattern, start);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

std::optional<std::size_t> rfind_text(std::string_view text, std::string_view pattern) noexcept {
  const std::size_t at = text.rfind(pattern);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

bool contains_text(std::string_view text, std::string_view pattern) noexcept {
  return find_text(text, pattern, 0).has_value();
}

std::string replace_all(std::string_view text, std::string_view pattern, std::string_view replacement) {
  std::string out;
  // An empty pattern needs its own loop, since the one below advances by the pattern's length and
  // would not move. Replacing it in "ab" with "-" gives "-a-b-".
  if (pattern.empty()) {
    // The replacement goes before every character and once at the end.
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t here = pos;
      utf8::next(text, pos);
      out.append(replacement);
      out.append(text.substr(here, pos - here));
    }
    out.append(replacement);
    return out;
  }
  std::size_t pos = 0;
  // Matches are taken from left to right without overlap, and the replacement is not searched
  // again: "aa" to "b" turns "aaa" into "ba".
  while (auto at = find_text(text, pattern, pos)) {
    out.append(text.substr(pos, *at - pos));
    out.append(replacement);
    pos = *at + pattern.size();
  }
  out.append(text.substr(pos));
  return out;
}

template <typename List>
static std::string join_list(const List& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out.append(separator);
    out.append(items[i]);
  }
  return out;
}

std::string join_words(const std::vector<std::string>& items, std::string_view separator) {
  return join_list(items, separator);
}

std::string join_words(const std::vector<std::string_view>& items, std::string_view separator) {
  return join_list(items, separator);
}

std::string to_lower(std::string_view text) {
  bool ascii = true;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
  if (U_FAILURE(status) || !map) throw std::runtime_error("case map unavailable");
  // ICU takes lengths as int32_t. This bound leaves room for the enlarged buffer below to fit as
  // well.
  if (text.size() > static_cast<std::size_t>(INT32_MAX / 4)) throw std::length_error("text too long to lower-case");
  // Lower-casing can lengthen UTF-8, as when the two bytes of Ⱥ become the three of ⱥ, so the
  // first buffer is half as large again. If it is still too small, ICU reports the needed length
  // and the second attempt uses that.
  std::string out(text.size() + text.size() / 2 + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // ICU calls return at once when handed a failure status, so the overflow of the first attempt
    // must be cleared.
    status = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                           static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) throw std::runtime_error("lower-casing failed");
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  throw std::runtime_error("lower-casing failed");
}

std::optional<int128_t> parse_int128(std::string_view text) noexcept {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Covers empty text and a sign on its own.
  if (i == text.size()) return std::nullopt;
  // The negative range reaches one further than the positive one, so the limit is 2^127 with a
  // minus and 2^127 - 1 without.
  const uint128_t limit = (static_cast<uint128_t>(1) << 127) - (negative ? 0 : 1);
  uint128_t v = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<unsigned>(c - '0');
    // Tested before multiplying, so v never passes the limit. The positive limit ends in 7: with
    // all its earlier digits read, a final 7 passes and an 8 is refused.
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  // Negated as unsigned, because 2^127 has no positive signed counterpart.
  if (negative) return static_cast<int128_t>(static_cast<uint128_t>(0) - v);
  return static_cast<int128_t>(v);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  // Only ASCII letters are folded, byte for byte, so equal texts have equal lengths. Other bytes
  // must match exactly, and É differs from é.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace textnorm::itn
