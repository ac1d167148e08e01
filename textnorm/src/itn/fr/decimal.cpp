// French decimals: digits after "virgule" ("trois virgule quatorze" to
// "3,14"), grouped in threes, and counts of a scale word ("deux millions"
// to "2 millions").
#include "textnorm/src/itn/fr/common.h"
#include "textnorm/src/itn/fr/mod.h"

#include <array>

namespace textnorm::itn::fr {

using namespace detail;

namespace {

constexpr std::array<std::string_view, 11> scale_suffixes = {"trillions", "trillion", "billiards", "billiard",
                                                             "billions",  "billion",  "milliards", "milliard",
                                                             "millions",  "million",  "mille"};

// Digits in groups of three from the left ("1415926" to "141 592 6").
std::string grouped_from_left(const std::string& digits) {
  if (digits.size() <= 3) return digits;
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && i % 3 == 0) out.push_back(' ');
    out.push_back(digits[i]);
  }
  return out;
}

// A count of a scale ("deux virgule cinq millions") is taken only when no
// scale word in it is as large as the last one: "deux millions trois cent
// mille" is the cardinal's 2300000.
bool holds_scale_at_least(std::string_view number, std::string_view suffix) {
  const auto limit = fr_scale_word_value(suffix);
  std::string s(number);
  for (char& c : s) {
    if (c == '-') c = ' ';
  }
  for (const auto w : split_white_space(s)) {
    if (const auto v = fr_scale_word_value(w); v && limit && *v >= *limit) return true;
  }
  return false;
}

// The suffix as the span wrote it, when its last bytes spell it in ASCII
// letters of either case; otherwise as lower-cased.
std::string suffix_as_written(std::string_view trimmed_span, std::string_view suffix) {
  if (trimmed_span.size() >= suffix.size()) {
    const std::string_view tail = trimmed_span.substr(trimmed_span.size() - suffix.size());
    if (equals_ignoring_ascii_case(tail, suffix)) return std::string(tail);
  }
  return std::string(suffix);
}

}  // namespace

std::optional<std::int64_t> fr_integer_part(std::string_view text) {
  const std::string t = lower_trim(text);
  if (t.empty()) return std::nullopt;
  if (t == "zero" || t == "zéro") return 0;
  return low64(fr_words_to_number(t));
}

std::optional<std::string> fr_read_decimal(std::string_view lower_text) {
  std::string_view rest = lower_text;
  std::string sign;
  if (rest.size() > 5 && starts_with(rest, "moins ")) {
    sign = "-";
    rest.remove_prefix(6);
  }
  std::string_view integer_words, fraction_words;
  if (rest.size() > 7 && starts_with(rest, "virgule ")) {
    fraction_words = rest.substr(8);
  } else {
    const auto at = find_text(rest, " virgule ");
    if (!at) return std::nullopt;
    integer_words = rest.substr(0, *at);
    fraction_words = rest.substr(*at + 9);
  }
  std::string integer;
  if (!trim_white_space(integer_words).empty()) {
    const auto v = fr_integer_part(integer_words);
    if (!v) return std::nullopt;
    integer = grouped_from_right(*v);
  }
  std::string digits;
  for (const auto w : split_white_space(fraction_words)) {
    if (const auto d = fr_digit_word(w)) {
      digits.push_back(static_cast<char>('0' + *d));
      continue;
    }
    const auto v = fr_words_to_number(w);
    if (!v || *v < 0) return std::nullopt;
    digits += int128_to_decimal(*v);
  }
  if (digits.empty()) return std::nullopt;
  return sign + integer + "," + grouped_from_left(digits);
}

std::optional<std::string> itn_fr_decimal(std::string_view span) {
  const std::string_view trimmed = trim_white_space(span);
  const std::string lower = to_lower(trimmed);
  const std::string_view text = lower;
  for (const auto suffix : scale_suffixes) {
    if (!ends_with(text, suffix)) continue;
    const std::string_view number = before_suffix(text, suffix);
    if (holds_scale_at_least(number, suffix)) break;
    const std::string written = suffix_as_written(trimmed, suffix);
    if (contains_text(number, " virgule ") || contains_text(number, "virgule ")) {
      if (const auto d = fr_read_decimal(number)) return *d + " " + written;
    } else if (const auto v = fr_integer_part(number)) {
      return std::to_string(*v) + " " + written;
    }
    break;
  }
  return fr_read_decimal(text);
}

}  // namespace textnorm::itn::fr
