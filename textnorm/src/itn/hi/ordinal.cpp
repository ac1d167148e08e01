// Hindi ordinals: a number word with "वां", "वीं" or "वें" written on.
#include "textnorm/src/itn/hi/common.h"

#include <algorithm>
#include <array>

namespace textnorm::itn::hi {

std::string itn_hi_ordinal(std::string_view text) {
  static constexpr std::array<std::string_view, 3> endings = {"वां", "वीं", "वें"};
  std::size_t consumed = 0;  // words before this belong to an earlier conversion
  return detail::rewrite_words(text, [&](word_list words, std::size_t i, std::vector<std::string>& out) {
    const std::string_view w = words[i];
    for (const auto ending : endings) {
      if (w.size() <= ending.size() || w.substr(w.size() - ending.size()) != ending) continue;
      const std::string_view stem = w.substr(0, w.size() - ending.size());
      // At most ten numeric words before the stem, longest candidate first.
      std::size_t first = i;
      const std::size_t floor = std::max(consumed, i >= 10 ? i - 10 : 0);
      while (first > floor && hi_is_numeric_word(words[first - 1])) --first;
      for (std::size_t j = first; j <= i; ++j) {
        std::vector<std::string_view> candidate(words.begin() + static_cast<std::ptrdiff_t>(j),
                                                words.begin() + static_cast<std::ptrdiff_t>(i));
        candidate.push_back(stem);
        if (const auto v = hi_words_to_number(candidate)) {
          out.resize(out.size() - (i - j));
          out.push_back(devanagari_integer(*v) + std::string(ending));
          consumed = i + 1;
          return i + 1;
        }
      }
    }
    out.emplace_back(w);
    return i + 1;
  });
}

}  // namespace textnorm::itn::hi
