/*
 * Checks, parses and splits written numbers for the grammars of several languages, and turns
 * digits into words through one table per language. Nearly everything works on bytes, which suits
 * ASCII digits and marks inside UTF-8 text; digit_groups decodes whole characters instead. The
 * parsers return no value on malformed or overflowing input. Many results are views, either into
 * the digit tables or into the caller's text, and the latter must outlive them.
 */
#include "textnorm/src/tn/helpers.h"

#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/tn/digit_tables.h"
#include "textnorm/src/lib/utf8.h"

#include <array>

namespace textnorm::tn {

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

using tables::digit_table;
constexpr const digit_table& de_words = tables::de_digits;
constexpr const digit_table& en_words = tables::en_digits;
constexpr const digit_table& es_words = tables::es_digits;
constexpr const digit_table& fr_words = tables::fr_digits;
constexpr const digit_table& hi_words = tables::hi_digits;
constexpr const digit_table& ja_words = tables::ja_digits;
constexpr const digit_table& zh_words = tables::zh_digits;

// ASCII digits are single bytes and never part of a multi-byte sequence,
// so a byte scan reads exactly the digit characters.
std::vector<std::string_view> words_of(const digit_table& table, std::string_view text) {
  // The views point at the table's words, not at the text, so they stay valid after the text is
  // gone.
  std::vector<std::string_view> words;
  for (const char c : text) {
    if (is_digit(c)) words.push_back(table[static_cast<std::size_t>(c - '0')]);
  }
  return words;
}

std::string joined(const digit_table& table, std::string_view text) {
  return itn::join_words(words_of(table, text), " ");
}

}  // namespace

bool is_separated_number(std::string_view text) noexcept {
  // After one optional leading mark the text must start and end with a digit: ",5" passes, while
  // "5." and "1,,2" fail. The lengths of the groups are not checked here.
  if (!text.empty() && (text.front() == ',' || text.front() == '.')) text.remove_prefix(1);
  if (text.empty() || !is_digit(text.front()) || !is_digit(text.back())) return false;
  bool previous_separator = false;
  for (const char c : text) {
    if (is_digit(c)) {
      previous_separator = false;
    } else if (c == ',' || c == '.') {
      if (previous_separator) return false;
      previous_separator = true;
    } else {
      return false;
    }
  }
  return true;
}

bool split_leading_number(std::string_view text) noexcept {
  // Group separators: U+0020, U+00A0 and U+202F.
  const auto separator_at = [&](std::size_t pos) -> std::size_t {
    if (text[pos] == ' ') return 1;
    // compare stops at the end of the text, so a cut-off sequence simply does not match.
    if (text.compare(pos, 2, "\xC2\xA0") == 0) return 2;
    if (text.compare(pos, 3, "\xE2\x80\xAF") == 0) return 3;
    return 0;
  };
  std::vector<std::string_view> groups;
  std::size_t start = 0;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    const std::size_t len = separator_at(pos);
    if (len != 0) {
      groups.push_back(text.substr(start, pos - start));
      start = pos + len;
      // The loop's own increment steps over the last byte of the separator.
      pos += len - 1;
    }
  }
  if (groups.empty()) return is_separated_number(text);
  // Two separators in a row leave an empty group, which the shape check below refuses.
  groups.push_back(text.substr(start));
  if (!is_separated_number(groups.front())) return false;
  for (std::size_t g = 1; g < groups.size(); ++g) {
    const std::string_view group = groups[g];
    const bool last = g + 1 == groups.size();
    if (!is_separated_number(group)) return false;
    // Each group after the first must open with three digits. "1 234 567,89" splits into "1",
    // "234" and "567,89"; the last one passes because a mark follows its third digit, whereas "1
    // 2345" fails on the fourth digit.
    if (group.size() < 3 || !is_digit(group[0]) || !is_digit(group[1]) || !is_digit(group[2])) return false;
    if (group.size() == 3) {
      if (last) return true;
      continue;
    }
    const bool mark = group[3] == ',' || group[3] == '.';
    if (last || !mark) return mark;
  }
  return true;
}

bool all_digits(std::string_view text) noexcept {
  for (const char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !all_digits(text)) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : text) {
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps v small enough that the next multiplication cannot overflow
    // 64 bits. 4294967295 is accepted and 4294967296 declines.
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::optional<std::int64_t> parse_i64(std::string_view text) noexcept {
  // Parsed in 128 bits, so the range can be tested before the value is narrowed.
  const auto v = itn::parse_int128(text);
  if (!v || *v < INT64_MIN || *v > INT64_MAX) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

std::optional<uint128_t> parse_u128(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !all_digits(text)) return std::nullopt;
  const uint128_t max = ~static_cast<uint128_t>(0);
  uint128_t v = 0;
  for (const char c : text) {
    const auto d = static_cast<unsigned>(c - '0');
    // There is no wider type to hold an overflow, so the test comes before the multiplication.
    // With a maximum of 255, v = 25 and d = 6 would give (255 - 6) / 10 = 24, and 25 is refused; d
    // = 5 gives 25 and passes as 255.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::vector<std::string_view> de_digit_words(std::string_view text) { return words_of(de_words, text); }
std::vector<std::string_view> en_digit_words(std::string_view text) { return words_of(en_words, text); }
std::vector<std::string_view> es_digit_words(std::string_view text) { return words_of(es_words, text); }
std::vector<std::string_view> fr_digit_words(std::string_view text) { return words_of(fr_words, text); }
std::vector<std::string_view> hi_digit_words(std::string_view text) { return words_of(hi_words, text); }
std::vector<std::string_view> ja_digit_words(std::string_view text) { return words_of(ja_words, text); }
std::vector<std::string_view> zh_digit_words(std::string_view text) { return words_of(zh_words, text); }

std::string de_digits_to_words(std::string_view text) { return joined(de_words, text); }
std::string en_digits_to_words(std::string_view text) { return joined(en_words, text); }
std::string es_digits_to_words(std::string_view text) { return joined(es_words, text); }
std::string fr_digits_to_words(std::string_view text) { return joined(fr_words, text); }
std::string hi_digits_to_words(std::string_view text) { return joined(hi_words, text); }
std::string zh_digits_to_words(std::string_view text) { return joined(zh_words, text); }

std::vector<std::string> digit_groups(std::string_view text) {
  std::vector<std::string> groups;
  std::string current;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Decodes a whole character and moves pos past it, so the loop needs no step of its own.
    const char32_t c = utf8::next(text, pos);
    if (c >= '0' && c <= '9') {
      current.push_back(static_cast<char>(c));
    } else if (c == ' ' || c == '(' || c == ')' || c == '-' || c == '.') {
      // The test for an empty group lets separators stand together: "(01) 23-45" gives "01", "23"
      // and "45".
      if (!current.empty()) groups.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before it is used again.
      current.clear();
    }
  }
  if (!current.empty()) groups.push_back(std::move(current));
  return groups;
}

std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) break;
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  // Added even when empty, so the result has at least one piece and callers may use front()
  // without a test.
  pieces.push_back(text.substr(start));
  return pieces;
}

std::vector<std::string_view> split_at_trimmed(std::string_view text, char separator) {
  auto pieces = split_at(text, separator);
  for (auto& piece : pieces) piece = itn::trim_white_space(piece);
  return pieces;
}

// Changes the bytes A to Z alone, so multi-byte characters and all byte offsets stay as they were,
// whatever the locale.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace textnorm::tn
