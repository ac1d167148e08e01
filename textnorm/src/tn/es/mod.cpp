/*
 * Builds Spanish number words from the folded vocabulary that words() holds. A signed number loses
 * its sign, is cut into trillones, billones and millones, and each count goes down through the
 * below-million and below-thousand builders. Zero gives no words in the inner builders, so
 * es_number_to_words answers it before they run.
 */
#include "textnorm/src/tn/es/mod.h"

#include "textnorm/src/tn/es/common.h"

#include <vector>

namespace textnorm::tn::es {

using namespace detail;

namespace detail {

const number_words& words() {
  static const number_words w;
  return w;
}

}  // namespace detail

namespace {

// Fits 64 bits up to an exponent of 19.
constexpr std::uint64_t pow10(int e) {
  std::uint64_t v = 1;
  for (int i = 0; i < e; ++i) v *= 10;
  return v;
}

}  // namespace

std::string es_words_below_thousand(unsigned n) {
  const number_words& w = words();
  const unsigned h = n / 100, r = n % 100;
  std::string out;
  if (n >= 100) {
    // Only 100 itself is "cien"; 101 is "ciento uno" and 200 "doscientos".
    if (r == 0 && n < 200) return w.one_hundred;
    out = w.hundreds[h - 1];
    if (r == 0) return out;
    out += ' ';
  }
  if (r == 0) return out;
  // Numbers up to 29 are single words in the table. From 30 on they're composed: 45 takes tens[1]
  // and units[5] for "cuarenta y cinco".
  if (r <= 29) return out + w.units[r];
  if (r % 10 == 0) return out + w.tens[r / 10 - 3];
  return out + w.tens[r / 10 - 3] + " y " + w.units[r % 10];
}

std::string es_words_below_million(unsigned n) {
  std::vector<std::string> parts;
  // One thousand is plain "mil", with no count before it.
  if (n >= 1000 && n <= 1999) {
    parts.push_back(std::string(tables::thousand));
  } else if (n >= 2000) {
    parts.push_back(es_words_below_thousand(n / 1000) + " " + std::string(tables::thousand));
  }
  if (n % 1000 != 0) parts.push_back(es_words_below_thousand(n % 1000));
  return itn::join_words(parts, " ");
}

std::string es_positive_number_to_words(std::uint64_t n) {
  std::vector<std::string> parts;
  for (const auto& scale : tables::scales) {
    const std::uint64_t v = pow10(scale.exponent);
    if (n < v) continue;
    // The count stays below a million, since the scales are six powers apart and a 64-bit value
    // holds at most 18 of the largest. 5000000000 gives 5000 here, said "cinco mil millones".
    const auto q = static_cast<unsigned>(n / v);
    n %= v;
    parts.push_back(q == 1 ? "un " + fold_to_ascii(scale.singular)
                           : es_words_below_million(q) + " " + fold_to_ascii(scale.plural));
  }
  if (n != 0) parts.push_back(es_words_below_million(static_cast<unsigned>(n)));
  return itn::join_words(parts, " ");
}

std::string es_number_to_words(std::int64_t n) {
  if (n == 0) return words().units[0];
  // The magnitude taken this way reads -2^63 too.
  const std::uint64_t m = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  const std::string w = es_positive_number_to_words(m);
  return n < 0 ? "menos " + w : w;
}

std::string es_apocopate_uno(std::string_view words) {
  if (words == "uno") return "un";
  if (ends_with(words, " uno")) return std::string(words.substr(0, words.size() - 4)) + " un";
  // Catches "veintiuno", which has no space before its ending; testing for a bare "uno" would also
  // cut words such as "ninguno".
  if (ends_with(words, "iuno")) return std::string(words.substr(0, words.size() - 3)) + "un";
  return std::string(words);
}

}  // namespace textnorm::tn::es
