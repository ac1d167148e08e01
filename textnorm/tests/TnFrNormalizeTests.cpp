// French written-to-spoken through the library's entries: the worked
// examples, the chain's order, sentences, random input and concurrent
// first calls.

#include "textnorm/src/lib/chains.h"
#include "textnorm/src/lib/textnorm.h"
#include "textnorm/src/tn/fr/mod.h"
#include "textnorm/src/tn/fr/tables.h"
#include "textnorm/tests/TnLatinSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace textnorm::tn::fr {
namespace {

using latin_tests::take;

// One row of a test table: the written text, then the exact spoken text expected. Both are UTF-8
// bytes compared as whole strings, so a missing comma or a doubled space fails the row.
struct io {
  const char* in;
  const char* out;
};

// Fixes the language to "fr"; take turns what the entry returns into the std::string that the
// expectations compare.
std::string fr(const char* text) { return take(textnorm_normalize_lang(text, "fr")); }

// Literals such as "\xC2\xA3" "1,01" are split because a hex escape swallows each hex digit after
// it: joined, \xA31 would be a single escape. Keep the split when adding rows where a digit or a
// letter from a to f follows.
TEST(TnFrNormalize, WorkedExamplesThroughTheOneExpressionEntry) {
  // The comma changes its role by context. With a later point it groups, so "1,234.5 km" has 1234
  // before the mark; alone in "1,5 km" it is the decimal mark. In "$1,234" it is also the decimal
  // mark, and the cents keep two digits, so 23 is spoken and the 4 is dropped.
  for (const io& c : std::vector<io>{
           {"\xC2\xA3" "1,01", "une livre et un penny"},
           {"1er Janvier 2024", "premier janvier deux mille vingt-quatre"},
           {"12h45", "midi quarante-cinq"},
           {"06.12.34.56.78", "zero six, un deux, trois quatre, cinq six, sept huit"},
           {"$1,000.50", "mille dollars et cinquante cents"},
           {"\xE2\x82\xAC" "1.000.000", "un million euros"},
           {"1,234.5 km", "mille deux cent trente-quatre virgule cinq kilometres"},
           {"1,5 km", "un virgule cinq kilometres"},
           {"$1,234", "un dollar et vingt-trois cents"},
           {"21e", "vingt et unieme"},
           {"3,14", "trois virgule un quatre"},
           {"1 000", "mille"},
           {"c.-\xC3\xA0-d.", "c'est-a-dire"},
           {"x1.y_z@p-q.r", "x un point y tiret bas z arobase p tiret q point r"},
           {"  bonjour  ", "bonjour"},
           {"   ", ""},
       }) {
    EXPECT_EQ(fr(c.in), c.out) << c.in;
    // The same row goes straight to the French chain, so the library entry and tn_fr must give
    // identical text, trimming and blank input included.
    EXPECT_EQ(tn_fr(c.in), c.out) << c.in;
  }
  // The most negative value: the builder reads it and the cardinal
  // declines its token (its digits alone overflow); in the chain the
  // telephone class, tried earlier, reads the hyphen as a separator.
  EXPECT_EQ(fr_number_to_words(INT64_MIN),
            "moins neuf trillions deux cent vingt-trois billiards trois cent soixante-douze billions trente-six "
            "milliards huit cent cinquante-quatre millions sept cent soixante-quinze mille huit cent huit");
  // The digits are 9223372036854775808, one more than INT64_MAX, so they do not fit before the
  // sign is applied.
  EXPECT_EQ(tn_fr_cardinal("-9223372036854775808"), std::nullopt);
  EXPECT_EQ(fr("-9223372036854775808"),
            "neuf deux deux trois trois sept deux zero trois six huit cinq quatre sept sept cinq huit zero huit");
}

TEST(TnFrNormalize, ChainOrderDecidesSharedShapes) {
  // Three groups are read digit by digit with a comma between groups, whereas the two groups of "1
  // 000" in the worked examples give "mille".
  EXPECT_EQ(fr("1 000 000"), "un, zero zero zero, zero zero zero");
  // A single point is a decimal mark here and its zeros are spoken one by one; in the money
  // example "1.000.000" the repeated points group instead.
  EXPECT_EQ(fr("1.000"), "un virgule zero zero zero");
  EXPECT_EQ(fr("5 h"), "cinq heures");
  EXPECT_EQ(fr("1 h"), "un heure");
  EXPECT_EQ(fr("1234567"), "un million deux cent trente-quatre mille cinq cent soixante-sept");
  // No class takes this expression, so the entry hands the text back with even the 5 left as a
  // digit.
  EXPECT_EQ(fr("5 millions"), "5 millions");
  EXPECT_EQ(fr("no"), "numero");
}

// Punctuation that closes a phrase must survive: the point after "21" stays a full stop instead of
// becoming a decimal mark, and the comma after "12h45" is kept. The point of "M." belongs to the
// abbreviation, so it vanishes into "monsieur".
TEST(TnFrNormalize, SentencesReadEachExpressionInPlace) {
  for (const io& c : std::vector<io>{
           {"Le 14 juillet 1789 \xC3\xA0 12h45, il a pay\xC3\xA9 \xC2\xA3" "21.",
            "Le quatorze juillet mille sept cent quatre-vingt-neuf \xC3\xA0 midi quarante-cinq, il a pay\xC3\xA9 "
            "vingt et un livres."},
           {"Appelez le 06.12.34.56.78 ou \xC3\xA9" "crivez \xC3\xA0 a@b.fr, M. Martin.",
            "Appelez le zero six, un deux, trois quatre, cinq six, sept huit ou \xC3\xA9" "crivez \xC3\xA0 a arobase b "
            "point f r, monsieur Martin."},
           {"Il fait -5 \xC2\xB0" "C et il reste 2,5 kg.", "Il fait moins cinq degres celsius et il reste deux virgule cinq kilogrammes."},
       }) {
    EXPECT_EQ(take(textnorm_normalize_sentence_lang(c.in, "fr")), c.out) << c.in;
  }
  // A sentence with nothing to read comes back unchanged, capital and full stop included.
  EXPECT_EQ(take(textnorm_normalize_sentence_lang("Bonjour tout le monde.", "fr")), "Bonjour tout le monde.");
}

// "in" after a number is a unit only where the text marks it as one, on
// both paths.
TEST(TnFrNormalize, RunningTextMarksUnitSymbolsThatAreWords) {
  // In the first row a word follows "in", so it stays a word and 2010 is read alone. In the second
  // it ends the sentence, so it becomes "pouces" and the full stop remains.
  for (const io& c : std::vector<io>{
           {"En 2010 in Paris.", "En deux mille dix in Paris."},
           {"Le tuyau fait 5 in.", "Le tuyau fait cinq pouces."},
       }) {
    EXPECT_EQ(take(textnorm_normalize_sentence_lang(c.in, "fr")), c.out) << c.in;
    EXPECT_EQ(take(textnorm_fst_normalize(c.in, "fr")), c.out) << c.in;
  }
}

// Unlike the one-expression entry, which returns "bonjour" itself, tn_span answers nullopt, so a
// caller can tell unread text from text that was read.
TEST(TnFrNormalize, SpanTaggerDeclinesWhatNoClassReads) {
  EXPECT_EQ(tn_span("fr", "\xC2\xA3" "21"), "vingt et un livres");
  EXPECT_EQ(tn_span("fr", "bonjour"), std::nullopt);
}

// Both property tests below draw on this list, so a class left out of it is covered by neither.
// The function-local static is built once, under the language's thread-safe initialisation, and
// the returned reference stays valid afterwards.
const std::vector<latin_tests::named_grammar>& all_classes() {
  static const std::vector<latin_tests::named_grammar> classes = {
      {"whitelist", tn_fr_whitelist}, {"money", tn_fr_money},       {"measure", tn_fr_measure},
      {"date", tn_fr_date},           {"time", tn_fr_time},         {"electronic", tn_fr_electronic},
      {"telephone", tn_fr_telephone}, {"ordinal", tn_fr_ordinal},   {"decimal", tn_fr_decimal},
      {"cardinal", tn_fr_cardinal},
  };
  return classes;
}

TEST(TnFrProperty, RandomInputNeverBreaksAClass) {
  // Fragments close to real expressions let random text get past the first checks of a class;
  // plain noise would mostly be turned away at once.
  std::vector<std::string> words = {"mai", "juillet", "may", "5th", "million", "millions", "EUR", "er", "eme",
                                    "ieme", "nde", "re", "h", "H", "\xC3\xA0", "le"};
  // The vocabulary is taken from the live tables, so a new row in any of these five joins the
  // random input without an edit here.
  for (const auto& r : tables::whitelist) words.emplace_back(r.written);
  for (const auto& r : tables::units_of_measure) words.emplace_back(r.symbol);
  for (const auto& r : tables::currencies) words.emplace_back(r.sign);
  for (const auto m : tables::months) words.emplace_back(m);
  for (const auto w : tables::money_magnitudes) words.emplace_back(w);
  // French says hyphens and the apostrophe of "c'est-a-dire".
  latin_tests::random_input_keeps_the_property(all_classes(), words, ",-'", 47);
}

TEST(TnFrProperty, SixteenThreadsMakeEveryFirstCallAtOnce) {
  // Every class is handed over together with tokens of many shapes, so a class also meets tokens
  // meant for the others.
  const auto results = latin_tests::first_calls_from_sixteen_threads(
      all_classes(), {"Mme", "5 km", "\xC2\xA3" "21", "14 juillet 1789", "12h45", "a@b.fr", "01 23 45 67 89", "2e",
                      "2,5", "1 000", "1 h", "c-\xC3\xA0-d"});
  for (const char* expected : {"madame", "cinq kilometres", "vingt et un livres", "midi quarante-cinq",
                               "deuxieme", "un heure", "c'est-a-dire"}) {
    EXPECT_NE(std::find(results.begin(), results.end(), expected), results.end()) << expected;
  }
}

}  // namespace
}  // namespace textnorm::tn::fr
