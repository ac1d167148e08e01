// Spanish decimals: digits after "coma" or "punto" ("dos coma cinco" to
// "2,5"), with an optional magnitude word, and counts of millions.
#include "textnorm/src/itn/es/common.h"
#include "textnorm/src/itn/es/mod.h"

#include <array>

namespace textnorm::itn::es {

using namespace detail;

namespace {

// Writes decimals with a comma or a point, and counts of large scales whose scale word stays a
// word, as in "2 millones". The grammar takes off a minus sign, tries the two separators, then a
// leading "punto", and last a count before a scale word. Digits after the separator are read group
// by group and strung together, not added up as in a cardinal. "mil" is not in this list, so it is
// read as part of the count.
constexpr std::array<std::string_view, 10> magnitudes = {"millón",  "millones",  "millardo", "millardos",
                                                         "billón",  "billones",  "trillón",  "trillones",
                                                         "cuatrillón", "cuatrillones"};

bool is_decimal_magnitude(std::string_view w) {
  for (const auto m : magnitudes) {
    if (m == w) return true;
  }
  return false;
}

std::optional<int> unit_value(std::string_view w) {
  const auto v = es_number_word_value(w);
  if (!v) return std::nullopt;
  return static_cast<int>(*v);
}

// The unit that may follow "y"; "cero" and values above 9 are refused.
std::optional<int> digit_value(std::string_view w) {
  if (w == "cero") return std::nullopt;
  const auto v = es_number_word_value(w);
  if (!v || *v < 1 || *v > 9) return std::nullopt;
  return static_cast<int>(*v);
}

// Integer part, separator, digits after it and an optional magnitude.
std::optional<std::string> separated(std::string_view text, std::string_view word, std::string_view mark) {
  const auto at = find_text(text, word);
  if (!at) return std::nullopt;
  const std::string_view whole = trim_white_space(text.substr(0, *at));
  std::optional<uint128_t> integer = whole == "cero" ? std::optional<uint128_t>(0) : es_words_to_number(whole);
  if (!integer) return std::nullopt;
  // The scale word is split off first, as es_fraction_digits fails on a word it cannot read. "dos
  // coma cinco millones" gives "2,5" and then " millones".
  const auto [rest, magnitude] = es_split_magnitude(text.substr(*at + word.size()));
  const auto digits = es_fraction_digits(rest);
  if (!digits) return std::nullopt;
  std::string out = u128_to_decimal(*integer) + std::string(mark) + *digits;
  if (!magnitude.empty()) out += " " + magnitude;
  return out;
}

}  // namespace

std::optional<std::string> es_fraction_digits(std::string_view text) {
  const auto words = split_white_space(text);
  if (words.empty()) return std::nullopt;
  std::string out;
  std::size_t i = 0;
  // Past the end this yields an empty word, so the lookahead below needs no bounds checks of its
  // own.
  const auto at = [&](std::size_t k) -> std::string_view { return k < words.size() ? words[k] : std::string_view{}; };
  while (i < words.size()) {
    const std::string_view w = words[i];
    int group = 0;
    // One group takes a hundred with the tens and unit after it: "doscientos treinta y cinco" is
    // 200 + 30 + 5.
    if (const auto h = es_hundreds_value(w)) {
      group = *h;
      ++i;
      if (const auto t = es_tens_value(at(i))) {
        group += *t;
        ++i;
        if (at(i) == "y" && digit_value(at(i + 1))) {
          group += *digit_value(at(i + 1));
          i += 2;
        }
      } else if (const auto u = unit_value(at(i)); u && at(i) != "cero") {
        // "cero" is not absorbed into the hundred; it starts a group of its own and so keeps its
        // digit.
        group += *u;
        ++i;
      } else if (at(i) == "y" && digit_value(at(i + 1))) {
        group += *digit_value(at(i + 1));
        i += 2;
      }
    } else if (const auto t = es_tens_value(w)) {
      group = *t;
      ++i;
      if (at(i) == "y" && digit_value(at(i + 1))) {
        group += *digit_value(at(i + 1));
        i += 2;
      }
    } else if (const auto u = unit_value(w)) {
      group = *u;
      ++i;
    } else {
      return std::nullopt;
    }
    // Groups are appended as text: "treinta y cinco dos" gives "35" and "2", so "352".
    out += std::to_string(group);
  }
  return out;
}

std::pair<std::string, std::string> es_split_magnitude(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  std::string_view best;
  for (const auto m : magnitudes) {
    // The longest match must win, because "cuatrillón" also ends in "trillón" and would otherwise
    // leave "cua" behind.
    if (ends_with(t, m) && m.size() > best.size()) best = m;
  }
  if (best.empty()) return {std::string(t), {}};
  return {std::string(before_suffix(t, best)), std::string(best)};
}

std::optional<std::string> itn_es_decimal(std::string_view span) {
  const std::string lower = lower_trim(span);
  std::string_view text = lower;
  std::string sign;
  if (text.size() >= 6 && starts_with(text, "menos ")) {
    sign = "-";
    text.remove_prefix(6);
  }
  // The spoken separator decides the written one: "coma" gives a comma and "punto" a point.
  if (const auto r = separated(text, " coma ", ",")) return sign + *r;
  if (const auto r = separated(text, " punto ", ".")) return sign + *r;
  if (starts_with(text, "punto ")) {
    if (const auto digits = es_fraction_digits(text.substr(6))) return sign + "." + *digits;
  }
  const auto words = split_white_space(text);
  if (words.size() == 2 && is_decimal_magnitude(words[1])) {
    // A single word before the scale is read by itself: "mil millones" gives "1000 millones".
    const auto v = words[0] == "cero" ? std::optional<uint128_t>(0) : es_words_to_number(words[0]);
    if (v) return sign + u128_to_decimal(*v) + " " + std::string(words[1]);
  }
  const auto [rest, magnitude] = es_split_magnitude(text);
  if (!magnitude.empty() && !rest.empty() && has_space(rest)) {
    // Declining leaves such a text to the cardinal, which adds the parts. Otherwise "doscientos
    // mil millones" splits into "doscientos mil" and "millones" and gives "200000 millones".
    if (es_holds_magnitude_at_least(rest, magnitude)) return std::nullopt;
    const auto v = es_words_to_number(rest);
    if (!v) return std::nullopt;
    return sign + u128_to_decimal(*v) + " " + magnitude;
  }
  return std::nullopt;
}

}  // namespace textnorm::itn::es
