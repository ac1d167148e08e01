// Small pieces the Hindi passes share (private to this folder).
#pragma once

#include "textnorm/src/itn/hi/mod.h"
#include "textnorm/src/itn/text_ops.h"

#include <string>
#include <string_view>
#include <vector>

namespace textnorm::itn::hi::detail {

inline constexpr std::string_view point_word = "दशमलव";

inline word_list sub(word_list words, std::size_t from, std::size_t to) {
  return words.subspan(from, to - from);
}

// The pieces of a whole-text pass: its words and the output entries that
// are joined by single spaces at the end.
struct word_pass {
  explicit word_pass(std::string_view text) : words(split_white_space(text)) {}
  std::vector<std::string_view> words;
  std::vector<std::string> out;
  std::string joined() const { return join_words(out, " "); }
};

// Where the words from `at` spell the spoken form (cut at white space).
bool words_match(word_list words, std::size_t at, std::string_view form, std::size_t& count);

}  // namespace textnorm::itn::hi::detail
