/*
 * Rewrites tones in two passes: first bu and yi by the tone that follows them, then runs of third
 * tones. The first pass changes only the syllable behind the one it reads, so each decision rests
 * on the following syllable's original tone.
 */
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinToneSandhi.h"

namespace dezerezizi {

void MandarinToneSandhi::apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables) {
  if (syllables.size() < 2) return;
  for (std::size_t i = 1; i < syllables.size(); ++i) {
    auto& previous = syllables[i - 1];
    const int next = syllables[i].tone;
    if (previous.base == "bu" && previous.tone == 4) {
      if (next == 4) previous.tone = 2;
    } else if (previous.base == "yi" && previous.tone == 1) {
      if (next >= 1 && next <= 3)
        previous.tone = 4;
      else if (next == 4)
        previous.tone = 2;
    }
  }
  applyThirdTones(syllables, 0, syllables.size());
}

void MandarinToneSandhi::applyThirdTones(std::vector<MandarinPinyinNormalizer::Syllable>& syllables, std::size_t begin,
                                         std::size_t end) {
  for (std::size_t i = begin; i < end;) {
    std::size_t runEnd = i;
    while (runEnd < end && syllables[runEnd].tone == 3) ++runEnd;
    if (runEnd - i >= 2) {
      // Tones 3 3 3 become 2 2 3.
      for (std::size_t k = i; k + 1 < runEnd; ++k) syllables[k].tone = 2;
    }
    // An empty run still moves on by one, or the loop would never end.
    i = runEnd == i ? i + 1 : runEnd;
  }
}

}  // namespace dezerezizi
