// Hindi written-to-spoken through the library's entries: the worked
// examples, the chain's order, sentences, random input and concurrent
// first calls.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "textnorm/src/lib/chains.h"
#include "textnorm/src/lib/textnorm.h"
#include "textnorm/src/tn/hi/mod.h"
#include "textnorm/src/tn/hi/tables.h"
#include "textnorm/tests/TnLatinSupport.h"

namespace textnorm::tn::hi {
namespace {

using latin_tests::take;

// The written text and the exact spoken text expected, where text that no class reads is expected
// to come back as written, apart from outer blanks.
struct io {
  const char* in;
  const char* out;
};

// Fixes the language to "hi", so the tests below exercise the exported entry and not a single
// class.
std::string hi(const char* text) { return take(textnorm_normalize_lang(text, "hi")); }

// Here a row must be one whole expression. "5 baje hum milenge" is therefore copied, though the
// sentence test below reads its "5 baje". Ten digits without separators reach the cardinal:
// 9876543210 is 9 arab, 87 crore, 65 lakh, 43 hazaar and 210.
TEST(TnHiNormalize, WorkedExamplesThroughTheOneExpressionEntry) {
  for (const io& c : std::vector<io>{
           {"12,34,56,789", "baarah crore chautees lakh chhappan hazaar saat sau navaasi"},
           {"₹1,50 lakh", "ek sau pachaas lakh rupaye"},
           {"5 Baj Kar 30 Minute", "paanch baj kar tees minat"},
           {"1,000 km", "ek hazaar kilometre"},
           {"1,234.5", "ek hazaar do sau chautees dashmlav paanch"},
           {"25 December 2024", "pachchees disambar do hazaar chaubees"},
           {"10:30", "das baj kar tees minat"},
           {"+91 98765 43210", "plus nau ek, nau aath saat chhah paanch, chaar teen do ek shunya"},
           {"Rs", "rupaye"},
           {"21st", "ikkeesvaan"},
           {"9876543210", "nau arab sataasi crore painsath lakh taintaalees hazaar do sau das"},
           // Nothing reads these: copied, trimmed.
           {"5 baje hum milenge", "5 baje hum milenge"},
           {"  namaste  ", "namaste"},
           {"   ", ""},
       }) {
    EXPECT_EQ(hi(c.in), c.out) << c.in;
    // Repeats the row on the chain itself, so the entry and tn_hi cannot drift apart.
    EXPECT_EQ(tn_hi(c.in), c.out) << c.in;
  }
}

TEST(TnHiNormalize, ChainOrderDecidesSharedShapes) {
  // Telephone before the number classes, the whitelist before money, date
  // before telephone, ordinal before cardinal.
  EXPECT_EQ(hi("3.14159265"), "teen, ek chaar ek paanch nau do chhah paanch");
  // With no unit beside it the spaced number is read as telephone groups, although "1 000 km" is a
  // thousand kilometres in the measure class.
  EXPECT_EQ(hi("1 000 000"), "ek, shunya shunya shunya, shunya shunya shunya");
  EXPECT_EQ(hi("Rs."), "rupaye");
  EXPECT_EQ(hi("07-08-1990"), "saat agast ek hazaar nau sau nabbe");
  EXPECT_EQ(hi("1st"), "pehla");
  // The language tag selects the grammar: under "en" the Hindi word is unknown and the whole text
  // is returned, its digit included.
  EXPECT_EQ(take(textnorm_normalize_lang("5 baje", "en")), "5 baje");
}

// Two rows show what happens when the longer reading is declined. "25 december 24" is no date as a
// whole, so "25 december" is read as one and 24 as a plain number. In "5 baj kar 75 minat" the 75
// is no minute count, so 5 and 75 are spoken separately and the words between them stay.
TEST(TnHiNormalize, SentencesReadEachExpressionInPlace) {
  for (const io& c : std::vector<io>{
           {"25 december 24 ko milenge", "pachchees disambar chaubees ko milenge"},
           {"Dr. Sharma ne ₹500 diye", "daaktor Sharma ne paanch sau rupaye diye"},
           {"5 baj kar 30 minat par aao", "paanch baj kar tees minat par aao"},
           {"5 baje hum milenge", "paanch baje hum milenge"},
           {"5 baj kar 75 minat", "paanch baj kar pachahattar minat"},
       }) {
    EXPECT_EQ(take(textnorm_normalize_sentence_lang(c.in, "hi")), c.out) << c.in;
  }
  EXPECT_EQ(take(textnorm_normalize_sentence_lang("namaste duniya", "hi")), "namaste duniya");
}

// Money reads grouped amounts as measures do: every separator but a last
// decimal mark groups.
TEST(TnHiNormalize, MoneyReadsGroupedAmounts) {
  // A mark that repeats can only group, so "1.000.000" is ten lakh. With two different marks the
  // last one is decimal, and "1.000,50" and "1,000.50" must therefore give the same speech.
  for (const io& c : std::vector<io>{
           {"\xE2\x82\xB9" "1.000.000", "das lakh rupaye"},
           {"\xE2\x82\xB9" "10,00,000", "das lakh rupaye"},
           {"\xE2\x82\xB9" "1.000,50", "ek hazaar rupaye aur pachaas paise"},
           {"\xE2\x82\xB9" "1,000.50", "ek hazaar rupaye aur pachaas paise"},
           {"\xE2\x82\xB9" "5.50", "paanch rupaye aur pachaas paise"},
       }) {
    EXPECT_EQ(hi(c.in), c.out) << c.in;
  }
  // The measure class has to agree with money on the same digits.
  EXPECT_EQ(hi("1.000.000 km"), "das lakh kilometre");
}

// A blank text gives an empty string through the one-expression entry, but the span tagger answers
// nullopt for empty input, as it does for a word nobody reads.
TEST(TnHiNormalize, SpanTaggerDeclinesWhatNoClassReads) {
  EXPECT_EQ(tn_span("hi", "5 km"), "paanch kilometre");
  EXPECT_EQ(tn_span("hi", "namaste"), std::nullopt);
  EXPECT_EQ(tn_span("hi", ""), std::nullopt);
}

// Shared by the two property tests below; add a new class here or neither test will run it. The
// static vector outlives each call, so returning a reference is sound.
const std::vector<latin_tests::named_grammar>& all_classes() {
  static const std::vector<latin_tests::named_grammar> classes = {
      {"whitelist", tn_hi_whitelist}, {"money", tn_hi_money},     {"measure", tn_hi_measure},
      {"date", tn_hi_date},           {"time", tn_hi_time},       {"electronic", tn_hi_electronic},
      {"telephone", tn_hi_telephone}, {"ordinal", tn_hi_ordinal}, {"decimal", tn_hi_decimal},
      {"cardinal", tn_hi_cardinal},
  };
  return classes;
}

TEST(TnHiProperty, RandomInputNeverBreaksAClass) {
  // Besides plausible words the list holds awkward ones: a Devanagari digit, a capitalised
  // "Minute", a signed number and marks such as "~".
  std::vector<std::string> words = {"baje", "baj kar", "minat", "Minute", "lakh", "crore", "hazaar", "vaan",     "₹",
                                    "INR",  "Rs",      "$",     "_",      "~",    "1990s", "-5",     "1,00,000", "५"};
  // Reading the tables at run time keeps the random vocabulary in step with them.
  for (const auto& r : tables::whitelist) words.emplace_back(r.written);
  for (const auto& r : tables::units) words.emplace_back(r.key);
  for (const auto& m : tables::months) words.emplace_back(m.english);
  latin_tests::random_input_keeps_the_property(all_classes(), words, ",-'", 91);
}

TEST(TnHiProperty, SixteenThreadsMakeEveryFirstCallAtOnce) {
  const auto results = latin_tests::first_calls_from_sixteen_threads(
      all_classes(),
      {"Dr.", "5 km", "₹5", "25 December 2024", "10:30", "www.abc.in", "011 2345678", "3rd", "1.5", "12"});
  // Eight of the ten tokens have their reading required here, found anywhere in the results; the
  // web address and the telephone number are passed to the threads without one.
  for (const char* expected : {"daaktor", "paanch kilometre", "paanch rupaye", "pachchees disambar do hazaar chaubees",
                               "das baj kar tees minat", "teesra", "ek dashmlav paanch", "baarah"}) {
    EXPECT_NE(std::find(results.begin(), results.end(), expected), results.end()) << expected;
  }
}

}  // namespace
}  // namespace textnorm::tn::hi
