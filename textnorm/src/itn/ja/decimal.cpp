// Japanese decimals: "X点d..." and "マイナスX点d...".
#include "textnorm/src/itn/ja/mod.h"
#include "textnorm/src/itn/numeral_runs.h"
#include "textnorm/src/itn/text_ops.h"

namespace textnorm::itn::ja {

namespace {

constexpr std::string_view point = "点";
constexpr std::string_view minus = "マイナス";

}  // namespace

// Works character by character and computes no number, so the length is not bound by an integer
// range and leading zeros survive. Characters without a digit value are dropped.
std::string ja_digits_to_text(std::string_view digits) {
  std::string out;
  for (const char32_t c : runs::decode(digits)) {
    if (const auto d = ja_digit_value(c)) out.push_back(static_cast<char>('0' + *d));
  }
  return out;
}

// Reads only at the very start of the text: everything before the first 点 must be one valued
// numeral, and at least one digit must follow. The second member counts bytes from the start, so
// 三点一四です gives "3.14" and 12, and the caller resumes at で.
std::optional<std::pair<std::string, std::size_t>> ja_read_decimal(std::string_view text) {
  const auto at = find_text(text, point);
  if (!at || *at == 0) return std::nullopt;
  const std::string_view whole = text.substr(0, *at);
  if (runs::run_end(whole, 0, ja_is_numeral_char) != whole.size()) return std::nullopt;
  const auto value = ja_numeral_value(whole);
  if (!value) return std::nullopt;
  const std::size_t digits_from = *at + point.size();
  const std::size_t digits_end = runs::run_end(text, digits_from, ja_is_digit_char);
  if (digits_end == digits_from) return std::nullopt;
  return std::pair{
      int64_to_decimal(*value) + "." + ja_digits_to_text(text.substr(digits_from, digits_end - digits_from)),
      digits_end};
}

std::string itn_ja_decimal(std::string_view text) {
  // The lambdas capture nothing, which lets them convert to the plain function pointers that
  // decimal_syntax holds.
  static constexpr runs::decimal_syntax syntax = {
      ja_is_numeral_char, [](std::string_view t, std::size_t pos) { return t.substr(pos, point.size()) == point; },
      [](std::string_view t, std::size_t pos) { return t.substr(pos, minus.size()) == minus ? minus.size() : 0; },
      ja_read_decimal};
  return runs::rewrite_decimals(text, syntax);
}

}  // namespace textnorm::itn::ja
