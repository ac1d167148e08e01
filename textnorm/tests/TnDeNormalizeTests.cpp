// German written-to-spoken through the library's entries: the worked
// examples, the chain's order, sentences, random input and concurrent
// first calls.

#include "textnorm/src/lib/chains.h"
#include "textnorm/src/lib/textnorm.h"
#include "textnorm/src/tn/de/mod.h"
#include "textnorm/src/tn/de/tables.h"
#include "textnorm/tests/TnLatinSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace textnorm::tn::de {
namespace {

using latin_tests::take;

// Drives German through the library's public entries and checks the exact text that comes out. A
// single expression goes in through de(), which gives its reading or else the trimmed input, while
// running text goes through the sentence and fst entries, which keep unread tokens in place.
// tn_span behaves in a third way: it gives no value when nothing reads the span. The last tests
// hand the class functions themselves to the latin_tests helpers, once with random input and once
// with sixteen threads.
struct io {
  const char* in;
  const char* out;
};

// Returns a string so that EXPECT_EQ compares text rather than addresses.
std::string de(const char* text) { return take(textnorm_normalize_lang(text, "de")); }

TEST(TnDeNormalize, WorkedExamplesThroughTheOneExpressionEntry) {
  for (const io& c : std::vector<io>{
           {"9223372036854775807",
            "neun trillionen zweihundertdreiundzwanzig billiarden dreihundertzweiundsiebzig billionen "
            "sechsunddreissig milliarden achthundertvierundfuenfzig millionen siebenhundertfuenfundsiebzigtausend "
            "achthundertsieben"},
           {"100.000", "einhunderttausend"},
           {"1.5", "fuenfzehn"},
           {"1.234,56 \xE2\x82\xAC", "eintausend zweihundertvierunddreissig euro und sechsundfuenfzig cent"},
           {"1.234 \xE2\x82\xAC", "eintausend zweihundertvierunddreissig euro"},
           {"1.000 km", "eintausend kilometer"},
           {"12:00 Uhr", "mittag"},
           {"(030) 123-4567", "null drei null, eins zwei drei, vier fuenf sechs sieben"},
           {"3. Oktober 1990", "dritter oktober eintausend neunhundertneunzig"},
           {"https://www.abc.de", "h t t p s doppelpunkt schraegstrich schraegstrich w w w punkt a b c punkt d e"},
           {"z.B.", "zum beispiel"},
           {"21.", "einundzwanzigste"},
           {"3,14", "drei komma eins vier"},
           {"-3 \xC2\xB0" "C", "minus drei grad celsius"},
           {"  7 Uhr 15  ", "sieben uhr fuenfzehn"},
           // Nothing reads these: copied, trimmed.
           {"3. M\xC3\xA4rz 2024", "3. M\xC3\xA4rz 2024"},
           {"  hallo  ", "hallo"},
           {"   ", ""},
       }) {
    EXPECT_EQ(de(c.in), c.out) << c.in;
    // The chain function must agree with the C entry on each row, also where nothing reads the
    // text and a trimmed copy comes back.
    EXPECT_EQ(tn_de(c.in), c.out) << c.in;
  }
}

TEST(TnDeNormalize, ChainOrderDecidesSharedShapes) {
  // Telephone before the number classes, date before telephone, ordinal
  // before cardinal, money before measure, the whitelist before all.
  EXPECT_EQ(de("1.234.567"), "eins, zwei drei vier, fuenf sechs sieben");
  // Seven digits in three groups are enough for the telephone class; 100.000 above has six and
  // falls through to the cardinal.
  EXPECT_EQ(de("1 234 567"), "eins, zwei drei vier, fuenf sechs sieben");
  EXPECT_EQ(de("1.2.2024"), "erster februar zweitausendvierundzwanzig");
  EXPECT_EQ(de("5."), "fuenfte");
  EXPECT_EQ(de("12345"), "zwoelftausend dreihundertfuenfundvierzig");
  EXPECT_EQ(de("1,5"), "eins komma fuenf");
  EXPECT_EQ(de("5 %"), "fuenf prozent");
  EXPECT_EQ(de("Nr."), "nummer");
  // Other codes keep their own chains.
  EXPECT_EQ(take(textnorm_normalize_lang("5.", "en")), "5.");
}

TEST(TnDeNormalize, SentencesReadEachExpressionInPlace) {
  for (const io& c : std::vector<io>{
           {"Am 3. Oktober 1990 zahlte er 5 \xE2\x82\xAC f\xC3\xBCr 2 km.",
            "Am dritter oktober eintausend neunhundertneunzig zahlte er fuenf euro f\xC3\xBCr zwei kilometer."},
           {"Ruf (030) 123-4567 an, Dr. M\xC3\xBCller!",
            "Ruf null drei null, eins zwei drei, vier fuenf sechs sieben an, doktor M\xC3\xBCller!"},
           {"Um 14:30 Uhr sind es 2,5 kg.", "Um vierzehn uhr dreissig sind es zwei komma fuenf kilogramm."},
           {"Schreib an max_1@abc.de bis 12 Uhr.",
            "Schreib an m a x unterstrich eins at a b c punkt d e bis mittag."},
           {"Er kostet 1.234,56 \xE2\x82\xAC und wiegt 1.000 kg.",
            "Er kostet eintausend zweihundertvierunddreissig euro und sechsundfuenfzig cent und wiegt eintausend "
            "kilogramm."},
       }) {
    // Punctuation after an expression stays outside it, as in 2 km. with its period kept, while
    // the period of Dr. belongs to the whitelist entry and goes.
    EXPECT_EQ(take(textnorm_normalize_sentence_lang(c.in, "de")), c.out) << c.in;
  }
  // Every token is kept when nothing reads it.
  EXPECT_EQ(take(textnorm_normalize_sentence_lang("Guten Morgen, Welt.", "de")), "Guten Morgen, Welt.");
  // The date needs three tokens, so a limit of one token leaves 3. and 1990 to be read apart, with
  // the period of 3. kept in the text.
  EXPECT_EQ(take(textnorm_normalize_sentence_lang_max_span("Am 3. Oktober 1990", "de", 1)),
            "Am drei. Oktober eintausend neunhundertneunzig");
}

TEST(TnDeNormalize, AZeroWholePartHasNoGroupPeriod) {
  // A number opening with a lone 0 has no thousands groups: its "." is the
  // decimal mark, never dropped to make 500 of half a unit.
  for (const io& c : std::vector<io>{
           {"Es wiegt 0.500 kg.", "Es wiegt null komma fuenf null null kilogramm."},
           {"Es kostet \xE2\x82\xAC" "0.500.", "Es kostet fuenfzig cent."},
           {"Es wiegt 1.500 kg.", "Es wiegt eintausend fuenfhundert kilogramm."},
           {"Es wiegt 10.500 kg.", "Es wiegt zehntausend fuenfhundert kilogramm."},
       }) {
    // The money row also shows the cut to two digits: 500 becomes 50, and the zero euros are not
    // spoken.
    EXPECT_EQ(take(textnorm_normalize_sentence_lang(c.in, "de")), c.out) << c.in;
  }
  EXPECT_EQ(de("0.500 kg"), "null komma fuenf null null kilogramm");
}

// Both paths of running text: "in" after a number is a unit only where the
// text marks it as one, and a sentence's last number and "." are a
// cardinal with its full stop; the one-expression entry keeps its readings.
TEST(TnDeNormalize, RunningTextMarksUnitsAndOrdinals) {
  // One input with two expected texts, as the paths differ in spelling: the sentence entry gives
  // fuenf, the fst entry fünf.
  struct three {
    const char* in;
    const char* sentence;
    const char* fst;
  };
  // In these rows "in" means inches when punctuation follows it, and is left as a plain word when
  // another word follows: 5 in. against 5 in der. A last number loses its ordinal reading even
  // with a bracket after its period, while 3. inside the sentence stays dritte. The last row shows
  // a difference in grammar too, ein tonne against eine tonne.
  for (const three& c : std::vector<three>{
           {"Er kam 2010 in Berlin an.", "Er kam zweitausendzehn in Berlin an.", "Er kam zweitausendzehn in Berlin an."},
           {"Wir waren 5 in der Gruppe.", "Wir waren fuenf in der Gruppe.", "Wir waren f\xC3\xBCnf in der Gruppe."},
           {"Das Rohr misst 5 in.", "Das Rohr misst fuenf zoll.", "Das Rohr misst f\xC3\xBCnf zoll."},
           {"Das Rohr misst 5 in, nicht 6in.", "Das Rohr misst fuenf zoll, nicht sechs zoll.",
            "Das Rohr misst f\xC3\xBCnf zoll, nicht sechs zoll."},
           {"Ich z\xC3\xA4hle bis 100.", "Ich z\xC3\xA4hle bis einhundert.", "Ich z\xC3\xA4hle bis einhundert."},
           {"Wir waren 12.", "Wir waren zwoelf.", "Wir waren zw\xC3\xB6lf."},
           {"Wir waren 12.)", "Wir waren zwoelf.)", "Wir waren zw\xC3\xB6lf.)"},
           {"Er wurde 3. und sie 12.", "Er wurde dritte und sie zwoelf.", "Er wurde dritte und sie zw\xC3\xB6lf."},
           {"Der 3. Platz ging an ihn.", "Der dritte Platz ging an ihn.", "Der dritte Platz ging an ihn."},
           {"Es sind 101 t und 1 t.", "Es sind einhunderteins tonnen und ein tonne.",
            "Es sind einhunderteine tonnen und eine tonne."},
       }) {
    EXPECT_EQ(take(textnorm_normalize_sentence_lang(c.in, "de")), c.sentence) << c.in;
    EXPECT_EQ(take(textnorm_fst_normalize(c.in, "de")), c.fst) << c.in;
  }
  EXPECT_EQ(de("5 in"), "fuenf zoll");
  EXPECT_EQ(de("12."), "zwoelfte");
  // A token that is the whole input does not count as the end of running text, so it stays an
  // ordinal in the sentence and fst entries too.
  EXPECT_EQ(take(textnorm_normalize_sentence_lang("12.", "de")), "zwoelfte");
  EXPECT_EQ(take(textnorm_fst_normalize("12.", "de")), "zw\xC3\xB6lfte");
  EXPECT_EQ(take(textnorm_fst_normalize("5 in", "de")), "f\xC3\xBCnf zoll");
}

TEST(TnDeNormalize, SpanTaggerDeclinesWhatNoClassReads) {
  EXPECT_EQ(tn_span("de", "5 km"), "fuenf kilometer");
  // An empty optional, not a copy of the text, lets a caller tell an unread span from a read one.
  EXPECT_EQ(tn_span("de", "hallo"), std::nullopt);
  EXPECT_EQ(tn_span("de", ""), std::nullopt);
}

// A function-local static is built once, at the first call, even when threads race for it, and the
// returned reference stays valid. Both tests below take their classes from here, so a class left
// out is covered by neither.
const std::vector<latin_tests::named_grammar>& all_classes() {
  static const std::vector<latin_tests::named_grammar> classes = {
      {"whitelist", tn_de_whitelist}, {"money", tn_de_money},       {"measure", tn_de_measure},
      {"date", tn_de_date},           {"time", tn_de_time},         {"electronic", tn_de_electronic},
      {"telephone", tn_de_telephone}, {"ordinal", tn_de_ordinal},   {"decimal", tn_de_decimal},
      {"cardinal", tn_de_cardinal},
  };
  return classes;
}

TEST(TnDeProperty, RandomInputNeverBreaksAClass) {
  // The hand-written words add case variants, English date parts and bare non-ASCII letters; the
  // loops add the written forms from the tables, so a new row there joins the random input by
  // itself.
  std::vector<std::string> words = {"Uhr", "uhr", "Mai", "Maerz", "januar", "may", "5th", "millionen", "EUR",
                                    "komma", "\xC3\xBC", "\xC3\x9F"};
  for (const auto& r : tables::whitelist) words.emplace_back(r.written);
  for (const auto& r : tables::units) words.emplace_back(r.symbol);
  for (const auto& r : tables::currencies) words.emplace_back(r.sign);
  for (const auto m : tables::months) words.emplace_back(m);
  for (const auto w : tables::scale_words) words.emplace_back(w);
  latin_tests::random_input_keeps_the_property(all_classes(), words, ",", 49);
}

TEST(TnDeProperty, SixteenThreadsMakeEveryFirstCallAtOnce) {
  const auto results = latin_tests::first_calls_from_sixteen_threads(
      all_classes(), {"Dr.", "5 km", "5 \xE2\x82\xAC", "3. Oktober 1990", "14:30 Uhr", "www.abc.de", "030 1234567",
                      "3.", "1,5", "12", "1 ft", "\xC2\xA3" "2,01", "GmbH"});
  for (const char* expected : {"doktor", "fuenf kilometer", "fuenf euro", "ein fuss", "zwei pfund und eins penny",
                               "gesellschaft mit beschraenkter haftung", "dritter oktober eintausend neunhundertneunzig"}) {
    // Only presence is checked, so the order and number of the results do not matter.
    EXPECT_NE(std::find(results.begin(), results.end(), expected), results.end()) << expected;
  }
}

}  // namespace
}  // namespace textnorm::tn::de
