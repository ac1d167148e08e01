// German fractions: a numerator and a denominator word ("drei viertel" to
// "3/4"), a denominator said in several words, and mixed numbers.
#include "textnorm/src/itn/de/common.h"
#include "textnorm/src/itn/de/mod.h"

#include <unordered_map>

namespace textnorm::itn::de {

namespace {

// Lets a numerator be zero, which the number reader declines: "null viertel" gives "0/4".
std::optional<int128_t> numerator_value(std::string_view text) {
  if (text == "null") return 0;
  return de_words_to_number(text);
}

}  // namespace

// Matches one whole lower-case word, including inflected forms such as "halben" and "viertels".
// Denominators said in several words are read by de_simple_fraction instead.
std::optional<int> de_denominator_value(std::string_view word) {
  static const std::unordered_map<std::string_view, int> m = {
      {"nulltel", 0},      {"halb", 2},          {"halbe", 2},        {"halbes", 2},       {"halber", 2},
      {"halben", 2},       {"halbem", 2},        {"drittel", 3},      {"drittels", 3},     {"viertel", 4},
      {"viertels", 4},     {"fünftel", 5},       {"fünftels", 5},     {"sechstel", 6},     {"sechstels", 6},
      {"siebtel", 7},      {"siebtels", 7},      {"achtel", 8},       {"achtels", 8},      {"neuntel", 9},
      {"neuntels", 9},     {"zehntel", 10},      {"zehntels", 10},    {"elftel", 11},      {"elftels", 11},
      {"zwölftel", 12},    {"zwölftels", 12},    {"dreizehntel", 13}, {"vierzehntel", 14}, {"fünfzehntel", 15},
      {"sechzehntel", 16}, {"siebzehntel", 17},  {"achtzehntel", 18}, {"neunzehntel", 19}, {"zwanzigstel", 20},
      {"dreißigstel", 30}, {"dreissigstel", 30}, {"vierzigstel", 40}, {"fünfzigstel", 50}, {"sechzigstel", 60},
      {"siebzigstel", 70}, {"achtzigstel", 80},  {"neunzigstel", 90}, {"hundertstel", 100},
  };
  const auto it = m.find(word);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

// Tries a denominator of several words first, then the form of exactly two words. The numerator
// may be a compound, so "fünfundzwanzig hundertstel" gives "25/100".
std::optional<std::string> de_simple_fraction(std::string_view text) {
  const auto words = split_white_space(text);
  if (words.empty()) return std::nullopt;
  if (words.size() >= 3 && detail::ends_with(words.back(), "stel")) {
    // The earliest cut that works wins, which gives the denominator as many words as possible and
    // at least two. In "ein fünf und zwanzigstel" the first cut leaves "fünf und zwanzig", so the
    // result is "1/25".
    for (std::size_t cut = 1; cut + 2 <= words.size(); ++cut) {
      std::vector<std::string_view> behind(words.begin() + static_cast<std::ptrdiff_t>(cut), words.end());
      // The four bytes of "stel" come off a copy made for this cut; words stays intact for later
      // cuts.
      behind.back().remove_suffix(4);
      const auto denominator = de_words_to_number(join_words(behind, " "));
      if (!denominator) continue;
      const std::vector<std::string_view> front(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(cut));
      const auto numerator = numerator_value(join_words(front, " "));
      if (!numerator) continue;
      return int128_to_decimal(*numerator) + "/" + int128_to_decimal(*denominator);
    }
  }
  if (words.size() != 2) return std::nullopt;
  const auto denominator = de_denominator_value(words[1]);
  if (!denominator) return std::nullopt;
  const auto numerator = numerator_value(words[0]);
  if (!numerator) return std::nullopt;
  return int128_to_decimal(*numerator) + "/" + std::to_string(*denominator);
}

// Reads the whole text as a simple fraction first and tries a mixed number only when that fails.
// The sign is removed beforehand and put in front of either result.
std::optional<std::string> itn_de_fraction(std::string_view span) {
  const std::string lower = detail::lower_trim(span);
  std::string_view text = lower;
  std::string sign;
  if (text.size() > 5 && detail::starts_with(text, "minus ")) {
    sign = "-";
    text.remove_prefix(6);
  }
  if (const auto f = de_simple_fraction(text)) return sign + *f;
  const auto words = split_white_space(text);
  // The last two words form the fraction and everything before them the whole part. "zwei ein
  // sechstel" fails as a simple fraction because "sech" is no number, then splits into "zwei" and
  // "ein sechstel" and gives "2 1/6".
  if (words.size() > 2 && de_denominator_value(words.back())) {
    const std::vector<std::string_view> last(words.end() - 2, words.end());
    if (const auto f = de_simple_fraction(join_words(last, " "))) {
      const std::vector<std::string_view> front(words.begin(), words.end() - 2);
      // A whole part of zero declines, since the number reader gives none for it.
      if (const auto whole = de_words_to_number(join_words(front, " "))) {
        return sign + int128_to_decimal(*whole) + " " + *f;
      }
    }
  }
  return std::nullopt;
}

}  // namespace textnorm::itn::de
