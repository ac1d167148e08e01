// French fractions: a numerator and a denominator word ("trois quarts" to
// "3/4"), and mixed numbers with "et" ("deux et demi" to "2 1/2").
#include "textnorm/src/itn/fr/common.h"
#include "textnorm/src/itn/fr/mod.h"

#include <unordered_map>

namespace textnorm::itn::fr {

using namespace detail;

namespace {

// Turns a spoken French fraction into digits with a slash, or declines. itn_fr_fraction lowercases
// the span and, when it holds " et ", tries a whole count before it and a fraction after it; if
// either side cannot be read, the whole text goes to fr_simple_fraction. There the last word must
// name the denominator, and the words before it are read as the numerator.
std::optional<int> denominator_of(std::string_view w) {
  static const std::unordered_map<std::string_view, int> table = {
      {"demi", 2},           {"demis", 2},           {"tiers", 3},          {"quart", 4},
      {"quarts", 4},         {"quatrième", 4},       {"cinquième", 5},      {"sixième", 6},
      {"septième", 7},       {"huitième", 8},        {"neuvième", 9},       {"dixième", 10},
      {"onzième", 11},       {"douzième", 12},       {"treizième", 13},     {"quatorzième", 14},
      {"quinzième", 15},     {"seizième", 16},       {"dix-septième", 17},  {"dix-huitième", 18},
      {"dix-neuvième", 19},  {"vingtième", 20},      {"trentième", 30},     {"quarantième", 40},
      {"cinquantième", 50},  {"soixantième", 60},    {"soixante-dixième", 70}, {"quatre-vingtième", 80},
      {"quatre-vingt-dixième", 90}, {"centième", 100},
  };
  if (const auto it = table.find(w); it != table.end()) return it->second;
  // Each word in "ième" also with one final "s".
  if (ends_with(w, "ièmes")) {
    // Only the final one-byte "s" is cut, so "cinquièmes" is looked up as "cinquième" and gives 5;
    // plurals in "ième" need no entries of their own.
    const auto it = table.find(w.substr(0, w.size() - 1));
    if (it != table.end()) return it->second;
  }
  return std::nullopt;
}

std::optional<int128_t> count_of(std::string_view words) {
  if (words == "un" || words == "une") return 1;
  return fr_words_to_number(words);
}

}  // namespace

std::optional<std::string> fr_simple_fraction(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  // A bare "demi" has no numerator word and would fail the two-word minimum below. Mixed numbers
  // rely on this case: for "deux et demi" only "demi" arrives here.
  if (t == "demi") return std::string("1/2");
  const auto words = split_white_space(t);
  if (words.size() < 2) return std::nullopt;
  const auto denominator = denominator_of(words.back());
  if (!denominator) return std::nullopt;
  const std::vector<std::string_view> front(words.begin(), words.end() - 1);
  const auto numerator = count_of(join_words(front, " "));
  if (!numerator) return std::nullopt;
  // A count above one needs a denominator in "s": "trois quarts" gives "3/4", "trois quart" is
  // declined. "tiers" passes with any count.
  if (*numerator > 1 && !ends_with(words.back(), "s")) return std::nullopt;
  return int128_to_decimal(*numerator) + "/" + std::to_string(*denominator);
}

std::optional<std::string> itn_fr_fraction(std::string_view span) {
  const std::string lower = lower_trim(span);
  const std::string_view text = lower;
  if (const auto at = find_text(text, " et ")) {
    const auto whole = count_of(trim_white_space(text.substr(0, *at)));
    const auto fraction = fr_simple_fraction(text.substr(*at + 4));
    if (whole && fraction) return int128_to_decimal(*whole) + " " + *fraction;
  }
  return fr_simple_fraction(text);
}

}  // namespace textnorm::itn::fr
