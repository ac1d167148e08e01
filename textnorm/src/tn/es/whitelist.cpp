/*
 * Replaces a listed abbreviation with its folded Spanish words, through a map built on the first
 * call and kept afterwards.
 */
#include "textnorm/src/tn/es/common.h"
#include "textnorm/src/tn/es/mod.h"

namespace textnorm::tn::es {

using namespace detail;

std::optional<std::string> tn_es_whitelist(std::string_view token) {
  static const folded_map table = make_folded_map(tables::whitelist);
  const auto it = table.find(trim_white_space(token));
  if (it == table.end()) return std::nullopt;
  return it->second;
}

}  // namespace textnorm::tn::es
