// The French spoken-to-written chain with the real grammars: first match
// in chain order, the trailing-mark retry and the two-word rule of the
// one-expression entry, the sentence driver with the span forms, and
// custom rules first.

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

std::string sentence(const char* text) { return take(textnorm_inverse_normalize_sentence_lang(text, "fr")); }

class ItnFrChain : public ::testing::Test {
 protected:
  void SetUp() override { custom_rules::clear_rules(); }
  void TearDown() override { custom_rules::clear_rules(); }
};

struct chain_case {
  const char* spoken;
  const char* written;
};

TEST_F(ItnFrChain, OneExpressionFirstMatch) {
  const std::vector<chain_case> cases = {
      {"quatre-vingt-dix-sept", "97"}, {"cent premiers", "100ᵉʳˢ"}, {"trois virgule un quatre un cinq neuf", "3,141 59"},
      {"mille deux cents euros", "1 200 €"}, {"trois heures et demie du soir", "15 h 30"},
      {"Quatorze Juillet mille sept cent quatre-vingt-neuf", "14 juillet 1789"}, {"double vé i grec zède", "WYZ"},
      {"deux millions trois cent mille", "2300000"}, {"deux millions", "2 millions"}, {"cinq", "cinq"},
      {"trois quarts", "3/4"}, {"cinq kilomètres", "5 km"}, {"madame", "Mᵐᵉ"}, {"bonjour", "bonjour"},
      {"zéro six douze trente-quatre cinquante-six soixante-dix-huit", "06 12 34 56 78"},
      {"une heures moins le quart", "0 h 45"}, {"alpha deux point beta arobase maison", "alpha2.beta@maison"},
  };
  for (const auto& c : cases) EXPECT_EQ(itn_dispatch(c.spoken, "fr"), c.written) << c.spoken;
  EXPECT_FALSE(itn_fr("bonjour").has_value());
}

TEST_F(ItnFrChain, TrailingMarkAndTwoWordRule) {
  EXPECT_EQ(itn_dispatch("vingt-et-un.", "fr"), "21 .");
  EXPECT_EQ(itn_dispatch("deux euros ?", "fr"), "2 € ?");
  // Two words with a first number word of 10 or more give digits and the second word.
  EXPECT_EQ(itn_dispatch("vingt chats", "fr"), "20 chats");
  EXPECT_EQ(itn_dispatch("quatre-vingt-dix Chats", "fr"), "90 Chats");
  EXPECT_EQ(itn_dispatch("cinq chats", "fr"), "cinq chats");
  EXPECT_EQ(itn_dispatch("bonjour chats", "fr"), "bonjour chats");
}

// A user part said as a word and digits is written whole; the digits alone
// are the user part only after a word that leads into the address.
TEST_F(ItnFrChain, AddressWhoseUserPartIsAWordAndDigits) {
  const std::vector<chain_case> cases = {
      {"écrivez à jean deux arobase exemple point fr merci",
       "écrivez à jean2@exemple.fr merci"},
      {"mon adresse est marie trois quatre arobase exemple point fr",
       "mon adresse est marie34@exemple.fr"},
      {"écrivez à deux arobase exemple point fr",
       "écrivez à 2@exemple.fr"},
      {"écrivez à jean arobase exemple point fr",
       "écrivez à jean@exemple.fr"},
      {"écrivez à a b c arobase exemple point fr",
       "écrivez à abc@exemple.fr"},
  };
  for (const auto& c : cases) EXPECT_EQ(sentence(c.spoken), c.written) << c.spoken;
}

TEST_F(ItnFrChain, Sentences) {
  const std::vector<chain_case> cases = {
      {"écris à contact arobase exemple point fr demain", "écris à contact@exemple.fr demain"},
      {"il a quatre-vingt-dix-sept ans", "il a 97 ans"},
      {"ça coûte deux euros cinquante", "ça coûte 2,50 €"},
      {"rendez-vous à trois heures et demie du soir", "rendez-vous à 15 h 30"},
      {"madame dupont roule à cent kilomètres par heure", "Mᵐᵉ dupont roule à 100 km/h"},
      {"le quatorze juillet mille sept cent quatre-vingt-neuf", "le 14 juillet 1789"},
      {"appelle le zéro six douze trente-quatre cinquante-six soixante-dix-huit", "appelle le 06 12 34 56 78"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sentence(c.spoken), c.written) << c.spoken;
}

TEST_F(ItnFrChain, CustomRulesComeFirst) {
  textnorm_add_rule("vingt-et-un", "XXI");
  textnorm_add_rule("madame", "Mme");
  EXPECT_EQ(itn_dispatch("vingt-et-un", "fr"), "XXI");
  EXPECT_EQ(sentence("madame a vingt-et-un ans"), "Mme a XXI ans");
  EXPECT_EQ(sentence("vingt-deux"), "22");
  textnorm_clear_rules();
  EXPECT_EQ(itn_dispatch("vingt-et-un", "fr"), "21");
}

}  // namespace
}  // namespace textnorm
