// Japanese fractions: "B分のA" with an optional whole number and minus.
#include "textnorm/src/itn/ja/mod.h"
#include "textnorm/src/itn/numeral_runs.h"
#include "textnorm/src/itn/text_ops.h"

namespace textnorm::itn::ja {

namespace {

bool ends_with(std::string_view t, std::string_view s) {
  return t.size() >= s.size() && t.substr(t.size() - s.size()) == s;
}

}  // namespace

std::string itn_ja_fraction(std::string_view text) {
  static constexpr std::string_view marker = "分の";
  std::string out;
  std::string_view r = text;
  while (const auto at = find_text(r, marker)) {
    const std::string_view b = r.substr(0, *at), a = r.substr(*at + marker.size());
    const std::size_t d_start = runs::trailing_run_start(b, ja_is_numeral_char);
    const std::size_t n_end = runs::run_end(a, 0, ja_is_numeral_char);
    const auto denominator = d_start < b.size() ? ja_numeral_value(b.substr(d_start)) : std::nullopt;
    const auto numerator = n_end > 0 ? ja_numeral_value(a.substr(0, n_end)) : std::nullopt;
    if (!denominator || !numerator) {
      out.append(b);
      out.append(marker);
      r = a;
      continue;
    }
    std::string_view p = b.substr(0, d_start);
    std::optional<std::int64_t> whole;
    for (const std::string_view connector : {std::string_view("と"), std::string_view("荷")}) {
      if (whole || !ends_with(p, connector)) continue;
      const std::string_view q = p.substr(0, p.size() - connector.size());
      const std::size_t w_start = runs::trailing_run_start(q, ja_is_numeral_char);
      if (w_start == q.size()) continue;
      whole = ja_numeral_value(q.substr(w_start));
      if (whole) p = q.substr(0, w_start);
    }
    bool negative = false;
    if (ends_with(p, "マイナス")) {
      negative = true;
      p.remove_suffix(std::string_view("マイナス").size());
    }
    out.append(p);
    if (negative) out.push_back('-');
    if (whole) out.append(int64_to_decimal(*whole) + " ");
    out.append(int64_to_decimal(*numerator) + "/" + int64_to_decimal(*denominator));
    r = a.substr(n_end);
  }
  out.append(r);
  return out;
}

}  // namespace textnorm::itn::ja
