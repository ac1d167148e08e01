// The pipeline on the scripted Mandarin assets and the scripted g2pW model,
// and on the realistic assets when they were made.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinBopomofoMap.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinG2P.h"
#include "Dezerezizi/tests/TtsLanguages/Mandarin/MandarinTestText.h"
#include "cmake/BuildPaths.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;

// What the pipeline is built from; the tests pass the model or a null pointer to the same
// dictionary and segmenter.
struct ScriptedAssets {
  MandarinPinyinDict dict;
  MandarinSegHmm hmm;
  std::shared_ptr<const MandarinG2pwModel> model;
};

ScriptedAssets scriptedAssets() {
  const fs::path folder = DEZEREZIZI_ZH_SCRIPTED_DIR;
  // The model's load gives a null pointer on failure instead of throwing, so the tests assert on
  // it before they rely on it.
  return {MandarinPinyinDict::load(folder / "pinyin_single.bin", folder / "pinyin_phrases.bin"),
          MandarinSegHmm{MandarinSegHmmTables::load(folder)},
          MandarinG2pwModel::load(folder / "g2pw", AppLogger("MandarinG2P"))};
}

// 中国 mixes a raw token between two pinyin ones, so its expected text shows ㄍㄨ3 copied as written
// between encoded syllables.
const char* const lexiconText = "中国 zhong1 @ㄍㄨ3 guo2\n行人 xing2 @ㄖㄣ2\n";

struct Sentence {
  const char* text;
  const char* dictOnly;
  const char* withModel;  // null: the same as dictOnly
  // Maps the position of each punctuation mark in the phonemes to the mark in the source text.
  // Positions count characters, including tone digits, spaces and slashes: in ㄋㄧ2ㄏㄠ3, the comma is
  // at 6.
  std::map<int, std::string> map;
};

TEST(MandarinG2P, ScriptedSentencesWithAndWithoutTheModel) {
  const auto assets = scriptedAssets();
  ASSERT_NE(assets.model, nullptr);
  const auto lexicon = MandarinCustomLexicon::parse(lexiconText);
  const MandarinG2P plain(assets.dict, assets.hmm, nullptr, lexicon);
  const MandarinG2P modelled(assets.dict, assets.hmm, assets.model, lexicon);
  // The expected strings also pin the tone changes: 你好 turns 3+3 into 2+3, and 一 and 不 take tone 2
  // before a fourth tone. The model's choice comes before these changes: once 得 reads ㄉㄟ3, the 里
  // before it moves from tone 3 to 2. Numbers are read as Chinese words, so the colon of 12:30 is
  // used up by the time and leaves no map entry. Latin words stay as they are.
  const Sentence sentences[] = {
      {"你好，世界。", "ㄋㄧ2ㄏㄠ3, ㄕ十4ㄐㄝ4.", nullptr, {{6, "，"}, {14, "。"}}},
      {"我们今天去银行取钱。", "我3ㄇㄣ5/ㄐ阴1ㄊ言1/ㄑㄩ4/阴2ㄏㄤ2/ㄑㄩ3ㄑ言2.", nullptr, {{29, "。"}}},
      {"他有3个孩子、2个女儿。",
       "ㄊㄚ1又3/ㄙㄢ1/ㄍㄜ4/ㄏㄞ2ㄗㄭ5, ㄦ4/ㄍㄜ4/ㄋㄩ3ㄦ2.",
       nullptr,
       {{20, "、"}, {34, "。"}}},
      {"2024年3月5日，50%的人都来了！",
       "ㄦ4零ㄦ4/ㄙㄭ4ㄋ言2/ㄙㄢ1月4/ㄨ3ㄖ十4, 百ㄈㄣ1/ㄓ十1ㄨ3/ㄕ十2ㄉㄜ5/ㄖㄣ2ㄉㄡ1/ㄌㄞ2ㄌㄜ5!",
       nullptr,
       {{24, "，"}, {57, "！"}}},
      {"行长说：“重新来。”",
       "ㄏㄤ2ㄓㄤ3/ㄕ我1: “ㄔ中2ㄒ阴1/ㄌㄞ2. ”",
       nullptr,
       {{10, "："}, {12, "“"}, {23, "。"}, {25, "”"}}},
      {"小孩儿在哪儿？", "ㄒ要3ㄏㄞR2/ㄗㄞ4/ㄋㄚR3?", nullptr, {{16, "？"}}},
      {"还钱！", "ㄏㄞ2ㄑ言2!", "ㄏ万2ㄑ言2!", {{6, "！"}}},
      {"他长得很高。", "ㄊㄚ1ㄔㄤ2/ㄉㄜ5ㄏㄣ3/ㄍㄠ1.", "ㄊㄚ1ㄓㄤ3/ㄉㄜ5ㄏㄣ3/ㄍㄠ1.", {{17, "。"}}},
      {"我用AI工作，OK？", "我3用4AIㄍ中1ㄗ我4, OK?", nullptr, {{12, "，"}, {16, "？"}}},
      {"一个人不要不会。", "ㄧ2ㄍㄜ4ㄖㄣ2/ㄅㄨ2要4/ㄅㄨ2ㄏ为4.", nullptr, {{21, "。"}}},
      {"中国人（行人）", "ㄓ中1ㄍㄨ3ㄍ我2/ㄖㄣ2 (ㄒ应2ㄖㄣ2)", nullptr, {{14, "（"}, {21, "）"}}},
      {"都市里得去。", "ㄉㄨ1ㄕ十4/ㄌㄧ3/ㄉㄜ5ㄑㄩ4.", "ㄉㄨ1ㄕ十4/ㄌㄧ2/ㄉㄟ3ㄑㄩ4.", {{17, "。"}}},
      {"重来；为主。", "ㄓ中4ㄌㄞ2; 为4ㄓㄨ3.", "ㄔ中2ㄌㄞ2; 为2ㄓㄨ3.", {{6, "；"}, {13, "。"}}},
      {"这儿，那儿，一点儿", "ㄓㄦ4, ㄋㄚR4, ㄧ4ㄉ言R3", nullptr, {{3, "，"}, {9, "，"}}},
      {"老师12:30回来", "ㄌㄠ3ㄕ十1/ㄕ十2/ㄦ4ㄉ言3ㄙㄢ1/ㄕ十2/ㄈㄣ1/ㄏ为2ㄌㄞ2", nullptr, {}},
  };
  for (const Sentence& s : sentences) {
    const auto dictOnly = plain.phonemize(s.text);
    const auto withModel = modelled.phonemize(s.text);
    EXPECT_EQ(dictOnly.phonemes, s.dictOnly) << s.text;
    EXPECT_EQ(withModel.phonemes, s.withModel ? s.withModel : s.dictOnly) << s.text;
    EXPECT_EQ(dictOnly.punctuationMap, s.map) << s.text;
    // One map serves both runs because, in these sentences, a syllable chosen by the model has as
    // many characters as the one it replaces. A new sentence that breaks this needs its own map.
    EXPECT_EQ(withModel.punctuationMap, s.map) << s.text;
  }
}

TEST(MandarinG2P, OneValueServesSeveralThreadsAtOnce) {
  const auto assets = scriptedAssets();
  ASSERT_NE(assets.model, nullptr);
  const MandarinG2P g2p(assets.dict, assets.hmm, assets.model, MandarinCustomLexicon::parse(lexiconText));
  const std::vector<std::string> texts{"还钱！", "他长得很高。", "都市里得去。", "重来；为主。", "小孩儿在哪儿？"};
  std::vector<MandarinG2P::Result> expected;
  // The reference results are made on one thread before the others start.
  for (const auto& text : texts) expected.push_back(g2p.phonemize(text));
  // Sized up front, so the references the threads hold stay valid; growing this vector later would
  // move its elements. Each thread writes to its own element and needs no lock.
  std::vector<std::vector<MandarinG2P::Result>> seen(4);
  std::vector<std::thread> threads;
  for (auto& results : seen) {
    threads.emplace_back([&g2p, &texts, &results] {
      for (int round = 0; round < 20; ++round)
        for (const auto& text : texts) results.push_back(g2p.phonemize(text));
    });
  }
  // The results may be read only after every thread has been joined.
  for (auto& thread : threads) thread.join();
  for (const auto& results : seen) {
    ASSERT_EQ(results.size(), 20 * texts.size());
    // Each thread ran the five texts in order 20 times, giving 100 results, so result 7 belongs to
    // text 7 % 5 = 2.
    for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], expected[i % texts.size()]);
  }
}

// Three hundred sentences of our own: subjects, verbs and objects with
// numbers, Latin words and full-width punctuation between them.
std::vector<std::string> realisticSentences() {
  const char* subjects[] = {"我们",   "他的女儿", "银行行长", "这位老师", "小孩儿",
                            "中国人", "大家都",   "我的朋友", "那个学生", "她"};
  const char* verbs[] = {"今天去", "明天还要", "重新看了", "不想", "一起来"};
  const char* objects[] = {"北京的长城。",   "3本书，好吗？",     "2024年5月1日的会议！",
                           "那儿的小院儿；", "50%的工作（真的）", "AI和OK的问题……"};
  std::vector<std::string> out;
  // Ten subjects, five verbs and six objects give 10 * 5 * 6 = 300; the caller asserts that count,
  // so a changed list must change it too.
  for (const char* s : subjects)
    for (const char* v : verbs)
      for (const char* o : objects) out.push_back(std::string(s) + v + o);
  return out;
}

TEST(MandarinG2P, RealisticAssetsPhonemizeIntoTheVoicesAlphabet) {
  const fs::path folder = DEZEREZIZI_ZH_ASSETS_DIR;
  // This one file stands for the whole set. Without it a local run skips the test, but with CI set
  // in the environment, whatever its value, the test fails so that it can't drop out unnoticed.
  if (!fs::exists(folder / "seg_hmm_emit.bin")) {
    if (std::getenv("CI")) FAIL() << "no realistic Mandarin assets in " << folder;
    GTEST_SKIP() << "no realistic Mandarin assets: install unicode-data and rime-data-terra-pinyin";
  }
  // No model and no lexicon: the readings come from the dictionary alone.
  const MandarinG2P g2p(MandarinPinyinDict::load(folder / "pinyin_single.bin", folder / "pinyin_phrases.bin"),
                        MandarinSegHmm{MandarinSegHmmTables::load(folder)}, nullptr);
  const auto& vocabulary = MandarinCustomLexicon::vocabulary();
  const auto sentences = realisticSentences();
  ASSERT_EQ(sentences.size(), 300u);
  for (const std::string& sentence : sentences) {
    const auto result = g2p.phonemize(sentence);
    ASSERT_FALSE(result.phonemes.empty()) << sentence;
    for (const std::string& c : testing::characterStrings(result.phonemes)) {
      // Latin words such as AI pass through as letters. The size check keeps multi-byte characters
      // out, and the cast is needed because isalpha is undefined for negative char values.
      const bool latin = c.size() == 1 && std::isalpha(static_cast<unsigned char>(c[0]));
      // The slash separates words and is in neither set, so it is allowed by name.
      EXPECT_TRUE(latin || c == "/" || vocabulary.contains(c) || MandarinBopomofoMap::isPunctuation(c))
          << "'" << c << "' in " << result.phonemes << " of " << sentence;
    }
  }
}

}  // namespace
}  // namespace dezerezizi
