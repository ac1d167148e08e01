// Hindi ordinals: a number word with "वां", "वीं" or "वें" written on.
#include "textnorm/src/itn/hi/common.h"

#include <algorithm>
#include <array>

namespace textnorm::itn::hi {

std::string itn_hi_ordinal(std::string_view text) {
  static constexpr std::array<std::string_view, 3> endings = {"वां", "वीं", "वें"};
  detail::word_pass p(text);
  if (p.words.empty()) return std::string(text);
  const std::size_t n = p.words.size();
  std::size_t consumed = 0;  // words before this belong to an earlier conversion
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view w = p.words[i];
    bool done = false;
    for (const auto ending : endings) {
      if (done || w.size() <= ending.size() || w.substr(w.size() - ending.size()) != ending) continue;
      const std::string_view stem = w.substr(0, w.size() - ending.size());
      std::size_t first = std::max(consumed, i >= 10 ? i - 10 : 0);
      // Only numeric words may precede the stem.
      std::size_t numeric_from = i;
      while (numeric_from > first && hi_is_numeric_word(p.words[numeric_from - 1])) --numeric_from;
      first = numeric_from;
      for (std::size_t j = first; j <= i && !done; ++j) {
        std::vector<std::string_view> candidate(p.words.begin() + static_cast<std::ptrdiff_t>(j),
                                                p.words.begin() + static_cast<std::ptrdiff_t>(i));
        candidate.push_back(stem);
        if (const auto v = hi_words_to_number(candidate)) {
          p.out.resize(p.out.size() - (i - j));
          p.out.push_back(devanagari_integer(*v) + std::string(ending));
          consumed = i + 1;
          done = true;
        }
      }
    }
    if (!done) p.out.emplace_back(w);
  }
  return p.joined();
}

}  // namespace textnorm::itn::hi
