// Hindi decimals: "X दशमलव d d ...".
#include "textnorm/src/itn/hi/common.h"

namespace textnorm::itn::hi {

std::string itn_hi_decimal(std::string_view text) {
  std::size_t consumed = 0;  // words before this belong to an earlier conversion
  return detail::rewrite_words(text, [&](word_list words, std::size_t i, std::vector<std::string>& out) {
    if (words[i] != detail::point_word) {
      out.emplace_back(words[i]);
      return i + 1;
    }
    std::size_t from = i;
    while (from > consumed && hi_is_numeric_word(words[from - 1])) --from;
    // With no number word directly before the point there is nothing to read, and the point is
    // copied as it is.
    const auto v = from < i ? hi_words_to_number(detail::sub(words, from, i)) : std::nullopt;
    std::vector<int> digits;
    std::size_t end = i + 1;
    for (; end < words.size(); ++end) {
      const auto d = hi_digit_word_value(words[end]);
      if (!d) break;
      digits.push_back(*d);
    }
    if (!v || digits.empty()) {
      out.emplace_back(words[i]);
      return i + 1;
    }
    // Words since `consumed` were copied one entry each, so dropping i - from entries removes
    // exactly the integer part. For "दो दशमलव पाँच" one entry goes and "२.५" replaces it. Without
    // the `consumed` bound, a second point could reach back into a finished decimal, where entries
    // and words no longer match.
    out.resize(out.size() - (i - from));
    out.push_back(devanagari_integer(*v) + "." + devanagari_digit_string(digits));
    consumed = end;
    return end;
  });
}

}  // namespace textnorm::itn::hi
