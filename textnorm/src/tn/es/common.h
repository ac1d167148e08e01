// Pieces the Spanish classes share (private to this folder): the number
// words folded to ASCII once.
#pragma once

#include "textnorm/src/tn/es/tables.h"
#include "textnorm/src/tn/latin_helpers.h"

#include <array>
#include <string>

namespace textnorm::tn::es::detail {

using namespace latin;

struct number_words {
  std::array<std::string, 30> units = folded(tables::units);
  std::array<std::string, 9> hundreds = folded(tables::hundreds);
  std::array<std::string, 7> tens = folded(tables::tens);
  std::array<std::string, 20> masculine = folded(tables::ordinals_masculine);
  std::array<std::string, 20> feminine = folded(tables::ordinals_feminine);
  std::array<std::string, 12> months = folded(tables::months);
  std::string one_hundred = fold_to_ascii(tables::one_hundred);
};
const number_words& words();

}  // namespace textnorm::tn::es::detail
