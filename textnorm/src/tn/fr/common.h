// Pieces the French classes share (private to this folder): the number
// words folded to ASCII once.
#pragma once

#include "textnorm/src/tn/fr/tables.h"
#include "textnorm/src/tn/latin_helpers.h"

#include <array>
#include <string>

namespace textnorm::tn::fr::detail {

using namespace latin;

struct number_words {
  std::array<std::string, 20> units = folded(tables::units);
  std::array<std::string, 5> tens = folded(tables::tens);
  std::array<std::string, 12> months = folded(tables::months);
  std::string ordinal_ending = fold_to_ascii(tables::ordinal_ending);
};
const number_words& words();

}  // namespace textnorm::tn::fr::detail
