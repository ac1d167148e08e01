// Hindi addresses: digit groups and the hyphens and slashes between them
// joined into one number ("१२ - ३४" is "१२-३४").
#include "textnorm/src/itn/hi/common.h"

namespace textnorm::itn::hi {

namespace {

bool is_digit_word_with_comma(std::string_view w) {
  return w.size() >= 2 && w.back() == ',' && hi_is_digit_word(w.substr(0, w.size() - 1));
}

std::string_view joiner(std::string_view w) {
  if (w == "-" || w == "हाइफन" || w == "हाइफ़न") return "-";
  if (w == "/" || w == "बटा") return "/";
  return {};
}

}  // namespace

std::string itn_hi_address(std::string_view text) {
  detail::word_pass p(text);
  if (p.words.empty()) return std::string(text);
  const word_list words(p.words);
  const std::size_t n = words.size();
  std::size_t i = 0;
  while (i < n) {
    if (!hi_is_digit_word(words[i]) && !is_digit_word_with_comma(words[i])) {
      p.out.emplace_back(words[i++]);
      continue;
    }
    std::string buffer;
    std::size_t j = i;
    while (j < n) {
      const std::string_view w = words[j];
      if (hi_is_digit_word(w)) {
        buffer.append(w);
        ++j;
      } else if (is_digit_word_with_comma(w)) {
        buffer.append(w);
        ++j;
        break;
      } else if (const auto mark = joiner(w);
                 !mark.empty() && j + 1 < n && (hi_is_digit_word(words[j + 1]) || is_digit_word_with_comma(words[j + 1]))) {
        buffer.append(mark);
        ++j;
      } else {
        break;
      }
    }
    p.out.push_back(std::move(buffer));
    i = j;
  }
  return p.joined();
}

}  // namespace textnorm::itn::hi
