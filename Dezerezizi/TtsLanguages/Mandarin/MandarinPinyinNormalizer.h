// Mandarin syllables as the front end carries them, and the two readers that
// make them: numbered pinyin (zhong1, lv4) as users write it in the custom
// lexicon, and tone-marked pinyin (zhōng, lǜ) as the dictionary stores it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dezerezizi {

struct MandarinPinyinNormalizer {
  struct Syllable {
    // The letters without tone: lower-case a to z with "v" for ü from
    // numbered input; the input with its marks made plain letters, case
    // kept, from tone-marked input.
    std::string base;
    int tone = 5;  // 1 to 4, 5 the neutral tone
    // Carries the rhotacised ending of a following er.
    bool erhua = false;
    // An er that may fold into the syllable before it.
    bool isErhuaSuffix = false;
    bool operator==(const Syllable&) const = default;
  };

  // A syllable ending in one tone digit 1 to 5; none for anything else.
  static std::optional<Syllable> parseNumbered(std::string_view text);
  // Never fails: known marked letters become plain ones and give the tone
  // (the last mark wins, none leaves 5); every other character is kept.
  static Syllable parseToneMarked(std::string_view text);
};

}  // namespace dezerezizi
