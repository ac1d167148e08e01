// Japanese written-to-spoken through the library's entries: the worked
// examples, the chain's order, sentences, random input and concurrent
// first calls.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "textnorm/src/lib/chains.h"
#include "textnorm/src/lib/textnorm.h"
#include "textnorm/src/tn/ja/mod.h"
#include "textnorm/src/tn/ja/tables.h"
#include "textnorm/tests/TnLatinSupport.h"

namespace textnorm::tn::ja {
namespace {

using latin_tests::take;

// Input and expected output of a whole entry. Unlike a class table there is no null row, because
// these entries return text even when nothing is read.
struct io {
  const char* in;
  const char* out;
};

// Goes through the C entry; take() copies the result and frees the library's string, so callers
// hold an ordinary std::string and release nothing.
std::string ja(const char* text) { return take(textnorm_normalize_lang(text, "ja")); }

TEST(TnJaNormalize, WorkedExamplesThroughTheOneExpressionEntry) {
  // The temporary vector is bound by the range-for and lives until the loop ends, so the reference
  // c stays valid.
  for (const io& c : std::vector<io>{
           {"$1,000.50", "sen doru go juu sento"},
           {"19:44", "juu ku ji yon juu yonpun"},
           {"2024-02-20", "ni sen ni juu yon nen ni gatsu hatsuka"},
           {"+81 3-1234-5678", "purasu hachi ichi, san, ichi ni san yon, go roku nana hachi"},
           {"1,234", "sen ni hyaku san juu yon"},
           {"1,000円", "sen en"},
           {"1,000 km", "sen kiromeetoru"},
           {"2,5", "ni ten go"},
           {"€2,50", "ni yuuro go juu sento"},
           {"1,234,567", "hyaku ni juu san man yon sen go hyaku roku juu nana"},
           {"1,234.5", "sen ni hyaku san juu yon ten go"},
           {"2024年12月25日", "ni sen ni juu yon nen juu ni gatsu ni juu go nichi"},
           {"10時30分", "juu ji san juppun"},
           {"第3", "dai san"},
           {"Inc.", "kabushiki gaisha"},
           // Nothing reads these: copied, trimmed.
           {"10時30分頃", "10時30分頃"},
           {"x5円", "x5円"},
           {"  こんにちは  ", "こんにちは"},
           {"   ", ""},
       }) {
    // Each row has to give the same text through the C entry and through the chain itself,
    // including the rows that are only trimmed.
    EXPECT_EQ(ja(c.in), c.out) << c.in;
    EXPECT_EQ(tn_ja(c.in), c.out) << c.in;
  }
}

// "3.141592" has groups of one and six digits, seven in all, so the telephone class takes it
// before the decimal class can say "san ten". A shorter number such as 3.14 has too few digits for
// that and stays a decimal.
TEST(TnJaNormalize, ChainOrderDecidesSharedShapes) {
  // Telephone before the number classes, money before measure, date before
  // telephone, ordinal before cardinal, the whitelist before all.
  EXPECT_EQ(ja("3.141592"), "san, ichi yon ichi go kyuu ni");
  // Eight digits in dashed groups also have the shape of a telephone number, so this row fails if
  // the date class loses its place ahead of it.
  EXPECT_EQ(ja("2024-12-25"), "ni sen ni juu yon nen juu ni gatsu ni juu go nichi");
  EXPECT_EQ(ja("¥1000"), "sen en");
  EXPECT_EQ(ja("3rd"), "dai san");
  EXPECT_EQ(ja("No."), "bangou");
  // The language code selects the chain: the English one copies this token, which the Japanese one
  // would read as "juu ji".
  EXPECT_EQ(take(textnorm_normalize_lang("10時", "en")), "10時");
}

TEST(TnJaNormalize, SentencesReadEachExpressionInPlace) {
  // Expressions may contain spaces themselves: "1,000 km" is read as one measure, not as a number
  // followed by a loose unit. The words and spaces between expressions come back unchanged.
  for (const io& c : std::vector<io>{
           {"値段 ¥1000 です", "値段 sen en です"},
           {"Dr. 田中 10:30 に", "dokutaa 田中 juu ji san juppun に"},
           {"電話 03-1234-5678 か a@b.jp", "電話 zero san, ichi ni san yon, go roku nana hachi か a atto b dotto j p"},
           {"距離 1,000 km と 50%", "距離 sen kiromeetoru と go juu paasento"},
       }) {
    EXPECT_EQ(take(textnorm_normalize_sentence_lang(c.in, "ja")), c.out) << c.in;
  }
  EXPECT_EQ(take(textnorm_normalize_sentence_lang("こんにちは 世界", "ja")), "こんにちは 世界");
}

// Only printable ASCII is spelled as an address: an address run on into
// other text is kept as written, never spelled with that text dropped.
TEST(TnJaNormalize, AnAddressNeverDropsTheTextAroundIt) {
  // A hex escape runs on for as long as hex digits follow. The address can touch the escaped text
  // only because it starts with t; a first letter from a to f would be taken into the escape.
  for (const io& c : std::vector<io>{
           {"\xE3\x83\xA1\xE3\x83\xBC\xE3\x83\xAB\xE3\x81\xAFtanaka@example.jp\xE3\x81\xB8\xE3\x80\x82",
            "\xE3\x83\xA1\xE3\x83\xBC\xE3\x83\xAB\xE3\x81\xAFtanaka@example.jp\xE3\x81\xB8\xE3\x80\x82"},
           {"tanaka@example.jp",
            "t a n a k a atto e x a m p l e dotto j p"},
       }) {
    EXPECT_EQ(ja(c.in), c.out) << c.in;
    EXPECT_EQ(take(textnorm_normalize_sentence_lang(c.in, "ja")), c.out) << c.in;
  }
}

TEST(TnJaNormalize, SpanTaggerDeclinesWhatNoClassReads) {
  // The span entry returns nullopt where the normalizing entries would copy the text, so a caller
  // can tell an unread span from a read one.
  EXPECT_EQ(tn_span("ja", "5 km"), "go kiromeetoru");
  EXPECT_EQ(tn_span("ja", "こんにちは"), std::nullopt);
  EXPECT_EQ(tn_span("ja", ""), std::nullopt);
}

// Shared by both property tests. The list holds only function pointers, so building it calls no
// class and leaves the first calls to the threads below. A function-local static is initialized
// once, even under concurrent use.
const std::vector<latin_tests::named_grammar>& all_classes() {
  static const std::vector<latin_tests::named_grammar> classes = {
      {"whitelist", tn_ja_whitelist}, {"money", tn_ja_money},     {"measure", tn_ja_measure},
      {"date", tn_ja_date},           {"time", tn_ja_time},       {"electronic", tn_ja_electronic},
      {"telephone", tn_ja_telephone}, {"ordinal", tn_ja_ordinal}, {"decimal", tn_ja_decimal},
      {"cardinal", tn_ja_cardinal},
  };
  return classes;
}

TEST(TnJaProperty, RandomInputNeverBreaksAClass) {
  // Fragments that make near misses when joined at random, such as a month name next to "5th" or a
  // currency sign before "man".
  std::vector<std::string> words = {"年",  "月", "日", "時", "分", "第", "円",    "man", "oku",  "may",
                                    "5th", "%",  "¥",  "$",  "_",  "~",  "1990s", "-5",  "1,000"};
  // Taken from the live tables, so an entry added there is tried here without editing this test.
  for (const auto& r : tables::whitelist) words.emplace_back(r.written);
  for (const auto& r : tables::units) words.emplace_back(r.written);
  for (const auto m : tables::months) words.emplace_back(m);
  // The comma has to be allowed because telephone readings put one between groups. Digits and
  // non-ASCII bytes stay forbidden, so a class that copies part of its input fails. The fixed seed
  // repeats the same inputs on each run.
  latin_tests::random_input_keeps_the_property(all_classes(), words, ",-'", 81);
}

TEST(TnJaProperty, SixteenThreadsMakeEveryFirstCallAtOnce) {
  // There is one input for each of the ten classes, and each thread also gives it to the other
  // nine, where a decline is recorded as "-".
  const auto results = latin_tests::first_calls_from_sixteen_threads(
      all_classes(), {"Dr.", "5 km", "¥5", "2024年5月5日", "10:30", "www.abc.jp", "03 1234567", "第3", "1.5", "12"});
  // Looked up by presence and not by index, because the readings lie scattered among the "-"
  // entries.
  for (const char* expected : {"dokutaa", "go kiromeetoru", "go en", "ni sen ni juu yon nen go gatsu itsuka",
                               "juu ji san juppun", "dai san", "ichi ten go", "juu ni"}) {
    EXPECT_NE(std::find(results.begin(), results.end(), expected), results.end()) << expected;
  }
}

}  // namespace
}  // namespace textnorm::tn::ja
