/*
 * Reads decimal numbers and numbers followed by a magnitude, such as "3.14", "-1,000.5" or "2.5
 * million". The magnitude is split off the end first, then the rest is read with or without a
 * decimal point, and the magnitude is put back after the words. A plain integer with no magnitude
 * gives no result.
 */
#include "textnorm/src/tn/en/common.h"
#include "textnorm/src/tn/en/mod.h"

namespace textnorm::tn::en {

using namespace detail;

namespace {

// The whole part's digits: plain, or grouped by commas in threes after a
// first group of one to three ("1,000", "12,345"); none otherwise.
std::optional<std::string> whole_digits(std::string_view whole) {
  // Without a comma the length is free, so "12345" passes here as well; the caller limits the
  // value when it parses it.
  if (whole.find(',') == std::string_view::npos) {
    if (!all_digits(whole)) return std::nullopt;
    return std::string(whole);
  }
  const auto groups = split_at(whole, ',');
  if (groups.front().empty() || groups.front().size() > 3 || !all_digits(groups.front())) return std::nullopt;
  for (std::size_t i = 1; i < groups.size(); ++i) {
    if (groups[i].size() != 3 || !all_digits(groups[i])) return std::nullopt;
  }
  return remove_char(whole, ',');
}

}  // namespace

std::optional<std::string> tn_en_decimal(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (t.empty()) return std::nullopt;
  std::string_view number = t;
  std::string_view magnitude;
  // Magnitude words, with or without a space before them.
  for (const std::string_view word : {"billion", "million", "trillion", "quadrillion", "quintillion", "thousand"}) {
    // None of the listed words is the ending of another, so their order does not affect the match.
    // A magnitude with nothing before it is not split off.
    if (ends_with(t, word)) {
      const std::string_view before = trim_end(t.substr(0, t.size() - word.size()));
      if (!before.empty()) {
        number = before;
        magnitude = word;
      }
      break;
    }
  }
  if (magnitude.empty() && t.size() > 1) {
    const char last = t.back();
    // A single letter needs a space before it: "5 M" has a magnitude, "5M" does not. The letter is
    // kept as written, giving "five M".
    if ((last == 'K' || last == 'M' || last == 'B' || last == 'G' || last == 'T') && t[t.size() - 2] == ' ') {
      const std::string_view before = trim_end(t.substr(0, t.size() - 1));
      if (!before.empty()) {
        number = before;
        magnitude = t.substr(t.size() - 1);
      }
    }
  }
  std::string words;
  if (const auto dot = number.find('.'); dot != std::string_view::npos) {
    std::string_view whole = number.substr(0, dot);
    const std::string_view fraction = number.substr(dot + 1);
    // The sign is taken off before parsing and spoken separately, so "-0.5" keeps its "minus"
    // although the whole part is zero.
    const bool negative = !whole.empty() && whole.front() == '-';
    if (negative) whole.remove_prefix(1);
    const auto digits = whole_digits(whole);
    if (!digits || !non_empty_digits(fraction)) return std::nullopt;
    const std::string sign = negative ? "minus " : "";
    // With nothing before the point no zero is added: ".5" is "point five". Fraction digits are
    // read one by one, so "3.14" ends in "one four".
    if (digits->empty()) {
      words = sign + "point " + en_digits_to_words(fraction);
    } else {
      const auto value = parse_i64(*digits);
      if (!value) return std::nullopt;
      words = sign + en_number_to_words(*value) + " point " + en_digits_to_words(fraction);
    }
  } else {
    // Past this test a magnitude was found, which means number is not empty and front() is valid.
    // This branch takes plain digits and no commas.
    if (magnitude.empty()) return std::nullopt;
    const bool negative = number.front() == '-';
    if (negative) number.remove_prefix(1);
    if (!non_empty_digits(number)) return std::nullopt;
    const auto value = parse_i64(number);
    if (!value) return std::nullopt;
    words = (negative ? "minus " : "") + en_number_to_words(*value);
  }
  if (magnitude.empty()) return words;
  return words + " " + std::string(magnitude);
}

}  // namespace textnorm::tn::en
