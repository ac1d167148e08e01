// Hindi decimals: "X दशमलव d d ...".
#include "textnorm/src/itn/hi/common.h"

namespace textnorm::itn::hi {

std::string itn_hi_decimal(std::string_view text) {
  detail::word_pass p(text);
  if (p.words.empty()) return std::string(text);
  const word_list words(p.words);
  const std::size_t n = words.size();
  std::size_t consumed = 0;
  std::size_t i = 0;
  while (i < n) {
    if (words[i] != detail::point_word) {
      p.out.emplace_back(words[i++]);
      continue;
    }
    std::size_t from = i;
    while (from > consumed && hi_is_numeric_word(words[from - 1])) --from;
    const auto v = from < i ? hi_words_to_number(detail::sub(words, from, i)) : std::nullopt;
    std::vector<int> digits;
    std::size_t end = i + 1;
    while (end < n) {
      const auto d = hi_digit_word_value(words[end]);
      if (!d) break;
      digits.push_back(*d);
      ++end;
    }
    if (v && !digits.empty()) {
      p.out.resize(p.out.size() - (i - from));
      p.out.push_back(devanagari_integer(*v) + "." + devanagari_digit_string(digits));
      i = end;
      consumed = end;
    } else {
      p.out.emplace_back(words[i++]);
    }
  }
  return p.joined();
}

}  // namespace textnorm::itn::hi
