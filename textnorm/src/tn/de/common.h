// Pieces the German classes share (private to this folder): the number
// words folded to ASCII once, and the German reading of "." in amounts.
#pragma once

#include "textnorm/src/tn/de/tables.h"
#include "textnorm/src/tn/latin_helpers.h"

#include <array>
#include <string>

namespace textnorm::tn::de::detail {

using namespace latin;

struct number_words {
  std::array<std::string, 13> small = folded(tables::small);
  std::array<std::string, 7> teens = folded(tables::teens);
  std::array<std::string, 8> tens = folded(tables::tens);
  std::array<std::string, 9> compound_ones = folded(tables::compound_ones);
  std::array<std::string, 8> ordinals_e = folded(tables::ordinals_e);
  std::array<std::string, 9> ordinals_er = folded(tables::ordinals_er);
  std::array<std::string, 12> months = folded(tables::months);
};
const number_words& words();

// German writes "." only to group: in amounts and measures a "." between
// a digit and exactly three digits is dropped ("1.234,5" is 1234,5). A
// number whose first group begins with 0 has no groups: its "." is a
// decimal mark ("0.500" is 0,500, not 500).
inline std::string drop_group_periods(std::string_view t) {
  std::string out;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '.' && i > 0 && is_digit(t[i - 1])) {
      std::size_t first = i;
      while (first > 0 && is_digit(t[first - 1])) --first;
      const bool leading_zero = t[first] == '0' && (first == 0 || t[first - 1] != '.');
      std::size_t run = 0;
      while (i + 1 + run < t.size() && is_digit(t[i + 1 + run])) ++run;
      if (run == 3 && !leading_zero) continue;
    }
    out.push_back(t[i]);
  }
  return out;
}

}  // namespace textnorm::tn::de::detail
