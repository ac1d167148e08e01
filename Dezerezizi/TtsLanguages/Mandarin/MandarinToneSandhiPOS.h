// The tone changes of MandarinToneSandhi for syllables with a word
// segmentation and one part-of-speech tag per word ("m" a numeral): the A 不
// A question keeps its tone, a numeral 一 on its own keeps its tone, and
// the third-tone rule works inside words and across word joins.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Dezerezizi/TtsLanguages/Mandarin/MandarinPinyinNormalizer.h"

namespace dezerezizi {

struct MandarinToneSandhiPOS {
  // A word's syllables, half open: [begin, end).
  struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const Range&) const = default;
  };

  // With two or more syllables, throws std::invalid_argument (and changes
  // nothing) when the tags and words differ in number, there are no words,
  // or a range runs backwards or past the syllables.
  static void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables, const std::vector<Range>& words,
                    const std::vector<std::string>& tags);
};

}  // namespace dezerezizi
