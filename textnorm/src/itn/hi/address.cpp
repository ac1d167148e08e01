// Hindi addresses: digit groups and the hyphens and slashes between them
// joined into one number ("१२ - ३४" is "१२-३४").
#include "textnorm/src/itn/hi/common.h"

namespace textnorm::itn::hi {

namespace {

bool is_digit_word_with_comma(std::string_view w) {
  // The size test turns away a lone ",", so there is always something before the comma to check.
  return w.size() >= 2 && w.back() == ',' && hi_is_digit_word(w.substr(0, w.size() - 1));
}

std::string_view joiner(std::string_view w) {
  if (w == "-" || w == "हाइफन" || w == "हाइफ़न") return "-";
  if (w == "/" || w == "बटा") return "/";
  // An empty view means the word is no joiner; the caller tests for that.
  return {};
}

}  // namespace

std::string itn_hi_address(std::string_view text) {
  return detail::rewrite_words(text, [&](word_list words, std::size_t i, std::vector<std::string>& out) -> std::size_t {
    const std::size_t n = words.size();
    if (!hi_is_digit_word(words[i]) && !is_digit_word_with_comma(words[i])) {
      out.emplace_back(words[i]);
      return i + 1;
    }
    // Neighbouring digit groups are glued without a space, so "१२ ३४" becomes "१२३४". The first
    // word has already passed the digit test, so j moves past i and the driver advances.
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
        // A comma closes the number: "१२, ३४" stays two entries, and the next step starts afresh
        // at "३४".
        break;
      } else if (const auto mark = joiner(w);
                 !mark.empty() && j + 1 < n &&
                 (hi_is_digit_word(words[j + 1]) || is_digit_word_with_comma(words[j + 1]))) {
        // The mark is taken only with digits right after it, so a trailing hyphen remains a word
        // of its own.
        buffer.append(mark);
        ++j;
      } else {
        break;
      }
    }
    out.push_back(std::move(buffer));
    return j;
  });
}

}  // namespace textnorm::itn::hi
