/*
 * Spells signed integers as romaji by cutting the magnitude into groups of four decimal digits,
 * wording each non-zero group and putting its scale word after it, highest group first. A second
 * reader turns the digits of a text into words one at a time through the tn helper. The Spanish
 * word list lives here as one shared, lazily built vector.
 */
#include "textnorm/src/lib/shared_words.h"

#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/tn/helpers.h"

#include <array>

namespace textnorm {

namespace {

constexpr std::array<std::string_view, 10> digit = {"zero", "ichi", "ni",   "san",  "yon",
                                                     "go",   "roku", "nana", "hachi", "kyuu"};
// Five groups of four digits cover every unsigned 64-bit value.
constexpr std::array<std::string_view, 5> scale = {"", "man", "oku", "chou", "kei"};

// Expects g below 10000, since the thousands digit indexes the digit table. Irregular sound
// changes have whole words of their own, and zero places add nothing: 3605 gives "sanzen",
// "roppyaku", "go".
void group_words(unsigned g, std::vector<std::string>& words) {
  const unsigned t = g / 1000, h = (g % 1000) / 100, x = (g % 100) / 10, u = g % 10;
  if (t != 0) {
    if (t == 1) words.emplace_back("sen");
    else if (t == 3) words.emplace_back("sanzen");
    else if (t == 8) words.emplace_back("hassen");
    else words.push_back(std::string(digit[t]) + " sen");
  }
  if (h != 0) {
    if (h == 1) words.emplace_back("hyaku");
    else if (h == 3) words.emplace_back("sanbyaku");
    else if (h == 6) words.emplace_back("roppyaku");
    else if (h == 8) words.emplace_back("happyaku");
    else words.push_back(std::string(digit[h]) + " hyaku");
  }
  if (x != 0) {
    if (x == 1) words.emplace_back("juu");
    else words.push_back(std::string(digit[x]) + " juu");
  }
  if (u != 0) words.emplace_back(digit[u]);
}

}  // namespace

std::string ja_number_to_words(std::int64_t n) {
  if (n == 0) return "zero";
  // The magnitude as unsigned, so the most negative value is read too.
  std::uint64_t magnitude = n < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  // Lowest group first: 120003 fills groups[0] with 3 and groups[1] with 12, read as "juu ni man
  // san".
  std::array<unsigned, 5> groups{};
  for (auto& g : groups) {
    g = static_cast<unsigned>(magnitude % 10000);
    magnitude /= 10000;
  }
  std::vector<std::string> parts;
  for (std::size_t i = groups.size(); i-- > 0;) {
    // An empty group drops its scale word too, so 100000000 is "ichi oku" with no "man".
    if (groups[i] == 0) continue;
    std::vector<std::string> words;
    group_words(groups[i], words);
    std::string part = itn::join_words(words, " ");
    if (i != 0) {
      part += ' ';
      part += scale[i];
    }
    parts.push_back(std::move(part));
  }
  std::string text = itn::join_words(parts, " ");
  return n < 0 ? "mainasu " + text : text;
}

std::string ja_digits_to_words(std::string_view text) { return itn::join_words(tn::ja_digit_words(text), " "); }

const std::vector<std::string>& itn::es_digit_words() {
  // "una" takes a slot of its own, so from "dos" on the index is one more than the digit's value.
  static const std::vector<std::string> words = {"cero", "uno",   "una",  "dos",  "tres", "cuatro",
                                                 "cinco", "seis", "siete", "ocho", "nueve"};
  return words;
}

}  // namespace textnorm
