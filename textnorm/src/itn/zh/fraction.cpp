// Chinese fractions: "D分之N", with a whole number joined by "又".
#include "textnorm/src/itn/numeral_runs.h"
#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/itn/zh/mod.h"

namespace textnorm::itn::zh {

std::string itn_zh_fraction(std::string_view text) {
  static constexpr std::string_view marker = "分之", joiner = "又";
  std::string out;
  std::string_view r = text;
  while (const auto at = find_text(r, marker)) {
    const std::string_view b = r.substr(0, *at), a = r.substr(*at + marker.size());
    const std::size_t d_start = runs::trailing_run_start(b, zh_is_numeral_char);
    const std::size_t n_end = runs::run_end(a, 0, zh_is_numeral_char);
    const auto denominator = d_start < b.size() ? zh_numeral_value(b.substr(d_start)) : std::nullopt;
    const auto numerator = n_end > 0 ? zh_numeral_value(a.substr(0, n_end)) : std::nullopt;
    if (!denominator || !numerator) {
      out.append(b);
      out.append(marker);
      r = a;
      continue;
    }
    std::string_view p = b.substr(0, d_start);
    const std::string fraction = int64_to_decimal(*numerator) + "/" + int64_to_decimal(*denominator);
    bool mixed = false;
    if (p.size() >= joiner.size() && p.substr(p.size() - joiner.size()) == joiner) {
      const std::string_view q = p.substr(0, p.size() - joiner.size());
      const std::size_t w_start = runs::trailing_run_start(q, zh_is_numeral_char);
      const auto whole = w_start < q.size() ? zh_numeral_value(q.substr(w_start)) : std::nullopt;
      if (whole) {
        out.append(q.substr(0, w_start));
        out.append(int64_to_decimal(*whole));
        out.append(joiner);
        out.append(fraction);
        mixed = true;
      }
    }
    if (!mixed) {
      out.append(p);
      out.append(fraction);
    }
    r = a.substr(n_end);
  }
  out.append(r);
  return out;
}

}  // namespace textnorm::itn::zh
