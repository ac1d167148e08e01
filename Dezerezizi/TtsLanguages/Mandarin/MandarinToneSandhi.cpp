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
  for (std::size_t i = 0; i < syllables.size();) {
    std::size_t end = i;
    while (end < syllables.size() && syllables[end].tone == 3) ++end;
    if (end - i >= 2) {
      for (std::size_t k = i; k + 1 < end; ++k) syllables[k].tone = 2;
    }
    i = end == i ? i + 1 : end;
  }
}

}  // namespace dezerezizi
