// Between numbered pinyin syllables and the phoneme alphabet of the Kokoro
// Mandarin voices (the "v1.1-zh vocab"): a syllable is written as its
// initial's bopomofo letter, its final as one bopomofo letter or one CJK
// character for a compound final, "R" for erhua and the tone digit. Also
// reads the polyphone model's standard bopomofo labels back into syllables,
// and holds the punctuation the front end passes through.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Dezerezizi/TtsLanguages/Mandarin/MandarinPinyinNormalizer.h"

namespace dezerezizi {

struct MandarinBopomofoMap {
  struct Spelling {
    std::string_view pinyin;
    std::string_view symbol;
  };

  // The syllable's phoneme string, or none when it cannot be written.
  // `base` is lower-case pinyin with "v" for ü; a tone outside 1 to 5
  // writes no digit.
  static std::optional<std::string> encode(std::string_view base, int tone, bool erhua);
  // A standard bopomofo syllable with a tone digit or mark (none is tone
  // 1), as a syllable; none for what is no known syllable.
  static std::optional<MandarinPinyinNormalizer::Syllable> decodeLabel(std::string_view label);

  // The 21 initials with their letters, and the 38 finals with theirs.
  static std::span<const Spelling> initials() noexcept;
  static std::span<const Spelling> finals() noexcept;

  static constexpr std::array<std::string_view, 15> punctuation{
      ";", ":", ",", ".", "!", "?", "/", "\u2014", "\u2026", "\"", "(", ")", "\u201C", "\u201D", " "};
  static bool isPunctuation(std::string_view character) noexcept;
};

}  // namespace dezerezizi
