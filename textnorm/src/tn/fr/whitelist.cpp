/*
 * Looks up the whole trimmed token in a map of fixed abbreviations, built from the table on the
 * first call and kept afterwards.
 */
#include "textnorm/src/tn/fr/common.h"
#include "textnorm/src/tn/fr/mod.h"

namespace textnorm::tn::fr {

using namespace detail;

std::optional<std::string> tn_fr_whitelist(std::string_view token) {
  static const folded_map table = make_folded_map(tables::whitelist);
  const auto it = table.find(trim_white_space(token));
  if (it == table.end()) return std::nullopt;
  return it->second;
}

}  // namespace textnorm::tn::fr
