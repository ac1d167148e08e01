// Small pieces the Hindi passes share (private to this folder).
#pragma once

#include "textnorm/src/itn/hi/mod.h"
#include "textnorm/src/itn/text_ops.h"

#include <string>
#include <string_view>
#include <vector>

namespace textnorm::itn::hi::detail {

inline constexpr std::string_view point_word = "दशमलव";

inline word_list sub(word_list words, std::size_t from, std::size_t to) { return words.subspan(from, to - from); }

// The driver of a whole-text pass: `step(words, i, out)` writes the output
// entries for the words from i and gives the position after them. A text
// without words comes back unchanged; otherwise the entries are joined by
// single spaces.
template <class Step>
std::string rewrite_words(std::string_view text, Step step) {
  const std::vector<std::string_view> split = split_white_space(text);
  if (split.empty()) return std::string(text);
  const word_list words(split);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < words.size();) i = step(words, i, out);
  return join_words(out, " ");
}

// For every word of a text, whether a form of `table` (rows with `forms`)
// begins with it: the passes that try every form after every amount word
// skip the words no form begins with.
template <class Table>
std::vector<bool> form_starts(word_list words, const Table& table) {
  std::vector<std::string_view> firsts;
  for (const auto& row : table) {
    for (const auto form : row.forms) {
      if (!form.empty()) firsts.push_back(form.substr(0, form.find(' ')));
    }
  }
  std::vector<bool> out(words.size() + 1, false);
  for (std::size_t i = 0; i < words.size(); ++i) {
    for (const auto f : firsts) {
      if (words[i] == f) {
        out[i] = true;
        break;
      }
    }
  }
  return out;
}

// Where the words from `at` spell the spoken form (cut at white space).
bool words_match(word_list words, std::size_t at, std::string_view form, std::size_t& count);

}  // namespace textnorm::itn::hi::detail
