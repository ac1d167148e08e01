// The tone changes of running Mandarin speech, applied to citation tones in
// place: 不 before a fourth tone, 一 before another syllable, and runs of
// third tones. Only `tone` changes; no syllable is added or removed.
#pragma once

#include <cstddef>
#include <vector>

#include "Dezerezizi/TtsLanguages/Mandarin/MandarinPinyinNormalizer.h"

namespace dezerezizi {

struct MandarinToneSandhi {
  static void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);
  // Every run of two or more third tones in [begin, end) has all but its
  // last syllable said as a second tone.
  static void applyThirdTones(std::vector<MandarinPinyinNormalizer::Syllable>& syllables, std::size_t begin,
                              std::size_t end);
};

}  // namespace dezerezizi
