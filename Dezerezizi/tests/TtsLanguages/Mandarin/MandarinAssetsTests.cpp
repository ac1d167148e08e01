// The generated Mandarin asset sets: the scripted one, always built, and
// the realistic one from Debian's Unihan and terra-pinyin data, which skips
// without those packages unless CI is set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Dezerezizi/TtsLanguages/Mandarin/MandarinPinyinDict.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinPinyinNormalizer.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinSegHmm.h"
#include "cmake/BuildPaths.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;

// Rejoins a segmentation so that a test can show no text was lost, repeated or reordered, without
// fixing where the words split.
std::string joinedWords(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) text += word;
  return text;
}

TEST(MandarinScriptedAssetsTest, ParseAndHoldThePolyphonesAndPhrases) {
  const fs::path folder = DEZEREZIZI_ZH_SCRIPTED_DIR;
  const auto dict = MandarinPinyinDict::load(folder / "pinyin_single.bin", folder / "pinyin_phrases.bin");
  EXPECT_GE(dict.singles.size(), 200u);
  EXPECT_GE(dict.phrases.size(), 60u);
  // A character with several readings needs at least two entries in singles. A missing character
  // makes at() throw, which also fails the test.
  for (const char32_t polyphone : {U'了', U'行', U'得', U'长', U'重', U'还', U'都', U'为'}) {
    EXPECT_GE(dict.singles.at(polyphone).size(), 2u) << static_cast<std::uint32_t>(polyphone);
  }
  EXPECT_EQ(dict.singles.at(U'儿').front(), "ér");
  EXPECT_EQ(dict.phrases.at("小孩儿"), (std::vector<std::string>{"xiǎo", "hái", "ér"}));
  EXPECT_EQ(dict.phrases.at("银行"), (std::vector<std::string>{"yín", "háng"}));
  // The length counts characters, not bytes: 小孩儿 is the longest phrase with 3 characters, though
  // it takes 9 bytes in UTF-8.
  EXPECT_EQ(dict.maxPhraseCharCount, 3);

  const MandarinSegHmm hmm{MandarinSegHmmTables::load(folder)};
  // The scripted tables are small and fixed, so the exact word boundaries can be asserted.
  EXPECT_EQ(hmm.cut("我们今天去银行取钱"), (std::vector<std::string>{"我们", "今天", "去", "银行", "取钱"}));
  EXPECT_EQ(hmm.cut("你好世界"), (std::vector<std::string>{"你好", "世界"}));
}

// The realistic folder, or a skip (a failure under CI) when the data
// packages were not installed.
#define REQUIRE_REALISTIC_ASSETS(folder)                                                             \
  const fs::path folder = DEZEREZIZI_ZH_ASSETS_DIR;                                                  \
  if (!fs::exists(folder / "seg_hmm_emit.bin")) {                                                    \
    if (std::getenv("CI")) FAIL() << "no realistic Mandarin assets in " << folder;                   \
    GTEST_SKIP() << "no realistic Mandarin assets: install unicode-data and rime-data-terra-pinyin"; \
  }

TEST(MandarinRealisticAssetsTest, AllFiveFilesParseWithTheKnownReadings) {
  // The macro declares folder and may return from the enclosing function, so it belongs at the top
  // of the test body and not in a helper. CI counts as set even when its value is empty.
  REQUIRE_REALISTIC_ASSETS(folder);
  const auto dict = MandarinPinyinDict::load(folder / "pinyin_single.bin", folder / "pinyin_phrases.bin");
  // Lower bounds are used because the exact counts depend on the installed package data.
  EXPECT_GT(dict.singles.size(), 20000u);
  EXPECT_GT(dict.phrases.size(), 20000u);
  EXPECT_EQ(dict.singles.at(U'中').front(), "zhōng");
  EXPECT_GE(dict.singles.at(U'行').size(), 2u);
  EXPECT_EQ(dict.phrases.at("银行"), (std::vector<std::string>{"yín", "háng"}));
  // Splits the marked reading háng into the plain base "hang" and tone 2.
  const auto syllable = MandarinPinyinNormalizer::parseToneMarked(dict.phrases.at("银行").back());
  EXPECT_EQ(syllable.base, "hang");
  EXPECT_EQ(syllable.tone, 2);

  const MandarinSegHmm hmm{MandarinSegHmmTables::load(folder)};
  EXPECT_GT(hmm.tables.emit.size(), 20000u);
  const std::string text = "我们今天去银行取钱";
  const auto words = hmm.cut(text);
  // Boundaries depend on the installed data, so only the rejoined text is compared.
  EXPECT_EQ(joinedWords(words), text);
}

}  // namespace
}  // namespace dezerezizi
