// The German spoken-to-written chain with the real grammars: first match in
// chain order, the trailing-mark retry of the one-expression entry, the
// sentence driver with the span forms, and custom rules first.

#include "textnorm/src/custom_rules/custom_rules.h"
#include "textnorm/src/lib/chains.h"
#include "textnorm/src/lib/sentence.h"
#include "textnorm/src/lib/textnorm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace textnorm {
namespace {

std::string take(char* s) {
  std::string out = s == nullptr ? "<null>" : s;
  textnorm_free_string(s);
  return out;
}

std::string sentence(const char* text) { return take(textnorm_inverse_normalize_sentence_lang(text, "de")); }

class ItnDeChain : public ::testing::Test {
 protected:
  void SetUp() override { custom_rules::clear_rules(); }
  void TearDown() override { custom_rules::clear_rules(); }
};

struct chain_case {
  const char* spoken;
  const char* written;
};

TEST_F(ItnDeChain, OneExpressionFirstMatch) {
  const std::vector<chain_case> cases = {
      {"zweihunderteinundzwanzig", "221"}, {"eine million zweihunderttausend", "1200000"},
      {"Die Zwanzigste", "die 20."}, {"ein hundert zwanzigstel", "1/120"}, {"minus zwei ein halb", "-2 1/2"},
      {"zwei komma fünf millionen", "2,5 millionen"}, {"zwei euro und hundertfünfzig cent", "€2 und 150 cent"},
      {"fünfzig kilometer pro stunde", "50 km/h"}, {"drei uhr m e z", "3 Uhr mez"}, {"Doktor Müller", "Dr. Müller"},
      // The date's year reading comes before the cardinal.
      {"zwölf dreißig", "1230"}, {"zweitausendzwanzig", "2020"},
      // Small number words stay words; rows of digit words reach the telephone grammar.
      {"drei", "drei"}, {"null drei null eins zwei drei vier fünf sechs sieben", "(0301) 234-567"},
      {"zwei drei", "zwei drei"}, {"hallo welt", "hallo welt"}, {"komma", ","},
      {"eine milliarde zwei millionen", "1002000000"}, {"zwei millionen dreihunderttausend", "2300000"},
      {"zwei milliarden", "2 milliarden"}, {"schreib an max at beispiel punkt de", "schreibanmax@beispiel.de"},
  };
  for (const auto& c : cases) EXPECT_EQ(itn_dispatch(c.spoken, "de"), c.written) << c.spoken;
  // The chain itself declines instead of copying.
  EXPECT_FALSE(itn_de("hallo welt").has_value());
  EXPECT_EQ(itn_de("hallo welt zum beispiel"), "hallo welt z.B.");
}

TEST_F(ItnDeChain, TrailingMark) {
  // A number before a mark gives the number, a space and the mark.
  EXPECT_EQ(itn_dispatch("einundzwanzig.", "de"), "21 .");
  EXPECT_EQ(itn_dispatch("zwanzig euro?", "de"), "€20 ?");
  EXPECT_EQ(itn_dispatch("drei uhr zwanzig!", "de"), "03:20 Uhr !");
  EXPECT_EQ(itn_dispatch("hallo.", "de"), "hallo.");
}

// A user part said as a word and digits is written whole; the digits alone
// are the user part only after a word that leads into the address.
TEST_F(ItnDeChain, AddressWhoseUserPartIsAWordAndDigits) {
  const std::vector<chain_case> cases = {
      {"schreiben sie an max zwei at beispiel punkt de danke",
       "schreiben sie an max2@beispiel.de danke"},
      {"meine adresse ist anna drei vier at beispiel punkt de",
       "meine adresse ist anna34@beispiel.de"},
      {"schreiben sie an zwei at beispiel punkt de",
       "schreiben sie an 2@beispiel.de"},
      {"schreib an max at beispiel punkt de",
       "schreib an max@beispiel.de"},
  };
  for (const auto& c : cases) EXPECT_EQ(sentence(c.spoken), c.written) << c.spoken;
}

TEST_F(ItnDeChain, Sentences) {
  const std::vector<chain_case> cases = {
      {"schreib an max at beispiel punkt de bitte", "schreib an max@beispiel.de bitte"},
      {"ich habe einundzwanzig äpfel", "ich habe 21 äpfel"},
      {"das kostet zwanzig euro und fünfzig cent", "das kostet €20,50"},
      {"wir treffen uns um drei uhr zwanzig am bahnhof", "wir treffen uns um 03:20 Uhr am bahnhof"},
      {"Doktor Müller kommt um halb drei", "Dr. Müller kommt um 02:30 Uhr"},
      {"er fuhr fünfzig kilometer pro stunde", "er fuhr 50 km/h"},
      {"am dritter oktober neunzehnhundertneunzig", "am 3. Okt. 1990"},
      {"das ist zum beispiel gut", "das ist z.B. gut"},
      {"ruf null drei null eins zwei drei vier fünf sechs sieben an", "ruf (0301) 234-567 an"},
      {"es sind zwei komma fünf millionen", "es sind 2,5 millionen"},
      {"er kam als der einundzwanzigste", "er kam als der 21."},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sentence(c.spoken), c.written) << c.spoken;
}

TEST_F(ItnDeChain, CustomRulesComeFirst) {
  textnorm_add_rule("einundzwanzig", "XXI");
  textnorm_add_rule("zum beispiel", "zB");
  EXPECT_EQ(itn_dispatch("einundzwanzig", "de"), "XXI");
  EXPECT_EQ(sentence("es sind einundzwanzig zum beispiel"), "es sind XXI zB");
  EXPECT_EQ(sentence("zweiundzwanzig"), "22");
  textnorm_clear_rules();
  EXPECT_EQ(itn_dispatch("einundzwanzig", "de"), "21");
}

}  // namespace
}  // namespace textnorm
