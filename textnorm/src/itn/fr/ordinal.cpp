// French ordinals: digits and superscript letters ("vingt et unième" to
// "21ᵉ", "première" to "1ʳᵉ"), and centuries in Roman numerals
// ("dix-neuvième siècle" to "XIXᵉ siècle").
#include "textnorm/src/itn/fr/common.h"
#include "textnorm/src/itn/fr/mod.h"

#include <array>

namespace textnorm::itn::fr {

using namespace detail;

namespace {

// Writes French ordinals as digits with superscript letters, and centuries as Roman numerals.
// itn_fr_ordinal sends text ending in " siècle" to century; other text is compared with the fixed
// whole words and then with a list of endings. For endings in "ième" the stem left after the cut
// passes through fr_ordinal_stem_to_words, which restores the cardinal spelling the number reader
// understands. The lengths used throughout are bytes, so "è" counts as two.
#define FR_E "\xE1\xB5\x89"
// These are macros because adjacent string literals are joined at compile time, so FR_R FR_E in a
// table entry becomes one suffix.
#define FR_R "\xCA\xB3"
#define FR_S "\xCB\xA2"
#define FR_D "\xE1\xB5\x88"

struct form {
  std::string_view word, suffix;
  int value;  // of the whole word; 0: read from the stem
};

constexpr std::array<form, 10> forms = {{
    {"premier", FR_E FR_R, 1},  {"premiers", FR_E FR_R FR_S, 1}, {"première", FR_R FR_E, 1},
    {"premières", FR_R FR_E FR_S, 1}, {"second", FR_D, 2}, {"seconds", FR_D FR_S, 2},
    {"seconde", FR_D FR_E, 2},  {"secondes", FR_D FR_E FR_S, 2}, {"ième", FR_E, 0},
    {"ièmes", FR_E FR_S, 0},
}};

// The key is how a number word begins once "ième" is cut off, and the word is its cardinal: "neuv"
// from "neuvième" stands for "neuf".
struct stem_key {
  std::string_view key, word;
};

constexpr std::array<stem_key, 21> stems = {{
    {"quatr", "quatre"},   {"cinqu", "cinq"},     {"neuv", "neuf"},        {"dix", "dix"},
    {"onz", "onze"},       {"douz", "douze"},     {"treiz", "treize"},     {"quatorz", "quatorze"},
    {"quinz", "quinze"},   {"seiz", "seize"},     {"vingt", "vingt"},      {"trent", "trente"},
    {"quarant", "quarante"}, {"cinquant", "cinquante"}, {"soixant", "soixante"}, {"sept", "sept"},
    {"huit", "huit"},      {"cent", "cent"},      {"mill", "mille"},       {"million", "million"},
    {"milliard", "milliard"},
}};

// Drops hyphens at the end, then white space at both ends. The result is a view into the argument
// and must not outlive it.
std::string_view strip_hyphens(std::string_view t) {
  while (!t.empty() && t.back() == '-') t.remove_suffix(1);
  return trim_white_space(t);
}

// Takes the largest numeral that still fits, again and again. The table must stay in falling order
// with pairs such as "IX" as entries of their own: 19 takes "X", leaving 9, then "IX", giving
// "XIX". Zero or less gives an empty string.
std::string roman(std::int64_t v) {
  static constexpr std::array<std::pair<int, std::string_view>, 13> numerals = {{
      {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
      {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"},
  }};
  std::string out;
  for (const auto& [value, letters] : numerals) {
    while (v >= value) {
      out += letters;
      v -= value;
    }
  }
  return out;
}

// Expects text that already ends in " siècle". "dix-neuvième siècle" is cut to "dix-neuv", mapped
// to "dix neuf", read as 19 and written "XIXᵉ siècle".
std::optional<std::string> century(std::string_view text) {
  constexpr std::string_view tail = " siècle";
  // " siècle" is 8 bytes and "ième" 5, so a shorter text cannot hold both, and the subtractions
  // below cannot wrap around.
  if (text.size() < 13) return std::nullopt;
  const std::string_view before = text.substr(0, text.size() - tail.size());
  if (!ends_with(before, "ième")) return std::nullopt;
  const std::string_view stem = strip_hyphens(before.substr(0, before.size() - 5));
  if (stem.empty()) return std::nullopt;
  const auto words = fr_ordinal_stem_to_words(stem);
  if (!words) return std::nullopt;
  const auto v = low64(fr_words_to_number(*words));
  // Roman numerals are written for the centuries there are names for.
  if (!v || *v < 1 || *v > 3999) return std::nullopt;
  return roman(*v) + FR_E " siècle";
}

}  // namespace

std::optional<std::string> fr_ordinal_stem_to_words(std::string_view stem) {
  // Pieces are single words, cut at hyphens and at white space alike: a
  // piece "cent vingt" mapped as one would lose its "vingt".
  std::string spaced(stem);
  for (char& c : spaced) {
    if (c == '-') c = ' ';
  }
  const auto pieces = split_white_space(spaced);
  // The views point into `spaced` or into the constant table, so `spaced` must stay alive and
  // unchanged until the words are joined.
  std::vector<std::string_view> mapped;
  for (const auto piece : pieces) {
    if (piece.empty()) continue;
    // The longest matching key wins, whatever the table order: "cinquant" begins with both "cinqu"
    // and "cinquant" and must give "cinquante", not "cinq". A piece with no key, such as "et" or
    // "deux", is kept as it is.
    std::string_view best_key, best_word = piece;
    for (const auto& s : stems) {
      if (starts_with(piece, s.key) && s.key.size() > best_key.size()) {
        best_key = s.key;
        best_word = s.word;
      }
    }
    mapped.push_back(best_word);
  }
  if (!mapped.empty()) return join_words(mapped, " ");
  if (stem.empty()) return std::nullopt;
  for (const auto& s : stems) {
    if (stem == s.key) return std::string(s.word);
  }
  return std::string(stem);
}

std::optional<std::string> itn_fr_ordinal(std::string_view span) {
  const std::string lower = lower_trim(span);
  const std::string_view text = lower;
  if (text.size() > 7 && ends_with(text, " siècle")) return century(text);
  if (text.size() <= 4) return std::nullopt;
  // Whole words are answered straight from the table, "première" as "1ʳᵉ". The entries with value
  // 0 are endings, not words, and are left out.
  for (const auto& f : forms) {
    if (f.value != 0 && text == f.word) return std::to_string(f.value) + std::string(f.suffix);
  }
  // Endings in the order tried, by their index in `forms`, with the length the text must pass.
  struct ending {
    std::size_t form;
    std::size_t longer_than;
  };
  // The first number is a position in `forms`, so moving an entry there means changing this list
  // too.
  static constexpr std::array<ending, 10> endings = {{
      {1, 0}, {0, 0}, {3, 9}, {2, 8}, {5, 0}, {4, 0}, {7, 7}, {6, 0}, {9, 0}, {8, 0},
  }};
  for (const auto& e : endings) {
    const form& f = forms[e.form];
    if (!ends_with(text, f.word) || text.size() <= e.longer_than) continue;
    std::string stem(strip_hyphens(text.substr(0, text.size() - f.word.size())));
    // Only the "ième" endings leave a changed stem: "vingt et unième" leaves "vingt et un", which
    // is read as 21.
    if (f.value == 0) {
      const auto words = fr_ordinal_stem_to_words(stem);
      if (!words) return std::nullopt;
      stem = *words;
    }
    std::optional<std::int64_t> v;
    if (stem.empty()) {
      v = f.value;
    } else if (stem == "premier" || stem == "première") {
      v = 1;
    } else if (stem == "second" || stem == "seconde") {
      v = 2;
    } else {
      v = low64(fr_words_to_number(stem));
    }
    if (!v) return std::nullopt;
    return std::to_string(*v) + std::string(f.suffix);
  }
  return std::nullopt;
}

#undef FR_E
#undef FR_R
#undef FR_S
#undef FR_D

}  // namespace textnorm::itn::fr
