/*
 * Tests the Mandarin pipeline on a dictionary small enough to trace by hand, stage by stage.
 * prepareText maps punctuation and space, buildSegments cuts the characters into pinyin, syllable,
 * literal and punctuation segments, and phonemize runs the whole way to phonemes and a punctuation
 * map. Further tests replace the g2pW model with one that gives a fixed answer or throws, to show
 * that a bad label or a failure falls back to the dictionary's first reading with a warning. The
 * log fixture captures those warnings.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinBopomofoMap.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinG2P.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/tests/TtsLanguages/Mandarin/MandarinTestText.h"
#include "cmake/BuildPaths.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
using Segment = MandarinG2P::Segment;
using Syllable = MandarinPinyinNormalizer::Syllable;
using Map = std::map<int, std::string>;

// Singles are keyed by code point, so this takes the first one of the character.
std::uint32_t scalarOf(std::string_view character) {
  std::size_t at = 0;
  return platform::unicode::decodeNext(character, at);
}

// A small dictionary: "你好: nǐ hǎo" phrases and "行: xíng háng" singles.
MandarinPinyinDict smallDict(std::initializer_list<std::pair<const char*, const char*>> phrases,
                             std::initializer_list<std::pair<const char*, const char*>> singles) {
  MandarinPinyinDict::Phrases p;
  MandarinPinyinDict::Singles s;
  const auto words = [](const char* text) {
    std::vector<std::string> out;
    std::string word;
    // The loop also visits the terminating zero, so the last word is stored without a trailing
    // space. Empty words are skipped, so repeated spaces do no harm.
    for (const char* c = text;; ++c) {
      if (*c == ' ' || *c == 0) {
        if (!word.empty()) out.push_back(word);
        word.clear();
        if (*c == 0) break;
      } else {
        word += *c;
      }
    }
    return out;
  };
  for (const auto& [key, readings] : phrases) p[key] = words(readings);
  // The order of readings matters: the first is the default, so 行 reads xíng unless a phrase, the
  // lexicon or the model says otherwise.
  for (const auto& [key, readings] : singles) s[scalarOf(key)] = words(readings);
  return MandarinPinyinDict(std::move(p), std::move(s));
}

// Built without a segmenter or model, so each result follows from these entries and the given
// lexicon.
MandarinG2P smallG2P(MandarinCustomLexicon lexicon = {}) {
  return MandarinG2P(
      smallDict({{"你好", "nǐ hǎo"}, {"世界", "shì jiè"}, {"银行", "yín háng"}, {"哪儿", "nǎ ér"}, {"女儿", "nǚ ér"}},
                {{"你", "nǐ"},
                 {"好", "hǎo hào"},
                 {"世", "shì"},
                 {"界", "jiè"},
                 {"行", "xíng háng"},
                 {"银", "yín"},
                 {"中", "zhōng zhòng"},
                 {"国", "guó"},
                 {"人", "rén"},
                 {"我", "wǒ"},
                 {"儿", "ér"},
                 {"哪", "nǎ"},
                 {"女", "nǚ"},
                 {"嗯", "ng"}}),
      std::move(lexicon));
}

TEST(MandarinG2PTest, PrepareTextMapsPunctuationAndCollapsesSpace) {
  using Item = MandarinG2P::TextItem;
  struct Case {
    const char* in;
    std::vector<Item> out;
  };
  // A mapped mark keeps its source beside it, which later fills the punctuation map. The
  // full-width comma also brings a space that has no source. Runs of white space, the ideographic
  // one included, become one space, and at either end they vanish; so 你好，世界。 ends in the stop,
  // with no space after it.
  const Case cases[] = {
      {"你好，世界。", {{"你", {}}, {"好", {}}, {",", "，"}, {" ", {}}, {"世", {}}, {"界", {}}, {".", "。"}}},
      {"  你", {{"你", {}}}},
      {"（你）", {{"(", "（"}, {"你", {}}, {")", "）"}}},
      {"a  \t b", {{"a", {}}, {" ", {}}, {"b", {}}}},
      {"你\u3000\n好", {{"你", {}}, {" ", {}}, {"好", {}}}},
      {"《书》", {{"\u201C", "《"}, {"书", {}}, {"\u201D", "》"}}},
      {"", {}},
      {" \n ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(MandarinG2P::prepareText(c.in), c.out) << c.in;
}

TEST(MandarinG2PTest, BuildSegmentsCutsTextIntoItsKinds) {
  const auto g2p =
      smallG2P(MandarinCustomLexicon::parse("行 hang2\n中国 zhong1 @ㄍㄨ3 guo2\nAI ai4\n好，人 hao3 ren2"));
  // wordStarts runs parallel to segments. It is false for literals and punctuation, and for the
  // later parts of a lexicon word.
  struct Case {
    const char* text;
    std::vector<Segment> segments;
    std::vector<bool> wordStarts;
    std::vector<MandarinG2P::PolyphoneTarget> targets;
  };
  // 好 in 好人 is a target for the model because it stands alone and has two readings. In 你好 the
  // phrase settles it, and for 行 the lexicon does, so neither is listed. The raw token splits 中国
  // into three segments, and the first carries the whole source text.
  const Case cases[] = {
      {"我AI你",
       {Segment::ofPinyin({"wǒ"}, "我"), Segment::ofLiteral("AI"), Segment::ofPinyin({"nǐ"}, "你")},
       {true, false, true},
       {}},
      {"AI,", {Segment::ofLiteral("AI"), Segment::ofPunctuation(",", std::nullopt)}, {false, false}, {}},
      {"\u2014\u2026",
       {Segment::ofPunctuation("\u2014", std::nullopt), Segment::ofPunctuation("\u2026", std::nullopt)},
       {false, false},
       {}},
      {"我～あ",
       {Segment::ofPinyin({"wǒ"}, "我"), Segment::ofLiteral("～"), Segment::ofLiteral("あ")},
       {true, false, false},
       {}},
      {"银行", {Segment::ofPinyin({"yín", "háng"}, "银行")}, {true}, {}},
      {"人行", {Segment::ofPinyin({"rén"}, "人"), Segment::ofSyllables({{"hang", 2}}, "行")}, {true, true}, {}},
      {"好人", {Segment::ofPinyin({"hǎo"}, "好"), Segment::ofPinyin({"rén"}, "人")}, {true, true}, {{0, 0}}},
      {"你好", {Segment::ofPinyin({"nǐ", "hǎo"}, "你好")}, {true}, {}},
      {"中国",
       {Segment::ofSyllables({{"zhong", 1}}, "中国"), Segment::ofLiteral("ㄍㄨ3"),
        Segment::ofSyllables({{"guo", 2}}, "")},
       {true, false, false},
       {}},
      {"我人你",
       {Segment::ofPinyin({"wǒ"}, "我"), Segment::ofPinyin({"rén"}, "人"), Segment::ofPinyin({"nǐ"}, "你")},
       {true, true, true},
       {}},
  };
  for (const Case& c : cases) {
    const auto items = MandarinG2P::prepareText(c.text);
    std::vector<std::string> characters;
    std::vector<std::optional<std::string>> sources;
    // buildSegments takes characters and sources as two lists of equal length, matched by index.
    for (const auto& item : items) {
      characters.push_back(item.character);
      sources.push_back(item.source);
    }
    const auto built = g2p.buildSegments(characters, sources);
    EXPECT_EQ(built.segments, c.segments) << c.text;
    EXPECT_EQ(built.wordStarts, c.wordStarts) << c.text;
    EXPECT_EQ(built.targets, c.targets) << c.text;
  }
}

TEST(MandarinG2PTest, TheLexiconNeverMatchesAtAsciiOrPunctuation) {
  const auto g2p = smallG2P(MandarinCustomLexicon::parse("A你 ni2\n好，人 hao3 ren2"));
  // The lexicon would give tone 2; tone 3 shows that the dictionary read 你 on its own.
  EXPECT_EQ(g2p.phonemize("A你"), (MandarinG2P::Result{"Aㄋㄧ3", {}}));
  // Preparation has turned the full-width comma into an ASCII comma and a space, so the lexicon
  // word no longer occurs in the text, and the comma survives in the output.
  EXPECT_EQ(g2p.phonemize("好，人").phonemes, "ㄏㄠ3, ㄖㄣ2");
}

TEST(MandarinG2PTest, PhonemizeWritesTheVoicesAlphabet) {
  struct Case {
    const char* text;
    const char* phonemes;
    Map map;
  };
  const auto g2p = smallG2P();
  // 哪儿 folds into one syllable with R, while 女儿 keeps two. An ASCII mark has no separate source
  // and maps to itself, as in 你!. The slash stands between words, not syllables, so 我人 has one and
  // 你好 has none.
  const Case cases[] = {
      {"你好，世界。", "ㄋㄧ2ㄏㄠ3, ㄕ十4ㄐㄝ4.", {{6, "，"}, {14, "。"}}},
      {"，", ",", {{0, "，"}}},
      {"OK", "OK", {}},
      {"哪儿", "ㄋㄚR3", {}},
      {"女儿", "ㄋㄩ3ㄦ2", {}},
      {"你，", "ㄋㄧ3,", {{3, "，"}}},
      {"你!", "ㄋㄧ3!", {{3, "!"}}},
      {"我人", "我3/ㄖㄣ2", {}},
  };
  for (const Case& c : cases) {
    const auto result = g2p.phonemize(c.text);
    EXPECT_EQ(result.phonemes, c.phonemes) << c.text;
    EXPECT_EQ(result.punctuationMap, c.map) << c.text;
  }
}

class MandarinG2PLogTest : public testing::LogCapture {
 protected:
  std::vector<std::string> warnings() const { return testing::warningMessages(*sink_); }
};

// Returns what(), which includes the error's prefix, so the expected strings must carry it too.
std::string failure(const MandarinG2P& g2p, const char* text) {
  try {
    g2p.phonemize(text);
  } catch (const KokoroAneError& error) {
    return error.what();
  }
  return "no error";
}

TEST_F(MandarinG2PLogTest, EmptyInputAndUnwritableSyllablesFail) {
  const auto g2p = smallG2P();
  EXPECT_EQ(failure(g2p, ""), "KokoroAne input processing failed: (empty input)");
  // White space is dropped during preparation, so this input ends up as empty as the one above.
  EXPECT_EQ(failure(g2p, "  \n "), "KokoroAne input processing failed: (empty input)");
  EXPECT_TRUE(warnings().empty());
  // 嗯 reads ng, which has no tone mark and so becomes tone 5. encode can't write it, and as the
  // only syllable it leaves nothing to return.
  EXPECT_EQ(failure(g2p, "嗯"), "KokoroAne input processing failed: Mandarin G2P produced no phonemes for input '嗯'");
  EXPECT_EQ(warnings(), std::vector<std::string>{"Mandarin G2P dropped untranslatable syllable 'ng5'"});
}

TEST_F(MandarinG2PLogTest, ADroppedSyllablePassesItsBoundaryOn) {
  const auto g2p = smallG2P();
  // The slash before 嗯 must neither vanish with it nor double up: the result has exactly one
  // between 我 and 人.
  EXPECT_EQ(g2p.phonemize("我嗯人").phonemes, "我3/ㄖㄣ2");
  EXPECT_EQ(warnings().size(), 1u);
}

// A model that answers a fixed prediction, or throws.
class FixedG2pw : public MandarinG2pwModel {
 public:
  // The base class needs a real model, tokenizer and catalog to be constructed, but predict below
  // is overridden and doesn't use them.
  FixedG2pw(std::shared_ptr<const MandarinG2pwModel> base, std::optional<Prediction> answer)
      : MandarinG2pwModel(loadModel(), base->tokenizer(), base->catalog(), 512), answer_(std::move(answer)) {}
  Prediction predict(const std::vector<std::string>&, const std::vector<int>&, const Readings&) const override {
    // An empty answer makes this the failing model.
    if (!answer_) throw std::runtime_error("the model failed");
    return *answer_;
  }

 private:
  static platform::ml::Model loadModel() {
    return platform::ml::Model::load(fs::path(DEZEREZIZI_POLYPHONE_MODELS_DIR) / "scripted" / "g2pw.mlmodelc");
  }
  // Empty means that predict throws; an empty Prediction would instead mean that no character
  // changes.
  std::optional<Prediction> answer_;
};

std::shared_ptr<const MandarinG2pwModel> scriptedModel() {
  return MandarinG2pwModel::load(fs::path(DEZEREZIZI_ZH_SCRIPTED_DIR) / "g2pw", AppLogger("MandarinG2PTest"));
}

MandarinPinyinDict scriptedDict() {
  const fs::path folder = DEZEREZIZI_ZH_SCRIPTED_DIR;
  return MandarinPinyinDict::load(folder / "pinyin_single.bin", folder / "pinyin_phrases.bin");
}

TEST_F(MandarinG2PLogTest, ModelLabelsReplaceFirstReadingsOrAreLoggedAndKept) {
  const auto model = scriptedModel();
  ASSERT_NE(model, nullptr);
  const auto dict = scriptedDict();
  const MandarinG2P plain(dict, MandarinCustomLexicon{});
  EXPECT_EQ(plain.phonemize("行").phonemes, MandarinBopomofoMap::encode("xing", 2, false).value());

  // The label is standard Bopomofo, so it has to pass through decodeLabel and then encode: ㄏㄤ2
  // becomes hang2 and is written in the voice's characters.
  const MandarinG2P decoded(dict, std::nullopt,
                            std::make_shared<FixedG2pw>(model, MandarinG2pwModel::Prediction{{0, "ㄏㄤ2"}}));
  EXPECT_EQ(decoded.phonemize("行").phonemes, MandarinBopomofoMap::encode("hang", 2, false).value());
  EXPECT_TRUE(warnings().empty());

  // This label doesn't decode to a syllable, so the character keeps its dictionary reading and the
  // warning quotes both label and character.
  const MandarinG2P undecodable(dict, std::nullopt,
                                std::make_shared<FixedG2pw>(model, MandarinG2pwModel::Prediction{{0, "ㄅㄅ7"}}));
  EXPECT_EQ(undecodable.phonemize("行"), plain.phonemize("行"));
  EXPECT_EQ(warnings(),
            std::vector<std::string>{"g2pW label 'ㄅㄅ7' for '行' is not a known syllable \u2014 keeping dict pick"});

  // The sink still holds the warning from the case above, which would break the exact comparison
  // below.
  sink_->clear();
  // A throw costs the whole text its model readings but not its phonemes, and it is logged once.
  const MandarinG2P throwing(dict, std::nullopt, std::make_shared<FixedG2pw>(model, std::nullopt));
  EXPECT_EQ(throwing.phonemize("还钱，行长"), plain.phonemize("还钱，行长"));
  EXPECT_EQ(warnings(),
            std::vector<std::string>{"g2pW disambiguation failed (the model failed) \u2014 falling back to dict pick"});
}

TEST(MandarinG2PTest, ContainsHanziTestsTheIdeographRanges) {
  struct Case {
    const char* text;
    bool expected;
  };
  // Probes the edges of the ranges: U+3134F is the last code point accepted and U+31350 the first
  // one after it. The ideographic zero U+3007 counts as hanzi, while Bopomofo and kana don't.
  const Case cases[] = {{"", false},          {"OK", false},        {"你", true},         {"\u3400", true},
                        {"\uF900", true},     {"\U00020000", true}, {"\U0002FA1F", true}, {"\U00030000", true},
                        {"\U0003134F", true}, {"\u3007", true},     {"ㄋㄧ3", false},     {"あ", false},
                        {"\U00031350", false}};
  for (const Case& c : cases) EXPECT_EQ(MandarinG2P::containsHanzi(c.text), c.expected) << c.text;
}

TEST(MandarinG2PTest, TheCustomLexiconCanBeReplaced) {
  auto g2p = smallG2P();
  EXPECT_EQ(g2p.phonemize("行").phonemes, "ㄒ应2");
  // The copy is taken before the replacement and must keep the old reading, so copies don't share
  // their lexicon.
  const auto copy = g2p;
  g2p.setCustomLexicon(MandarinCustomLexicon::parse("行 hang2"));
  EXPECT_EQ(g2p.phonemize("行").phonemes, "ㄏㄤ2");
  EXPECT_EQ(copy.phonemize("行").phonemes, "ㄒ应2");
  EXPECT_EQ(g2p.customLexicon(), MandarinCustomLexicon::parse("行 hang2"));
}

}  // namespace
}  // namespace dezerezizi
