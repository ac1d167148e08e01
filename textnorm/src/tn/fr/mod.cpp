/*
 * Builds French number words and clock readings. A number loses its sign, is cut by the scale
 * table from the largest power down, and each count is read by fr_words_below_thousand, which
 * leaves its last two digits to below_hundred. Zero yields no words in that chain, so
 * fr_number_to_words answers it first.
 */
#include "textnorm/src/tn/fr/mod.h"

#include "textnorm/src/tn/fr/common.h"

#include <vector>

namespace textnorm::tn::fr {

using namespace detail;

namespace detail {

const number_words& words() {
  static const number_words w;
  return w;
}

}  // namespace detail

namespace {

constexpr std::uint64_t pow10(int e) {
  std::uint64_t v = 1;
  for (int i = 0; i < e; ++i) v *= 10;
  return v;
}

// Seventies and nineties count on from 60 and 80 with the units 10 to 19: 75 is tens[4] with
// units[15], and 95 ends in units[15] too. The tens table starts at 20. Zero would give its own
// word, so the caller leaves it out.
std::string below_hundred(unsigned r) {
  const number_words& w = words();
  if (r < 20) return w.units[r];
  if (r < 70) {
    const std::string& t = w.tens[r / 10 - 2];
    if (r % 10 == 0) return t;
    if (r % 10 == 1) return t + " et un";
    return t + "-" + w.units[r % 10];
  }
  if (r == 70) return w.tens[4] + "-" + w.units[10];
  if (r == 71) return w.tens[4] + " et " + w.units[11];
  if (r < 80) return w.tens[4] + "-" + w.units[r - 60];
  if (r == 80) return w.units[4] + "-" + w.tens[0] + "s";
  return w.units[4] + "-" + w.tens[0] + "-" + w.units[r - 80];
}

}  // namespace

// The plural "cents" needs a round multiple from 200 up and last_group set; a count before a scale
// word passes false, so 200 there ends in "cent".
std::string fr_words_below_thousand(unsigned n, bool last_group) {
  const unsigned h = n / 100, r = n % 100;
  std::string out;
  if (n >= 200) {
    out = words().units[h] + (r == 0 && last_group ? " cents" : " cent");
  } else if (n >= 100) {
    out = "cent";
  }
  if (r == 0) return out;
  if (!out.empty()) out += ' ';
  return out + below_hundred(r);
}

std::string fr_positive_number_to_words(std::uint64_t n) {
  std::vector<std::string> parts;
  for (const auto& scale : tables::scales) {
    const std::uint64_t v = pow10(scale.exponent);
    if (n < v) continue;
    // The count has to stay below 1000, or the hundreds would index past the units. That needs
    // scales listed downwards, at most three powers apart.
    const auto q = static_cast<unsigned>(n / v);
    n %= v;
    const std::string word(scale.word);
    // The thousand takes neither "un" nor a plural "s"; larger scales take both.
    if (scale.exponent == 3) {
      parts.push_back(q == 1 ? word : fr_words_below_thousand(q, false) + " " + word);
    } else {
      parts.push_back(q == 1 ? "un " + word : fr_words_below_thousand(q, false) + " " + word + "s");
    }
  }
  if (n != 0) parts.push_back(fr_words_below_thousand(static_cast<unsigned>(n), parts.empty()));
  return itn::join_words(parts, " ");
}

std::string fr_number_to_words(std::int64_t n) {
  if (n == 0) return words().units[0];
  // The magnitude taken this way reads -2^63 too.
  const std::uint64_t m = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  const std::string w = fr_positive_number_to_words(m);
  return n < 0 ? "moins " + w : w;
}

std::string fr_year_words(std::uint32_t year) { return fr_number_to_words(year); }

// Hours 0 and 12 keep their own words even with minutes after them. Zero minutes add nothing.
std::string fr_clock_words(std::uint32_t hour, std::uint32_t minute) {
  std::string out;
  if (hour == 0) {
    out = fold_to_ascii(tables::midnight);
  } else if (hour == 12) {
    out = fold_to_ascii(tables::noon);
  } else {
    out = fr_number_to_words(hour) + " " + fold_to_ascii(tables::hours_word);
  }
  if (minute != 0) out += " " + fr_number_to_words(minute);
  return out;
}

std::string fr_spell_digits(std::string_view text) { return fr_digits_to_words(text); }

}  // namespace textnorm::tn::fr
