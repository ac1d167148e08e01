/*
 * Feeds byte strings built by the test support code to the two dictionary parsers and checks what
 * they keep, what they refuse and which name the error carries. Parsed tables then go into a Dict,
 * whose longest phrase length is counted in characters. The last test takes the same bytes through
 * real files and Dict::load.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Dezerezizi/TtsLanguages/Mandarin/MandarinPinyinDict.h"
#include "Dezerezizi/tests/support/MandarinDictWriter.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace dezerezizi {
namespace {

using Dict = MandarinPinyinDict;
using testing::PhraseRecord;
using testing::SinglesRecord;

// Returns the name held by the LoadError, or "parsed" when nothing was thrown, so one comparison
// covers both outcomes. An exception of another type passes through and fails the test.
template <class Parse>
std::string dictTruncation(Parse parse, const std::string& bytes) {
  try {
    parse(bytes);
  } catch (const Dict::LoadError& error) {
    EXPECT_EQ(std::string(error.what()), "Mandarin G2P dict " + error.name() + " is truncated");
    return error.name();
  }
  return "parsed";
}

TEST(MandarinPinyinDictTest, EveryTruncationIsNamedAtItsBoundary) {
  for (const auto& file : testing::truncatedSingles())
    EXPECT_EQ(dictTruncation(Dict::parseSingles, file.bytes), file.name);
  for (const auto& file : testing::truncatedPhrases())
    EXPECT_EQ(dictTruncation(Dict::parsePhrases, file.bytes), file.name);
  EXPECT_EQ(dictTruncation(Dict::parseSingles, std::string(4, '\0')), "singles");
  EXPECT_EQ(dictTruncation(Dict::parsePhrases, std::string(2, '\0')), "phrases");
  // The byte C3 opens a two-byte UTF-8 sequence that ends before its second byte, so the record is
  // complete but its text is not.
  EXPECT_EQ(dictTruncation(Dict::parseSingles, testing::singlesBytes({{0x4E2D, {"zh\xC3"}, {}}})),
            "singles pinyin utf8");
}

TEST(MandarinPinyinDictTest, RecordsAtTheirLimitsParse) {
  EXPECT_EQ(Dict::parseSingles(""), Dict::Singles{});
  EXPECT_EQ(Dict::parsePhrases(""), Dict::Phrases{});
  const Dict empty(Dict::parsePhrases(""), Dict::parseSingles(""));
  // With no phrases the length is 1, not 0.
  EXPECT_EQ(empty.maxPhraseCharCount, 1);

  // A character without readings is valid: it takes five bytes and keeps an entry with an empty
  // list.
  const auto five = Dict::parseSingles(testing::singlesBytes({{0x4E86, {}, {}}}));
  EXPECT_EQ(five, (Dict::Singles{{0x4E86, {}}}));
  EXPECT_EQ(testing::singlesBytes({{0x4E86, {}, {}}}).size(), 5u);

  // A repeated code point replaces the earlier list instead of extending it, so 0x884C ends with
  // hàng and the empty reading, which is kept too.
  const auto singles = Dict::parseSingles(testing::singlesBytes({
      {0x884C, {"xíng", "háng"}, {}},
      {0x110000, {"x"}, {}},  // beyond Unicode, kept
      {0x884C, {"hàng", ""}, {}},
  }));
  EXPECT_EQ(singles.at(0x884C), (std::vector<std::string>{"hàng", ""}));
  EXPECT_EQ(singles.at(0x110000), std::vector<std::string>{"x"});

  // 255 is the largest value a single byte can hold.
  const std::string longest(255, 'a');
  const auto phrases = Dict::parsePhrases(testing::phrasesBytes({
      {"银行", {"yín", "háng"}, {}, {}},
      {"𠀀𠀁𠀃𠀅", {longest}, {}, {}},  // four characters in sixteen bytes
      {"银行家", {}, {}, {}},
      {"银行", {"yin"}, {}, {}},
  }));
  EXPECT_EQ(phrases.at("银行"), std::vector<std::string>{"yin"});
  EXPECT_EQ(phrases.at("𠀀𠀁𠀃𠀅"), std::vector<std::string>{longest});
  // The four-character key sets the maximum, ahead of 银行家 with three.
  EXPECT_EQ(Dict(phrases, {}).maxPhraseCharCount, 4);
}

TEST(MandarinPinyinDictTest, MaxPhraseCharCountCountsCharactersNotBytes) {
  Dict::Phrases phrases;
  for (const char* key : {"世界", "中华人民", "小孩儿", "e\u0301e\u0301e\u0301"}) phrases[key] = {};
  EXPECT_EQ(Dict(phrases, {}).maxPhraseCharCount, 4);  // 中华人民 takes twelve bytes
  // Five characters of two code points each: counting code points would give 10.
  EXPECT_EQ(Dict({{"e\u0301e\u0301e\u0301e\u0301e\u0301", {}}}, {}).maxPhraseCharCount, 5);
  EXPECT_EQ(Dict({{"家", {}}}, {}).maxPhraseCharCount, 1);
}

// The key is stored with a separate accent and looked up with a composed é, so a comparison of raw
// bytes would miss it.
TEST(MandarinPinyinDictTest, PhraseKeysMeetUnderCanonicalEquivalence) {
  const auto phrases = Dict::parsePhrases(testing::phrasesBytes({{"cafe\u0301", {"x"}, {}, {}}}));
  EXPECT_TRUE(phrases.contains("café"));
}

TEST(MandarinPinyinDictTest, LoadReadsBothFilesOrPassesTheReadingErrorOn) {
  const auto folder = platform::PrivateTempFolder::create("dezerezizi-pinyin-dict-");
  const auto singles = folder.path() / "pinyin_single.bin";
  const auto phrases = folder.path() / "pinyin_phrases.bin";
  testing::writeBytes(singles, testing::singlesBytes({{0x4E2D, {"zhōng", "zhòng"}, {}}}));
  testing::writeBytes(phrases, testing::phrasesBytes({{"中国", {"zhōng", "guó"}, {}, {}}}));
  const auto dict = Dict::load(singles, phrases);
  EXPECT_EQ(dict.singles.at(0x4E2D).front(), "zhōng");
  EXPECT_EQ(dict.phrases.at("中国").back(), "guó");
  EXPECT_EQ(dict.maxPhraseCharCount, 2);
  EXPECT_THROW(Dict::load(singles, folder.path() / "missing.bin"), std::exception);
  // Overwriting comes last because it spoils the phrase file that the earlier loads use. A single
  // byte is too short for a record, so the parser's own error must come out of load.
  testing::writeBytes(phrases, "\x01");
  EXPECT_THROW(Dict::load(singles, phrases), Dict::LoadError);
}

}  // namespace
}  // namespace dezerezizi
