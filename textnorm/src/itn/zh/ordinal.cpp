// Chinese ordinals: the numeral after "第", in plain digits.
#include "textnorm/src/itn/numeral_runs.h"
#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/itn/zh/mod.h"

#include <algorithm>

namespace textnorm::itn::zh {

// Writes a numeral in digits but keeps a closing large unit: 三万 gives "3万", while 三万五千 gives
// "35000". Text that is empty or holds any other character gives nothing.
std::optional<std::string> zh_ordinal_number_text(std::string_view text) {
  const std::u32string t = runs::decode(text);
  if (t.empty() || !std::all_of(t.begin(), t.end(), zh_is_numeral_char)) return std::nullopt;
  // 亿 is looked for before 万, because it is the larger unit and must split the number first. The
  // first kind found settles the result, and 万 is tried only when there is no 亿.
  for (const bool yi : {true, false}) {
    std::size_t j = std::u32string::npos;
    for (std::size_t k = 0; k < t.size(); ++k) {
      if (zh_is_large_unit(t[k]) && ((t[k] == U'亿' || t[k] == U'億') == yi)) {
        j = k;
        break;
      }
    }
    if (j == std::u32string::npos) continue;
    // A unit that opens the run has no count before it and stands for one.
    std::int64_t multiplier = 1;
    if (j > 0) {
      const auto g = zh_numeral_group_value(std::u32string_view(t).substr(0, j));
      if (!g) return std::nullopt;
      multiplier = *g;
    }
    const std::size_t rest = t.size() - j - 1;
    if (rest == 0 || (rest == 1 && t.back() == U'零')) {
      // Three bytes per character turn the index into a byte offset, which holds as long as each
      // numeral before the unit is that wide in UTF-8.
      return int64_to_decimal(multiplier) + std::string(text.substr(3 * j, 3));
    }
    const auto v = zh_numeral_value(std::u32string_view(t));
    if (!v) return std::nullopt;
    return int64_to_decimal(*v);
  }
  const auto g = zh_numeral_group_value(t);
  if (!g) return std::nullopt;
  return int64_to_decimal(*g);
}

std::string itn_zh_ordinal(std::string_view text) {
  static constexpr std::string_view prefix = "第";
  std::string out;
  std::size_t from = 0;
  while (const auto at = find_text(text, prefix, from)) {
    out.append(text.substr(from, *at + prefix.size() - from));
    from = *at + prefix.size();
    const std::size_t end = runs::run_end(text, from, zh_is_numeral_char);
    if (end > from) {
      const std::string_view run = text.substr(from, end - from);
      if (const auto written = zh_ordinal_number_text(run)) {
        out.append(*written);
      } else {
        out.append(run);
      }
      // The search resumes behind the run, whether it was rewritten or copied, so it is not
      // written twice.
      from = end;
    }
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace textnorm::itn::zh
