/*
 * Looks the trimmed token up in a table by exact match; the first matching row gives the spoken
 * form.
 */
#include "textnorm/src/tn/zh/common.h"
#include "textnorm/src/tn/zh/mod.h"

namespace textnorm::tn::zh {

using namespace detail;

std::optional<std::string> tn_zh_whitelist(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  for (const auto& row : tables::whitelist) {
    if (row.written == t) return std::string(row.spoken);
  }
  return std::nullopt;
}

}  // namespace textnorm::tn::zh
