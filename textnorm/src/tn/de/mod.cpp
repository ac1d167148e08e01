/*
 * Builds German number words in layers: below a hundred, below a thousand, then any unsigned value
 * cut into groups, and on top of these the sign, zero, day ordinals and clock times. The two
 * lowest layers index the word tables without checks, so callers must keep to their ranges. The
 * words come from one folded set shared through words(), which keeps the output in ASCII.
 */
#include "textnorm/src/tn/de/mod.h"

#include "textnorm/src/tn/de/common.h"

namespace textnorm::tn::de {

using namespace detail;

namespace detail {

// Folded once, on the first call; initialising a local static is thread-safe, and later calls only
// read it.
const number_words& words() {
  static const number_words w;
  return w;
}

}  // namespace detail

namespace {

// The result fits 64 bits up to an exponent of 19; the largest scale in the table uses 18.
constexpr std::uint64_t pow10(int e) {
  std::uint64_t v = 1;
  for (int i = 0; i < e; ++i) v *= 10;
  return v;
}

}  // namespace

std::string de_below_hundred_to_words(unsigned n) {
  const number_words& w = words();
  if (n <= 12) return w.small[n];
  if (n <= 19) return w.teens[n - 13];
  const unsigned t = n / 10, u = n % 10;
  if (u == 0) return w.tens[t - 2];
  // Ones come before tens: 21 takes "ein", "und" and "zwanzig" to give "einundzwanzig".
  return w.compound_ones[u - 1] + "und" + w.tens[t - 2];
}

std::string de_hundreds_to_words(unsigned n) {
  std::string out;
  if (n >= 100) out = words().compound_ones[n / 100 - 1] + "hundert";
  if (n % 100 != 0) out += de_below_hundred_to_words(n % 100);
  return out;
}

std::string de_unsigned_to_words(std::uint64_t n) {
  std::vector<std::string> groups;
  for (const auto& scale : tables::scales) {
    const std::uint64_t value = pow10(scale.exponent);
    if (n < value) continue;
    // At most 999 for each scale, as de_hundreds_to_words needs: the remainder is always below the
    // scale before, and the largest 64-bit value holds only 18 trillions.
    const auto q = static_cast<unsigned>(n / value);
    n %= value;
    if (q == 1) {
      groups.push_back("eine " + fold_to_ascii(scale.singular));
    } else {
      groups.push_back(de_hundreds_to_words(q) + " " + fold_to_ascii(scale.plural));
    }
  }
  if (n >= 1000) {
    const auto q = static_cast<unsigned>(n / 1000);
    const auto r = static_cast<unsigned>(n % 1000);
    const std::string thousands = q == 1 ? "eintausend" : de_hundreds_to_words(q) + "tausend";
    // A remainder of 1 to 99 is glued to the thousands, a larger one becomes its own word: 1024 is
    // "eintausendvierundzwanzig", 1100 is "eintausend einhundert". Clearing n keeps the glued part
    // from being said twice.
    if (r >= 1 && r <= 99) {
      groups.push_back(thousands + de_below_hundred_to_words(r));
      n = 0;
    } else {
      groups.push_back(thousands);
      n = r;
    }
  }
  if (n != 0) groups.push_back(de_hundreds_to_words(static_cast<unsigned>(n)));
  return itn::join_words(groups, " ");
}

std::string de_number_to_words(std::int64_t n) {
  // Zero is handled here because the layer below returns an empty string for it.
  if (n == 0) return words().small[0];
  // The magnitude taken this way reads -2^63 too.
  const std::uint64_t m = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  const std::string w = de_unsigned_to_words(m);
  return n < 0 ? "minus " + w : w;
}

// Up to 8 the table supplies the word, irregular forms such as "dritter" included. From 9 the
// ending is glued on: 12 gives "zwoelfter", 21 "einundzwanzigster".
std::string de_date_ordinal_to_words(std::uint32_t n) {
  if (n <= 8) return words().ordinals_er[n];
  if (n <= 19) return de_number_to_words(n) + "ter";
  return de_number_to_words(n) + "ster";
}

std::string de_time_to_words(std::uint32_t hour, std::uint32_t minute) {
  if (hour == 0 && minute == 0) return "mitternacht";
  if (hour == 12 && minute == 0) return "mittag";
  if (minute == 0) return de_number_to_words(hour) + " uhr";
  return de_number_to_words(hour) + " uhr " + de_number_to_words(minute);
}

}  // namespace textnorm::tn::de
