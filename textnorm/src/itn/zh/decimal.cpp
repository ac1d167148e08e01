// Chinese decimals: "X点d..." with a comma-grouped integer part, and
// negatives after "负".
#include "textnorm/src/itn/numeral_runs.h"
#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/itn/zh/mod.h"

namespace textnorm::itn::zh {

namespace {

bool is_point(char32_t c) { return c == U'点' || c == U'點'; }

// Whether a point follows at `pos`.
bool point_at(std::string_view text, std::size_t pos) {
  // A position at the end of the text is a plain no, so a numeral run that closes the text can be
  // asked about without reading past it.
  if (pos >= text.size()) return false;
  std::size_t length = 0;
  return is_point(runs::char_at(text, pos, length));
}

}  // namespace

// Characters without a digit value are dropped, so the result can be shorter than the input: 二〇二四
// gives "2024". The year pass in the date rules uses it too.
std::string zh_digits_to_text(std::string_view digits) {
  std::string out;
  for (const char32_t c : runs::decode(digits)) {
    if (const auto d = zh_digit_value(c)) out.push_back(static_cast<char>('0' + *d));
  }
  return out;
}

// Reads a decimal that must open the text, and returns it with the number of bytes used. 三点一四 has
// its point at byte 3 and its digits from 6 to 12, giving "3.14" and 12.
std::optional<std::pair<std::string, std::size_t>> zh_read_decimal(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = 0;
    if (is_point(runs::char_at(text, at, length))) break;
    at += length;
  }
  if (at >= text.size() || at == 0) return std::nullopt;
  const std::string_view whole = text.substr(0, at);
  // Everything before the point must be numerals. The point found may lie far along in the text,
  // and other words in between mean that no decimal starts here.
  if (runs::run_end(whole, 0, zh_is_numeral_char) != whole.size()) return std::nullopt;
  const auto value = zh_numeral_value(whole);
  if (!value) return std::nullopt;
  std::size_t length = 0;
  runs::char_at(text, at, length);
  const std::size_t digits_from = at + length;
  const std::size_t digits_end = runs::run_end(text, digits_from, zh_is_digit_char);
  // A point with no digit after it, as in 三点半, is not a decimal and stays for the time pass.
  if (digits_end == digits_from) return std::nullopt;
  return std::pair{
      zh_format_grouped(*value) + "." + zh_digits_to_text(text.substr(digits_from, digits_end - digits_from)),
      digits_end};
}

std::string itn_zh_decimal(std::string_view text) {
  static constexpr runs::decimal_syntax syntax = {zh_is_numeral_char, point_at,
                                                  [](std::string_view t, std::size_t pos) -> std::size_t {
                                                    // The result is the byte length of the minus mark,
                                                    // with 0 for no mark.
                                                    std::size_t length = 0;
                                                    const char32_t c = runs::char_at(t, pos, length);
                                                    return c == U'负' || c == U'負' ? length : 0;
                                                  },
                                                  zh_read_decimal};
  return runs::rewrite_decimals(text, syntax);
}

}  // namespace textnorm::itn::zh
