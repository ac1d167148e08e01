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
  return runs::rewrite_fractions(
      text, "分の", ja_is_numeral_char, ja_numeral_value,
      [](std::string& out, std::string_view p, std::int64_t numerator, std::int64_t denominator) {
        std::optional<std::int64_t> whole;
        // At most one connector is taken, and only with a valued numeral before it; otherwise p is
        // unchanged and the connector is copied as ordinary text. For 二と三分の一, p arrives as 二と,
        // whole becomes 2 and the result is "2 1/3".
        for (const std::string_view connector : {std::string_view("と"), std::string_view("荷")}) {
          if (whole || !ends_with(p, connector)) continue;
          const std::string_view q = p.substr(0, p.size() - connector.size());
          const std::size_t w_start = runs::trailing_run_start(q, ja_is_numeral_char);
          if (w_start == q.size()) continue;
          whole = ja_numeral_value(q.substr(w_start));
          if (whole) p = q.substr(0, w_start);
        }
        bool negative = false;
        // Checked after the whole number has been cut from p, since the minus word stands before
        // it: マイナス二と三分の一 gives "-2 1/3". Without a whole number the sign goes straight before the
        // numerator.
        if (ends_with(p, "マイナス")) {
          negative = true;
          p.remove_suffix(std::string_view("マイナス").size());
        }
        out.append(p);
        if (negative) out.push_back('-');
        if (whole) out.append(int64_to_decimal(*whole) + " ");
        out.append(int64_to_decimal(numerator) + "/" + int64_to_decimal(denominator));
      });
}

}  // namespace textnorm::itn::ja
