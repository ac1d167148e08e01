// The Japanese kana pipeline without a dictionary: kana to phonemes with
// their context rules, the number reading, normalisation, merging and
// spacing, and the pre-normalisation the Kokoro engine runs.
#include <gtest/gtest.h>

#include "Dezerezizi/TtsLanguages/Japanese/JapaneseKanaPipeline.h"

namespace dezerezizi {
namespace {

namespace P = JapaneseKanaPipeline;

// ん takes its sound from what follows: m before ぽ, ŋ before ご, ɲ before に, n before だ, and ɴ at
// the end of a word or before や. ゝ repeats the kana before it and ゞ repeats it voiced, so いすゞ ends
// in zɨ. あ has no voiced form, and a leading ゝ has nothing to repeat, so both of those rows keep a
// single a.
TEST(JapaneseKanaPipeline, KanaWordsMapKanaByKanaInContext) {
  const struct {
    const char* hira;
    const char* phonemes;
  } cases[] = {
      {"きゃ", "kʲa"},
      {"みぇ", "mʲe"},
      {"かっぱ", "kaʔpa"},
      {"っゃ", ""},
      {"さんぽ", "sampo"},
      {"りんご", "ɾʲiŋɡo"},
      {"こんにちは", "koɲɲiʨiha"},
      {"ほん", "hoɴ"},
      {"ほんや", "hoɴja"},
      {"らーめん", "ɾaːmeɴ"},
      {"こゝろ", "kokoɾo"},
      {"いすゞ", "isɨzɨ"},
      {"しんだ", "ɕinda"},
      {"ぎゅうにゅう", "ɡʲɨɯɲɨɯ"},
      {"あゞ", "a"},
      {"ゝあ", "a"},
      {"ひと々", "çito"},
      {"ふぃ", "ɸʲi"},
      {"ゔぁ", "va"},
      {"ヷ", "va"},
      {"ん", "ɴ"},
      {"んー", "ɴː"},
      {"てぃ", "tʲi"},
      {"ぁ", ""},
  };
  for (const auto& c : cases) {
    // Surface and reading are the same kana here, so the row tests the kana mapping alone,
    // whichever of the two fields is used.
    EXPECT_EQ(P::mapWord({c.hira, c.hira, P::kanaCategory}), c.phonemes) << c.hira;
  }
}

// An ASCII surface comes back as it is, line break included, even when a reading is given. The
// three 猫 rows differ only in category, and the reading ねこ is used in just the last of them.
// Symbol words go through character by character: known marks are replaced, and ★ stays.
TEST(JapaneseKanaPipeline, WordsByTheirCategory) {
  const struct {
    P::Word word;
    const char* phonemes;
  } cases[] = {
      {{"Hello", "へろ", 2}, "Hello"},
      {{"a\r\nb", "", 6}, "a\r\nb"},
      {{"。」", "", P::symbolCategory}, ".\u201D"},
      {{"「★」", "", P::symbolCategory}, "\u201C★\u201D"},
      {{"猫", "ねこ", 2}, ""},
      {{"猫", "ねこ", P::kanaUnknownCategory}, ""},
      {{"猫", "ねこ", P::kanaCategory}, "neko"},
  };
  for (const auto& c : cases) EXPECT_EQ(P::mapWord(c.word), c.phonemes) << c.word.surface;
}

TEST(JapaneseKanaPipeline, CombiningSoundMarksStayWithTheirKana) {
  // か + U+3099 is one character, not a key: it maps to nothing, while the
  // composed が and a lone mark (its own empty key) behave as kana.
  EXPECT_EQ(P::mapWord({"か\u3099", "か\u3099", P::kanaCategory}), "");
  EXPECT_EQ(P::mapWord({"が", "が", P::kanaCategory}), "ɡa");
  EXPECT_EQ(P::mapWord({"\u3099か", "\u3099か", P::kanaCategory}), "ka");
  // Half-width カ with its half-width sound mark passes through a symbol word unchanged; mapWord
  // does no widening of its own.
  EXPECT_EQ(P::mapWord({"\uFF76\uFF9E", "", P::symbolCategory}), "\uFF76\uFF9E");
  // The accent belongs to the letter before it, so the space still counts as standing between a
  // letter and ʔ and is dropped.
  EXPECT_EQ(P::tidySpaces("a\u0301 ʔb"), "a\u0301ʔb");
}

TEST(JapaneseKanaPipeline, HiraganaFoldingAndVoicing) {
  EXPECT_EQ(P::toHiragana("カタカナ"), "かたかな");
  // Folding covers ァ to ヶ. The long mark, the iteration marks, ヷ, ヺ, the middle dot and ASCII lie
  // outside that range and stay.
  EXPECT_EQ(P::toHiragana("ァヶーヽヾヷヺ・ab"), "ぁゖーヽヾヷヺ・ab");
  EXPECT_EQ(P::voiced("か"), "が");
  EXPECT_EQ(P::voiced("ほ"), "ぼ");
  // No value means there is no voiced partner, either because the kana has none or because it is
  // voiced already.
  EXPECT_EQ(P::voiced("あ"), std::nullopt);
  EXPECT_EQ(P::voiced("が"), std::nullopt);
}

// Up to nine digits are read by place value in groups of four: 123456789 splits into 1 おく, 2345 まん
// and 6789. A group of zeros adds neither digits nor its unit, as in 100000001. Ten digits are
// read one by one, leading zeros included, while shorter input drops them.
TEST(JapaneseKanaPipeline, NumberReadings) {
  const struct {
    const char* digits;
    const char* reading;
  } cases[] = {
      {"", ""},
      {"0", "ゼロ"},
      {"00", "ゼロ"},
      {"000", "ゼロ"},
      {"007", "なな"},
      {"10", "じゅう"},
      {"11", "じゅういち"},
      {"20", "にじゅう"},
      {"99", "きゅうじゅうきゅう"},
      {"100", "ひゃく"},
      {"300", "さんびゃく"},
      {"608", "ろっぴゃくはち"},
      {"810", "はっぴゃくじゅう"},
      {"1000", "せん"},
      {"2024", "にせんにじゅうよん"},
      {"3000", "さんぜん"},
      {"8000", "はっせん"},
      {"1001", "せんいち"},
      {"10000", "いちまん"},
      {"11000", "いちまんいっせん"},
      {"20000000", "にせんまん"},
      {"100000000", "いちおく"},
      {"123456789", "いちおくにせんさんびゃくよんじゅうごまんろくせんななひゃくはちじゅうきゅう"},
      {"100000001", "いちおくいち"},
      {"100010000", "いちおくいちまん"},
      {"0012345", "いちまんにせんさんびゃくよんじゅうご"},
      {"1234567890", "いちにさんよんごろくななはちきゅうゼロ"},
      {"0000000000", "ゼロゼロゼロゼロゼロゼロゼロゼロゼロゼロ"},
  };
  for (const auto& c : cases) EXPECT_EQ(P::readNumber(c.digits), c.reading) << c.digits;
  // With false the leading one of a thousand is spoken, as in the tail of 11000; the plain number
  // 1000 reads せん.
  EXPECT_EQ(P::readFourDigits("1000", false), "いっせん");
  EXPECT_EQ(P::readFourDigits("0000", true), "");
  EXPECT_EQ(P::readFourDigits("0050", true), "ごじゅう");
}

// A run of digits becomes its reading with a space in front, so 1〜3 gives two spaced readings
// joined by から. The wave needs a digit after it but none before it, and a non-ASCII digit such as
// U+0663 is enough, though that digit itself is not spelled out.
TEST(JapaneseKanaPipeline, NormalisationSpellsOutDigitsAndRanges) {
  const struct {
    const char* text;
    const char* normalized;
  } cases[] = {
      {"第3回", "第 さん回"},
      {"１２３", " ひゃくにじゅうさん"},
      {"1〜3", " いちから さん"},
      {"1～3", " いちから さん"},
      {"〜a", "〜a"},
      {"～a", "~a"},  // NFKC makes the full-width tilde ASCII
      {"〜\u0663", "から\u0663"},
      {"ㇷ", "フ"},
      {"ㇰㇿ", "クロ"},
      {"ｶﾞ", "ガ"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(P::normalizeText(c.text), c.normalized) << c.text;
}

TEST(JapaneseKanaPipeline, ListedNeighboursMergeWithinOneCategory) {
  // あい is listed beside あいう so that a shorter match is on offer and the longest one has something
  // to beat.
  const P::WordSet set = {"本物", "ABC本", "あいう", "あい"};
  const auto phonemes = [&](const std::vector<P::Word>& words) {
    std::vector<std::string> out;
    for (const auto& token : P::phonemeTokens(words, set)) out.push_back(token.surface);
    return out;
  };
  // The ん of 本 takes the m of 物 once they are one word.
  EXPECT_EQ(phonemes({{"本", "ほん", 6}, {"物", "もの", 6}}), (std::vector<std::string>{"hommono"}));
  EXPECT_EQ(phonemes({{"本", "ほん", 6}, {"物", "もの", 6}}).size(), 1u);
  // With an empty set nothing merges, and ん stays at the end of its own word as ɴ.
  EXPECT_EQ(P::phonemeTokens({{"本", "ほん", 6}, {"物", "もの", 6}}, {}),
            (std::vector<P::Token>{{"hoɴ", true}, {"mono", true}}));
  // ABC本 is in the set, but categories 5 and 6 differ, so the pair stays apart.
  EXPECT_EQ(phonemes({{"ABC", "abc", 5}, {"本", "ほん", 6}}), (std::vector<std::string>{"ABC", "hoɴ"}));
  // The longest listed range wins.
  EXPECT_EQ(phonemes({{"あ", "あ", 6}, {"い", "い", 6}, {"う", "う", 6}, {"え", "え", 6}}),
            (std::vector<std::string>{"aiɯ", "e"}));
}

TEST(JapaneseKanaPipeline, PunctuationPlacesTheSpaces) {
  const std::vector<P::Word> words = {{"猫", "ねこ", 6}, {"「", "「", 3}, {"犬", "いぬ", 6}, {"」", "」", 3},
                                      {"。", "。", 3},   {"・", "・", 3}, {"(", "(", 5},     {"はい", "はい", 6},
                                      {"?", "?", 5},     {"っ", "っ", 3}};
  // The flag tells whether a space follows the token. It is off after an opening mark and off for
  // a word or mark with a closing mark behind it: inɯ before the quote, the quote before the full
  // stop. A lone っ maps to nothing but keeps its token.
  EXPECT_EQ(P::phonemeTokens(words, {}), (std::vector<P::Token>{{"neko", true},
                                                                {"\u201C", false},
                                                                {"inɯ", false},
                                                                {"\u201D", false},
                                                                {".", true},
                                                                {" ", true},
                                                                {"(", false},
                                                                {"hai", false},
                                                                {"?", true},
                                                                {"", true}}));
}

// A space before ʔ goes when a letter or another ʔ precedes it, and stays after punctuation or at
// the start of the text. A space after ʔ goes too, even at the end, unless a quotation mark
// follows.
TEST(JapaneseKanaPipeline, SpacesAroundTheGlottalStop) {
  const struct {
    const char* text;
    const char* tidy;
  } cases[] = {
      {"a ʔb", "aʔb"},    {". ʔb", ". ʔb"},     {"” ʔb", "” ʔb"}, {" ʔb", " ʔb"}, {"aʔ b", "aʔb"}, {"aʔ “b", "aʔ “b"},
      {"aʔ «b", "aʔ «b"}, {"aʔ \"b", "aʔ \"b"}, {"aʔ ", "aʔ"},    {"a b", "a b"}, {" a", " a"},    {"ʔ ʔ", "ʔʔ"},
  };
  for (const auto& c : cases) EXPECT_EQ(P::tidySpaces(c.text), c.tidy) << c.text;
}

// Only half-width katakana is widened, so ＡＢ and １ keep their width. The full-width tilde turns
// into a wave dash when a digit follows, whatever stands before it; without a digit it stays.
TEST(JapaneseKanaPipeline, PrenormalisationWidensKatakanaAndMarksRanges) {
  const struct {
    const char* text;
    const char* result;
  } cases[] = {
      {"ｶﾞ", "ガ"},         {"10～20", "10〜20"},    {"～a", "～a"},   {"～", "～"},
      {"ｱｲｳｰ", "アイウー"}, {"ﾊﾟﾝ～１", "パン〜１"}, {"ＡＢ", "ＡＢ"}, {"ｶ ｷ", "カ キ"},
  };
  for (const auto& c : cases) EXPECT_EQ(P::prenormalize(c.text), c.result) << c.text;
}

}  // namespace
}  // namespace dezerezizi
