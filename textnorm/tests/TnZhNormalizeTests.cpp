// Chinese written-to-spoken through the library's entries: the worked
// examples, the chain's order, sentences, random input and concurrent
// first calls.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "textnorm/src/lib/chains.h"
#include "textnorm/src/lib/textnorm.h"
#include "textnorm/src/tn/zh/mod.h"
#include "textnorm/src/tn/zh/tables.h"
#include "textnorm/tests/TnLatinSupport.h"

namespace textnorm::tn::zh {
namespace {

using latin_tests::take;

// Both pointers refer to string literals, which live for the whole program, so copying rows into
// the temporary vectors below leaves nothing dangling.
struct io {
  const char* in;
  const char* out;
};

// Fixes the language code to "zh" and hands the library's result to `take`, so the tests can
// compare it by content with the expected literal.
std::string zh(const char* text) { return take(textnorm_normalize_lang(text, "zh")); }

TEST(TnZhNormalize, WorkedExamplesThroughTheOneExpressionEntry) {
  // Two rows show the less obvious rules. 1,000,010 is a hundred wan plus ten, and the empty
  // places between them are read as one "ling". ¥1.234 gives 1 yuan, 2 jiao and 3 fen, and the
  // third decimal, 4, is not spoken. The range-for keeps the temporary vector alive until the loop
  // ends.
  for (const io& c : std::vector<io>{
           {"1,000,010", "yi bai wan ling shi"},
           {"¥1.234", "yi yuan er jiao san fen"},
           {"2024年12月31号", "er ling er si nian shi er yue san shi yi ri"},
           {"14:30", "shi si dian san shi fen"},
           {"50%", "bai fen zhi wu shi"},
           {"第3", "di san"},
           {"3.14", "san dian yi si"},
           {"Dr.", "boshi"},
           {"a.1@b.yz", "a dian yi at b dian y z"},
           {"+86 138 0013 8000", "jia ba liu, yi san ba, ling ling yi san, ba ling ling ling"},
           {"1,234.5", "yi qian er bai san shi si dian wu"},
           // Nothing reads these: copied, trimmed.
           {"2024年5月5日星期日", "2024年5月5日星期日"},
           {"1.2.3", "1.2.3"},
           {"  你好  ", "你好"},
           {"   ", ""},
       }) {
    EXPECT_EQ(zh(c.in), c.out) << c.in;
    // The direct chain call must give the same text as the language-code entry, also for input
    // that is only copied and trimmed.
    EXPECT_EQ(tn_zh(c.in), c.out) << c.in;
  }
}

TEST(TnZhNormalize, ChainOrderDecidesSharedShapes) {
  // Telephone before the number classes, date before telephone, money
  // before measure, ordinal before cardinal, the whitelist before all.
  EXPECT_EQ(zh("3.141592"), "san, yi si yi wu jiu er");
  // Spaces split the digits into groups, each read digit by digit with a comma between them, not
  // as one number in the millions.
  EXPECT_EQ(zh("1 234 567"), "yi, er san si, wu liu qi");
  EXPECT_EQ(zh("2024-5-6"), "er ling er si nian wu yue liu ri");
  // The digit after the point becomes jiao, so 12.5 is 12 yuan and 5 jiao, with no "dian" spoken.
  EXPECT_EQ(zh("12.5元"), "shi er yuan wu jiao");
  EXPECT_EQ(zh("3rd"), "di san");
  EXPECT_EQ(zh("No."), "hao");
  // Other codes keep their own chains.
  EXPECT_EQ(take(textnorm_normalize_lang("3点", "en")), "3点");
}

TEST(TnZhNormalize, SentencesReadEachExpressionInPlace) {
  // The last row needs "-5 km" taken as one expression although it contains a space, with the
  // minus sign read as "fu".
  for (const io& c : std::vector<io>{
           {"价格 ¥12 今天", "价格 shi er yuan 今天"},
           {"Dr. 王 14:30 到", "boshi 王 shi si dian san shi fen 到"},
           {"电话 138-0013-8000 或 a@b.cn",
            "电话 yi san ba, ling ling yi san, ba ling ling ling 或 a at b "
            "dian c n"},
           {"温度 -5 km 和 50%", "温度 fu wu gongli 和 bai fen zhi wu shi"},
       }) {
    EXPECT_EQ(take(textnorm_normalize_sentence_lang(c.in, "zh")), c.out) << c.in;
  }
  // With nothing to read, the sentence comes back unchanged, inner space included.
  EXPECT_EQ(take(textnorm_normalize_sentence_lang("你好 世界", "zh")), "你好 世界");
}

// Only printable ASCII is spelled as an address: an address run on into
// other text is kept as written, never spelled with that text dropped.
TEST(TnZhNormalize, AnAddressNeverDropsTheTextAroundIt) {
  // Some literals are split after an escape because a hex escape takes in every hex digit that
  // follows: \xB0 directly before "a" would be parsed as \xB0a. No split is needed before "wang",
  // as w is not a hex digit.
  for (const io& c : std::vector<io>{
           {"\xE8\xAF\xB7\xE5\x8F\x91\xE9\x82\xAE\xE4\xBB\xB6\xE5\x88\xB0wang@example.com\xE3\x80\x82",
            "\xE8\xAF\xB7\xE5\x8F\x91\xE9\x82\xAE\xE4\xBB\xB6\xE5\x88\xB0wang@example.com\xE3\x80\x82"},
           {"\xE5\x8F\x91\xE5\x88\xB0" "a@b.cn\xE6\x88\x96" "c@d.cn",
            "\xE5\x8F\x91\xE5\x88\xB0" "a@b.cn\xE6\x88\x96" "c@d.cn"},
           {"wang@example.com",
            "w a n g at e x a m p l e dian c o m"},
       }) {
    EXPECT_EQ(zh(c.in), c.out) << c.in;
    EXPECT_EQ(take(textnorm_normalize_sentence_lang(c.in, "zh")), c.out) << c.in;
  }
}

// Unlike the normalizing entry, which copies unread text, the span tagger returns nullopt, so a
// caller can tell "not read" from a reading. Empty input is declined too.
TEST(TnZhNormalize, SpanTaggerDeclinesWhatNoClassReads) {
  EXPECT_EQ(tn_span("zh", "5 km"), "wu gongli");
  EXPECT_EQ(tn_span("zh", "你好"), std::nullopt);
  EXPECT_EQ(tn_span("zh", ""), std::nullopt);
}

// The local static is built once, on first use, and C++ makes that initialization thread-safe. The
// returned reference stays valid for later callers.
const std::vector<latin_tests::named_grammar>& all_classes() {
  static const std::vector<latin_tests::named_grammar> classes = {
      {"whitelist", tn_zh_whitelist}, {"money", tn_zh_money},     {"measure", tn_zh_measure},
      {"date", tn_zh_date},           {"time", tn_zh_time},       {"electronic", tn_zh_electronic},
      {"telephone", tn_zh_telephone}, {"ordinal", tn_zh_ordinal}, {"decimal", tn_zh_decimal},
      {"cardinal", tn_zh_cardinal},
  };
  return classes;
}

TEST(TnZhProperty, RandomInputNeverBreaksAClass) {
  std::vector<std::string> words = {"年", "月",  "日",  "号", "点", "时", "分", "第", "元",    "wan",
                                    "yi", "may", "5th", "%",  "¥",  "$",  "_",  "~",  "1990s", "-5"};
  // Drawing the written forms from the live tables means a newly added row joins the random
  // vocabulary without an edit here.
  for (const auto& r : tables::whitelist) words.emplace_back(r.written);
  for (const auto& r : tables::units) words.emplace_back(r.written);
  for (const auto m : tables::months) words.emplace_back(m);
  latin_tests::random_input_keeps_the_property(all_classes(), words, ",-'", 86);
}

TEST(TnZhProperty, SixteenThreadsMakeEveryFirstCallAtOnce) {
  const auto results = latin_tests::first_calls_from_sixteen_threads(
      all_classes(), {"Dr.", "5 km", "¥5", "2024年5月5日", "14:30", "www.abc.cn", "010 1234567", "第3", "1.5", "12"});
  // This checks membership only: each listed reading must occur somewhere in the results, so the
  // order in which threads finish does not matter.
  for (const char* expected : {"boshi", "wu gongli", "wu yuan", "er ling er si nian wu yue wu ri",
                               "shi si dian san shi fen", "di san", "yi dian wu", "shi er"}) {
    EXPECT_NE(std::find(results.begin(), results.end(), expected), results.end()) << expected;
  }
}

}  // namespace
}  // namespace textnorm::tn::zh
