/*
 * Runs tables of pinyin spellings through the two parsers, which yield a base and a tone. The
 * parser for numbered syllables returns nothing for malformed text, while the one for tone marks
 * accepts each input and keeps what it does not recognize.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Dezerezizi/TtsLanguages/Mandarin/MandarinPinyinNormalizer.h"

namespace dezerezizi {
namespace {

using Syllable = MandarinPinyinNormalizer::Syllable;

// Both flags are false in each syllable expected here.
Syllable plainSyllable(std::string base, int tone) { return Syllable{std::move(base), tone, false, false}; }

TEST(MandarinPinyinNormalizerTest, ParseNumberedReadsOnlyWellFormedSyllables) {
  struct Case {
    const char* text;
    std::optional<Syllable> expected;
  };
  // Accepted text is lowercased and ü becomes v, so LÜ4 gives lv with tone 4. The tone must be a
  // plain digit from 1 to 5 after a nonempty base, and a base that already carries a tone mark is
  // refused.
  const Case cases[] = {
      {"zhong1", plainSyllable("zhong", 1)},
      {"ZHONG1", plainSyllable("zhong", 1)},
      {"lü4", plainSyllable("lv", 4)},
      {"LÜ4", plainSyllable("lv", 4)},
      {"lu\u03084", plainSyllable("lv", 4)},  // a decomposed ü
      {"lv4", plainSyllable("lv", 4)},
      {"ma5", plainSyllable("ma", 5)},
      {"zhong", std::nullopt},
      {"zhong0", std::nullopt},
      {"zhong6", std::nullopt},
      {"5", std::nullopt},
      {"", std::nullopt},
      {"u:4", std::nullopt},
      {"zhōng1", std::nullopt},
      {"zhong 1", std::nullopt},
      {"zhong1\u0301", std::nullopt},  // a digit carrying a mark
      {"zhong\u0661", std::nullopt},   // another script's digit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MandarinPinyinNormalizer::parseNumbered(c.text), c.expected) << c.text;
  }
}

TEST(MandarinPinyinNormalizerTest, ParseToneMarkedStripsKnownMarksAndKeepsTheRest) {
  struct Case {
    const char* text;
    Syllable expected;
  };
  // Case is kept here, unlike in the numbered form. Without a recognized mark the tone is 5, and
  // with several the last one wins: māmá gives mama with tone 2. Capital Ā is not among the
  // recognized marks, so it stays whole.
  const Case cases[] = {
      {"zhōng", plainSyllable("zhong", 1)},
      {"lǜ", plainSyllable("lv", 4)},
      {"lü", plainSyllable("lv", 5)},
      {"ḿ", plainSyllable("m", 2)},
      {"ǹg", plainSyllable("ng", 4)},
      {"Zhōng", plainSyllable("Zhong", 1)},
      {"Ā", plainSyllable("Ā", 5)},
      {"māmá", plainSyllable("mama", 2)},
      {"", plainSyllable("", 5)},
      {"ma\u0304", plainSyllable("ma", 1)},      // a decomposed ā
      {"xi\u0301n", plainSyllable("xin", 2)},    // a decomposed í inside
      {"hǎo!", plainSyllable("hao!", 3)},        // what is no letter stays
      {"A\u030A", plainSyllable("A\u030A", 5)},  // kept exactly as written, not composed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MandarinPinyinNormalizer::parseToneMarked(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace dezerezizi
