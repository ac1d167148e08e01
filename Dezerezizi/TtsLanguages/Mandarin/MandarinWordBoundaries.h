// Where prosodic words start among the segmented words of a Mandarin text:
// a negation or the numeral one leans on the next word, a repeated word is
// said as one, short runs of third tones are grouped, and 儿 joins the word
// before it. Six fixed merging passes over units of words.
#pragma once

#include <string>
#include <vector>

namespace dezerezizi {

struct MandarinWordBoundaries {
  struct Word {
    std::vector<std::string> text;  // the word's characters
    std::vector<int> tones;         // one per syllable, 1 to 4, 5 neutral
    bool operator==(const Word&) const = default;
  };

  // One flag per word: true where, after all merging, a unit starts; the
  // first word's flag is always false.
  static std::vector<bool> boundaries(const std::vector<Word>& words);
};

}  // namespace dezerezizi
