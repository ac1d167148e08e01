// Spanish number words and cardinals: the reader (unsigned 128 bits, every
// step checked) and the cardinal grammar.
#include "textnorm/src/itn/es/common.h"
#include "textnorm/src/itn/es/mod.h"
#include "textnorm/src/lib/shared_words.h"

#include <array>
#include <unordered_map>

namespace textnorm::itn::es {

using namespace detail;

namespace {

// Reads Spanish number words into an unsigned 128-bit value and writes cardinals from it.
// es_words_to_number keeps a running group below the next large scale word and a total of the
// finished groups, and gives up on an unknown word or an overflow. itn_es_cardinal puts conditions
// in front of that reader, since the reader would simply add up a list of unrelated numbers. It
// handles a leading comma, a range with "entre", single words that stay words, and a minus sign,
// in that order. The masculine and feminine hundreds stand in pairs here, and es_hundreds_value
// computes from their positions.
constexpr std::array<std::string_view, 18> hundreds = {
    "cien",        "ciento",      "doscientos",   "doscientas",   "trescientos", "trescientas",
    "cuatrocientos", "cuatrocientas", "quinientos", "quinientas", "seiscientos", "seiscientas",
    "setecientos", "setecientas", "ochocientos",  "ochocientas",  "novecientos", "novecientas"};

constexpr std::array<std::string_view, 11> scales = {"mil",       "millón",   "millones",   "millardo",
                                                     "millardos", "billón",   "billones",   "trillón",
                                                     "trillones", "cuatrillón", "cuatrillones"};

// The position gives the value: es_tens_value takes index 0 as 30 and index 6 as 90, so the order
// must stay.
constexpr std::array<std::string_view, 7> tens = {"treinta", "cuarenta", "cincuenta", "sesenta",
                                                  "setenta", "ochenta",  "noventa"};

// "diez" to "veintinueve", each form of 21 included.
constexpr std::array<std::string_view, 22> tens_and_twenties = {
    "diez",        "once",       "doce",       "trece",      "catorce",      "quince",
    "dieciséis",   "diecisiete", "dieciocho",  "diecinueve", "veinte",       "veintiún",
    "veintiuno",   "veintiuna",  "veintidós",  "veintitrés", "veinticuatro", "veinticinco",
    "veintiséis",  "veintisiete", "veintiocho", "veintinueve"};

template <std::size_t n>
bool in(const std::array<std::string_view, n>& list, std::string_view w) {
  for (const auto x : list) {
    if (x == w) return true;
  }
  return false;
}

// The hundreds count as magnitudes here, beside "mil" and the larger scales.
bool is_magnitude(std::string_view w) { return in(hundreds, w) || in(scales, w); }

// Words that show a text of several words to be one number. Plain units are not among them, so
// "dos tres" alone is no cardinal.
bool is_signal(std::string_view w) {
  return is_magnitude(w) || w == "y" || w == "menos" || w == "entre" || in(tens_and_twenties, w) || in(tens, w);
}

bool stays_a_word(std::string_view text) {
  for (const auto& w : es_digit_words()) {
    if (w == text) return true;
  }
  return false;
}

// Only 1 to 9 may follow "y", which rules out "cero" and another tens word.
bool is_unit_after_y(std::string_view w) {
  const auto v = es_number_word_value(w);
  return v && *v >= 1 && *v <= 9;
}

// Inside one part of "entre … y …", "y" only joins a tens word to a unit word.
bool well_formed_part(std::string_view part) {
  const auto words = split_white_space(part);
  if (words.empty()) return false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] != "y") continue;
    if (i == 0 || i + 1 == words.size() || !es_tens_value(words[i - 1]) || !is_unit_after_y(words[i + 1])) {
      return false;
    }
  }
  return true;
}

// One past the largest signed 128-bit value; u128_to_decimal casts to the signed type before
// writing.
constexpr uint128_t value_limit = static_cast<uint128_t>(1) << 127;

}  // namespace

namespace detail {

std::optional<int> es_hundreds_value(std::string_view word) {
  for (std::size_t i = 0; i < hundreds.size(); ++i) {
    // The first two entries are both 100; after them each pair is one hundred more. "quinientas"
    // is index 9, and 9 / 2 + 1 = 5 gives 500.
    if (hundreds[i] == word) return i < 2 ? 100 : static_cast<int>(i / 2 + 1) * 100;
  }
  return std::nullopt;
}

std::optional<int> es_tens_value(std::string_view word) {
  for (std::size_t i = 0; i < tens.size(); ++i) {
    if (tens[i] == word) return static_cast<int>(i + 3) * 10;
  }
  return std::nullopt;
}

// An unknown final magnitude gives false. For "doscientos mil" before "millones" the result is
// false too, as 1000 is below a million.
bool es_holds_magnitude_at_least(std::string_view number_text, std::string_view final_magnitude) {
  const auto limit = es_magnitude_word_value(final_magnitude);
  if (!limit) return false;
  for (const auto w : split_white_space(number_text)) {
    if (const auto v = es_magnitude_word_value(w); v && *v >= *limit) return true;
  }
  return false;
}

}  // namespace detail

std::optional<uint128_t> es_words_to_number(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  // Joins each two-word scale into one token, so that splitting at white space keeps it whole. The
  // words read below are views into s, which must outlive them.
  std::string s = replace_all(trimmed, "mil trillones", "MIL_TRILLONES");
  s = replace_all(s, "mil billones", "MIL_BILLONES");
  s = replace_all(s, "mil millones", "MIL_MILLONES");
  const auto words = es_number_tokens(s);
  if (words.empty()) return std::nullopt;
  uint128_t total = 0, group = 0;
  // A scale word with nothing before it counts once: "millón" alone is 1000000.
  const auto m = [&group] { return group <= 1 ? uint128_t{1} : group; };
  const auto add_scaled = [&](uint128_t value) {
    uint128_t product = 0;
    // A failed step may leave total wrapped, so the callers must give up at once when this returns
    // false.
    if (__builtin_mul_overflow(m(), value, &product) || __builtin_add_overflow(total, product, &total)) return false;
    group = 0;
    return true;
  };
  for (const auto w : words) {
    std::optional<uint128_t> compound;
    if (w == "MIL_MILLONES") compound = static_cast<uint128_t>(1000000000);
    if (w == "MIL_BILLONES") compound = static_cast<uint128_t>(1000000000000000);
    // 10^21 does not fit in 64 bits, so the cast has to come before the multiplication.
    if (w == "MIL_TRILLONES") compound = static_cast<uint128_t>(1000000000000000000) * 1000;
    if (compound) {
      if (!add_scaled(*compound)) return std::nullopt;
      continue;
    }
    if (const auto scale = es_magnitude_word_value(w)) {
      // "mil" scales the group but leaves it open, as a larger scale may still follow. "dos mil
      // quinientos millones" runs 2, 2000, 2500 and then adds 2500000000 to total.
      if (*scale == 1000) {
        if (__builtin_mul_overflow(m(), uint128_t{1000}, &group)) return std::nullopt;
      } else if (!add_scaled(static_cast<uint128_t>(*scale))) {
        return std::nullopt;
      }
      continue;
    }
    std::optional<std::int64_t> v;
    if (const auto h = es_hundreds_value(w)) v = *h;
    if (!v) v = es_number_word_value(w);
    if (!v) {
      if (const auto t = es_tens_value(w)) v = *t;
    }
    if (!v) return std::nullopt;
    // Words below a thousand are added: "trescientos" and "cinco" make 305.
    if (__builtin_add_overflow(group, static_cast<uint128_t>(*v), &group)) return std::nullopt;
  }
  uint128_t result = 0;
  if (__builtin_add_overflow(total, group, &result)) return std::nullopt;
  // A value of 2^127 or more would be written as a negative number.
  if (result >= value_limit) return std::nullopt;
  // Zero is accepted only from the single word "cero", so "cero cero" is declined.
  if (result == 0 && trimmed != "cero") return std::nullopt;
  return result;
}

bool es_has_magnitude_word(std::string_view text) {
  for (const auto w : split_white_space(text)) {
    if (is_magnitude(w)) return true;
  }
  return false;
}

// Drops "y", which carries no value. The returned views point into text, which must stay alive as
// long as they are used.
std::vector<std::string_view> es_number_tokens(std::string_view text) {
  std::vector<std::string_view> out;
  for (const auto w : split_white_space(text)) {
    if (w != "y") out.push_back(w);
  }
  return out;
}

std::optional<std::string> itn_es_cardinal(std::string_view span) {
  const std::string lower = lower_trim(span);
  const std::string_view text = lower;
  if (text.empty()) return std::nullopt;
  if (starts_with(text, ", ") && text.size() > 1) {
    const std::string_view rest = text.substr(2);
    if (stays_a_word(rest)) return ", " + std::string(rest);
    if (const auto v = es_words_to_number(rest)) return ", " + u128_to_decimal(*v);
    return std::nullopt;
  }
  if (starts_with(text, "entre ") && contains_text(text, " y ")) {
    const std::string_view after = text.substr(6);
    std::size_t from = 0;
    while (const auto at = find_text(after, " y ", from)) {
      const std::string_view left = after.substr(0, *at), right = after.substr(*at + 3);
      // Moves on by one byte so that each " y " is tried as the middle of the range. In "entre
      // treinta y cinco y cuarenta" the first split leaves "cinco y cuarenta", which is malformed;
      // the second gives "entre 35 y 40".
      from = *at + 1;
      if (!well_formed_part(left) || !well_formed_part(right)) continue;
      const auto a = es_words_to_number(left), b = es_words_to_number(right);
      if (a && b) return "entre " + u128_to_decimal(*a) + " y " + u128_to_decimal(*b);
    }
    // A text with this shape is not tried as a plain cardinal, which would add both ends together.
    return std::nullopt;
  }
  if (stays_a_word(text)) return std::string(text);
  if (text.find(' ') != std::string_view::npos) {
    bool signal = false;
    for (const auto w : split_white_space(text)) signal = signal || is_signal(w);
    // Without a signal word, "uno dos" would be summed to 3.
    if (!signal) return std::nullopt;
    // More than three number words without a hundred or a scale look like a list: "veinte treinta
    // cuarenta cincuenta" would otherwise add up to 140.
    if (es_number_tokens(text).size() > 3 && !es_has_magnitude_word(text)) return std::nullopt;
  }
  std::string_view number = text;
  const bool negative = text.size() >= 6 && starts_with(text, "menos ");
  // The sign is taken off here because the reader handles only unsigned words.
  if (negative) number.remove_prefix(6);
  const auto v = es_words_to_number(number);
  if (!v) return std::nullopt;
  return (negative ? "-" : "") + u128_to_decimal(*v);
}

}  // namespace textnorm::itn::es
