// The value tables of the Spanish number words: one copy, read by the
// Spanish number reader. Built once on first use, read without locks after.
#include "textnorm/src/itn/es/mod.h"

#include <unordered_map>

namespace textnorm::itn::es {

namespace {

// Gives 10 to the power n, and 1 for n = 0. The result fits a signed 128-bit integer up to n = 38;
// the table below goes up to 24.
constexpr int128_t ten_to(int n) {
  int128_t v = 1;
  for (int i = 0; i < n; ++i) v *= 10;
  return v;
}

}  // namespace

// The values need 128 bits, as 10^24 is far beyond the 64-bit limit of about 9.2 * 10^18. Keys are
// matched byte for byte in lower case with their accents, so "millon" is not found.
std::optional<int128_t> es_magnitude_word_value(std::string_view word) {
  // The long scale: "billón" is 10^12 and "trillón" 10^18.
  static const std::unordered_map<std::string_view, int128_t> m = {
      {"mil", 1000},
      {"mill\xC3\xB3n", ten_to(6)},          {"millones", ten_to(6)},
      {"millardo", ten_to(9)},               {"millardos", ten_to(9)},
      {"bill\xC3\xB3n", ten_to(12)},         {"billones", ten_to(12)},
      {"trill\xC3\xB3n", ten_to(18)},        {"trillones", ten_to(18)},
      {"cuatrill\xC3\xB3n", ten_to(24)},     {"cuatrillones", ten_to(24)},
  };
  const auto it = m.find(word);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

// Values from 30 up are not in this table and give none. None must be kept apart from the value 0,
// which is a valid result for "cero". Accented words such as "veintidós" are found only with the
// accent.
std::optional<std::int64_t> es_number_word_value(std::string_view word) {
  static const std::unordered_map<std::string_view, std::int64_t> m = {
      {"cero", 0},           {"uno", 1},          {"un", 1},          {"una", 1},
      {"dos", 2},            {"tres", 3},         {"cuatro", 4},      {"cinco", 5},
      {"seis", 6},           {"siete", 7},        {"ocho", 8},        {"nueve", 9},
      {"diez", 10},          {"once", 11},        {"doce", 12},       {"trece", 13},
      {"catorce", 14},       {"quince", 15},      {"diecis\xC3\xA9is", 16}, {"diecisiete", 17},
      {"dieciocho", 18},     {"diecinueve", 19},  {"veinte", 20},     {"veinti\xC3\xBAn", 21},
      {"veintiuno", 21},     {"veintiuna", 21},   {"veintid\xC3\xB3s", 22}, {"veintitr\xC3\xA9s", 23},
      {"veinticuatro", 24},  {"veinticinco", 25}, {"veintiséis", 26}, {"veintisiete", 27},
      {"veintiocho", 28},    {"veintinueve", 29},
  };
  const auto it = m.find(word);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

}  // namespace textnorm::itn::es
