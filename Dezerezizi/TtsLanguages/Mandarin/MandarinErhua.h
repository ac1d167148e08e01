// The rhotacised ending: an er written 儿 (or 兒) after another syllable
// folds into that syllable unless a word list keeps it a syllable of its
// own. The pipeline marks such er syllables while it collects them and
// folds them when it writes a run.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Dezerezizi/TtsLanguages/Mandarin/MandarinPinyinNormalizer.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinText.h"

namespace dezerezizi {

struct MandarinErhua {
  // Words that always take the ending, and words whose 儿 stays a syllable.
  static const mandarin::TextSet& mustErhua();
  static const mandarin::TextSet& notErhua();

  // Whether the 儿 that ends `word` folds into the syllable before it;
  // `preceding` holds the characters written before the word in the run.
  static bool takesErhua(const std::vector<std::string>& word, const std::vector<std::string>& preceding);

  // Folds each marked er into the syllable before it; returns the removed
  // positions (as they were before the call) in descending order.
  static std::vector<std::size_t> mergeSuffixes(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);
  // The same, keeping one flag per syllable in step: a removed syllable's
  // set flag passes to the syllable after it. Throws std::invalid_argument
  // when the flags and syllables differ in number.
  static std::vector<std::size_t> mergeSuffixes(std::vector<MandarinPinyinNormalizer::Syllable>& syllables,
                                                std::vector<bool>& flags);
};

}  // namespace dezerezizi
