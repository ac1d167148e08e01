// The value tables of the French number words: one copy, read by the
// French number reader. Built once on first use, read without locks after.
#include "textnorm/src/itn/fr/mod.h"

#include <unordered_map>

namespace textnorm::itn::fr {

namespace {

// Maps single French number words to their values through three separate tables: scales, small
// units and tens. Each public function looks one word up in its own static map by way of find_in
// and gives none for a word it does not hold. Matching is exact, so words must arrive in lower
// case and already split.
constexpr uint128_t ten_to(int n) {
  uint128_t v = 1;
  for (int i = 0; i < n; ++i) v *= 10;
  return v;
}

template <typename map>
std::optional<typename map::mapped_type> find_in(const map& m, std::string_view word) {
  const auto it = m.find(word);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// The result is 128 bits wide so that products of these values have room: ten times "trillion" is
// 10^19, already above the signed 64-bit limit of about 9.2 x 10^18.
std::optional<uint128_t> fr_scale_word_value(std::string_view word) {
  // The long scale: "billion" is 10^12, "billiard" 10^15, "trillion" 10^18.
  static const std::unordered_map<std::string_view, uint128_t> m = {
      {"cent", 100},           {"cents", 100},           {"mille", 1000},
      {"million", ten_to(6)},  {"millions", ten_to(6)},  {"milliard", ten_to(9)},
      {"milliards", ten_to(9)}, {"billion", ten_to(12)}, {"billions", ten_to(12)},
      {"billiard", ten_to(15)}, {"billiards", ten_to(15)}, {"trillion", ten_to(18)},
      {"trillions", ten_to(18)},
  };
  return find_in(m, word);
}

// Holds the single words up to 16; from "dix-sept" on the names are compounds. Only the unaccented
// "zero" is listed.
std::optional<std::uint64_t> fr_unit_word_value(std::string_view word) {
  static const std::unordered_map<std::string_view, std::uint64_t> m = {
      {"zero", 0},  {"un", 1},    {"une", 1},     {"deux", 2},     {"trois", 3},   {"quatre", 4},
      {"cinq", 5},  {"six", 6},   {"sept", 7},    {"huit", 8},     {"neuf", 9},    {"dix", 10},
      {"onze", 11}, {"douze", 12}, {"treize", 13}, {"quatorze", 14}, {"quinze", 15}, {"seize", 16},
  };
  return find_in(m, word);
}

// "huitante" and "octante" share the value 80. "vingt" is in none of the three tables, so a lookup
// of it gives none.
std::optional<std::uint64_t> fr_tens_word_value(std::string_view word) {
  static const std::unordered_map<std::string_view, std::uint64_t> m = {
      {"trente", 30},   {"quarante", 40}, {"cinquante", 50}, {"soixante", 60},
      {"septante", 70}, {"huitante", 80}, {"octante", 80},   {"nonante", 90},
  };
  return find_in(m, word);
}

}  // namespace textnorm::itn::fr
