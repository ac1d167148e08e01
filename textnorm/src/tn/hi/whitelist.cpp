/*
 * Looks up the whole trimmed token in a table of abbreviations and titles and gives its spoken
 * form, or declines.
 */
#include "textnorm/src/tn/hi/common.h"
#include "textnorm/src/tn/hi/mod.h"

namespace textnorm::tn::hi {

using namespace detail;

std::optional<std::string> tn_hi_whitelist(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  for (const auto& row : tables::whitelist) {
    if (row.written == t) return std::string(row.spoken);
  }
  return std::nullopt;
}

}  // namespace textnorm::tn::hi
