#include "textnorm/src/tn/de/common.h"
#include "textnorm/src/tn/de/mod.h"

namespace textnorm::tn::de {

using namespace detail;

std::optional<std::string> tn_de_ordinal(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (t.size() < 2 || t.back() != '.') return std::nullopt;
  const std::string_view digits = t.substr(0, t.size() - 1);
  if (!all_digits(digits)) return std::nullopt;
  const auto n = parse_u32(digits);
  if (!n || *n == 0) return std::nullopt;
  if (*n <= 8) return words().ordinals_e[*n - 1];
  // The ending is glued to the last word of the number.
  return de_number_to_words(*n) + (*n <= 19 ? "te" : "ste");
}

}  // namespace textnorm::tn::de
