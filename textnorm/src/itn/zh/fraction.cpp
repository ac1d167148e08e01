// Chinese fractions: "D分之N", with a whole number joined by "又".
#include "textnorm/src/itn/numeral_runs.h"
#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/itn/zh/mod.h"

namespace textnorm::itn::zh {

std::string itn_zh_fraction(std::string_view text) {
  // The callback decides how the text before the fraction is joined to it. For 一又三分之二 it gets 一又
  // with 2 and 3, and writes "1又2/3".
  return runs::rewrite_fractions(
      text, "分之", zh_is_numeral_char, zh_numeral_value,
      [](std::string& out, std::string_view p, std::int64_t numerator, std::int64_t denominator) {
        static constexpr std::string_view joiner = "又";
        const std::string fraction = int64_to_decimal(numerator) + "/" + int64_to_decimal(denominator);
        if (p.size() >= joiner.size() && p.substr(p.size() - joiner.size()) == joiner) {
          const std::string_view q = p.substr(0, p.size() - joiner.size());
          const std::size_t w_start = runs::trailing_run_start(q, zh_is_numeral_char);
          // An empty run before 又, or one with no value, leaves the whole number unset. The text
          // is then copied as it stands, 又 included, with the fraction after it.
          if (const auto whole = w_start < q.size() ? zh_numeral_value(q.substr(w_start)) : std::nullopt) {
            out.append(q.substr(0, w_start));
            out.append(int64_to_decimal(*whole));
            out.append(joiner);
            out.append(fraction);
            return;
          }
        }
        out.append(p);
        out.append(fraction);
      });
}

}  // namespace textnorm::itn::zh
