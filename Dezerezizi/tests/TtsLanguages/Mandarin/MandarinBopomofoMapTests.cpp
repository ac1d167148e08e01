/*
 * Checks the Bopomofo map in both directions: encode turns a pinyin base, tone and erhua flag into
 * the voice's characters, and decodeLabel turns standard Bopomofo back into a syllable. The two
 * notations differ, because encode writes many finals as a single Chinese character (中 for ong),
 * so the tests don't form a round trip. Another test feeds the map's own initials and finals
 * through encode and holds the output against the custom lexicon's vocabulary.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Dezerezizi/TtsLanguages/LanguageText.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinBopomofoMap.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinCustomLexicon.h"

namespace dezerezizi {
namespace {

using Syllable = MandarinPinyinNormalizer::Syllable;

TEST(MandarinBopomofoMapTest, EncodeWritesInitialFinalErhuaAndTone) {
  // Tones 1 to 5 end the text as a digit; 0 and 6 lie outside that range, and the syllable is
  // written without one. Erhua puts R before the digit (hua1 gives ㄏ穵R1), but ge4 swaps its final
  // for ㄦ instead. Spellings with v and u meet after j: jv3 and ju3 both give ㄐㄩ3.
  struct Case {
    const char* base;
    int tone;
    bool erhua;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"zhong", 1, false, "ㄓ中1"},   {"zi", 4, false, "ㄗㄭ4"},      {"shi", 4, false, "ㄕ十4"},
      {"yu", 3, false, "ㄩ3"},        {"xue", 2, false, "ㄒ月2"},     {"gui", 4, false, "ㄍ为4"},
      {"you", 3, false, "又3"},       {"er", 2, false, "ㄦ2"},        {"hua", 1, true, "ㄏ穵R1"},
      {"ge", 4, true, "ㄍㄦ4"},       {"e", 2, true, "ㄜR2"},         {"m", 2, false, "ㄇ2"},
      {"ng", 2, false, std::nullopt}, {"zhi", 0, false, "ㄓ十"},      {"zhi", 6, false, "ㄓ十"},
      {"lve", 4, false, "ㄌ月4"},     {"jv", 3, false, "ㄐㄩ3"},      {"ju", 3, false, "ㄐㄩ3"},
      {"jun", 4, false, "ㄐ云4"},     {"qiu", 2, false, "ㄑ又2"},     {"lun", 4, false, "ㄌ文4"},
      {"n", 2, false, "ㄋ2"},         {"hm", 1, false, std::nullopt}, {"er", 3, true, "ㄦR3"},
      {"yo", 1, false, std::nullopt}, {"wei", 4, false, "为4"},       {"yuan", 2, false, "元2"},
      {"", 1, false, std::nullopt},   {"a", 0, false, "ㄚ"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MandarinBopomofoMap::encode(c.base, c.tone, c.erhua), c.expected) << c.base << c.tone << c.erhua;
  }
}

TEST(MandarinBopomofoMapTest, DecodeLabelReadsStandardBopomofoSyllables) {
  const auto syllable = [](std::string base, int tone) { return Syllable{std::move(base), tone, false, false}; };
  // The tone may be a digit or a mark, and a label without either reads as tone 1. Syllables are
  // composed, not looked up among real words, so ㄅㄨㄥ2 gives bong2. A lone ㄓ gains its i, while a
  // lone ㄍ is rejected.
  const std::pair<const char*, std::optional<Syllable>> cases[] = {
      {"ㄓㄨㄥ1", syllable("zhong", 1)},
      {"ㄐㄩㄝˊ", syllable("jue", 2)},
      {"ㄕ4", syllable("shi", 4)},
      {"ㄩㄥ3", syllable("yong", 3)},
      {"ㄌㄩ4", syllable("lv", 4)},
      {"ㄉㄜ˙", syllable("de", 5)},
      {"ㄇㄚ", syllable("ma", 1)},
      {"ㄅㄨㄥ2", syllable("bong", 2)},
      {"3", std::nullopt},
      {"ㄓ", syllable("zhi", 1)},
      {"ㄍ", std::nullopt},
      {"", std::nullopt},
      {"ㄧ1", syllable("yi", 1)},
      {"ㄨㄥ1", syllable("weng", 1)},
      {"ㄦˊ", syllable("er", 2)},
      {"ㄍㄨㄟˋ", syllable("gui", 4)},
      {"ㄑㄧㄡ2", syllable("qiu", 2)},
      {"ㄒㄩㄣ2", syllable("xun", 2)},
      {"ㄓㄨㄥ6", std::nullopt},
      {"xㄚ1", std::nullopt},
  };
  for (const auto& [label, expected] : cases) EXPECT_EQ(MandarinBopomofoMap::decodeLabel(label), expected) << label;
}

// Whatever encode writes, the custom lexicon's raw tokens accept.
TEST(MandarinBopomofoMapTest, EverySyllableItWritesUsesOnlyTheVocabulary) {
  const auto& vocabulary = MandarinCustomLexicon::vocabulary();
  std::size_t written = 0;
  // Tries 7 tones with and without erhua, 14 calls for each base. Many combinations are no
  // syllable, so an empty result is skipped.
  const auto check = [&](const std::string& base) {
    for (int tone = 0; tone <= 6; ++tone) {
      for (const bool erhua : {false, true}) {
        const auto text = MandarinBopomofoMap::encode(base, tone, erhua);
        if (!text) continue;
        ++written;
        for (const auto character : languagetext::characters(*text)) {
          EXPECT_TRUE(vocabulary.contains(character)) << base << tone << erhua << ": " << *text;
        }
      }
    }
  };
  for (const auto& initial : MandarinBopomofoMap::initials()) {
    for (const auto& final : MandarinBopomofoMap::finals())
      check(std::string(initial.pinyin) + std::string(final.pinyin));
    check(std::string(initial.pinyin));
  }
  for (const auto& final : MandarinBopomofoMap::finals()) check(std::string(final.pinyin));
  for (const char* spelling : {"yi", "ya",  "ye",  "yao", "you", "yan",  "yin",  "yang", "ying", "yong", "wu", "wa",
                               "wo", "wai", "wei", "wan", "wen", "wang", "weng", "yu",   "yue",  "yuan", "yun"}) {
    check(spelling);
  }
  // Without this floor of 798 the test would pass even if encode refused every base.
  EXPECT_GT(written, 21u * 38u);
  // The sum is 80, so adding or removing a vocabulary character fails here.
  EXPECT_EQ(vocabulary.size(), 21u + 38u + 5u + 1u + 15u);
}

TEST(MandarinBopomofoMapTest, PunctuationHoldsTheFifteenCharacters) {
  EXPECT_TRUE(MandarinBopomofoMap::isPunctuation("\u2026"));
  EXPECT_TRUE(MandarinBopomofoMap::isPunctuation(" "));
  EXPECT_TRUE(MandarinBopomofoMap::isPunctuation("\""));
  // The full-width stop is refused because text preparation has already turned it into an ASCII
  // one.
  EXPECT_FALSE(MandarinBopomofoMap::isPunctuation("\u3002"));
  EXPECT_FALSE(MandarinBopomofoMap::isPunctuation("'"));
}

}  // namespace
}  // namespace dezerezizi
