// The Spanish spoken-to-written chain with the real grammars: first match
// in chain order, the trailing-mark retry of the one-expression entry, the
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

// Takes ownership of a string returned by the C interface: copies it, then frees it, so the
// pointer must not be used or passed here again. A null pointer becomes the text "<null>", which
// makes a comparison fail readably, where building a std::string from null would be undefined.
std::string take(char* s) {
  std::string out = s == nullptr ? "<null>" : s;
  textnorm_free_string(s);
  return out;
}

std::string sentence(const char* text) { return take(textnorm_inverse_normalize_sentence_lang(text, "es")); }

// Custom rules outlive the call that adds them, so they are cleared on both sides of each test. A
// leftover rule would otherwise change what the next test's chain writes.
class ItnEsChain : public ::testing::Test {
 protected:
  void SetUp() override { custom_rules::clear_rules(); }
  void TearDown() override { custom_rules::clear_rules(); }
};

struct chain_case {
  const char* spoken;
  const char* written;
};

// The expected text shows which grammar won: "2000 millones" is the decimal form, where the
// cardinal would write 2000000000. "dos" and "hola mundo" come back as they went in.
TEST_F(ItnEsChain, OneExpressionFirstMatch) {
  const std::vector<chain_case> cases = {
      // The decimal grammar comes before the cardinal.
      {"dos mil millones", "2000 millones"}, {"un millón", "1 millón"},
      {"vigésimo primer", "21.ᵉʳ"}, {"veinte dólares estadounidenses", "US$20"}, {"la una menos cuarto", "las 0:45"},
      {"siglo veintiuno", "siglo xxi"},
      {"más treinta y cuatro seis uno dos tres cuatro cinco seis siete ocho", "+34-612-345-678"},
      {"doscientas cincuenta y dos", "252"}, {"dos", "dos"}, {"hola mundo", "hola mundo"}, {"coma", ","},
      {"cinco cinco cinco uno dos tres cuatro", "555-1234"}, {"el doctor ejemplo", "el Dr. ejemplo"},
      {"primero de enero de dos mil veinte", "1 de enero de 2020"}, {"tres cuartos", "3/4"},
      {"dos coma cinco", "2,5"}, {"cinco kilómetros", "5 km"}, {"entre dos y cinco", "entre 2 y 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(itn_dispatch(c.spoken, "es"), c.written) << c.spoken;
  // The chain itself reports no match as an empty optional; `itn_dispatch` turns that into the
  // unchanged input.
  EXPECT_FALSE(itn_es("hola mundo").has_value());
}

// When the text without its mark matches, the mark is put back after a space: "veintiuno." gives
// "21 .". When it doesn't, the input returns untouched, so "hola." gains no space.
TEST_F(ItnEsChain, TrailingMark) {
  EXPECT_EQ(itn_dispatch("veintiuno.", "es"), "21 .");
  EXPECT_EQ(itn_dispatch("cinco euros?", "es"), "€5 ?");
  EXPECT_EQ(itn_dispatch("hola.", "es"), "hola.");
}

// A user part said as a word and digits is written whole; the digits alone
// are the user part only after a word that leads into the address.
TEST_F(ItnEsChain, AddressWhoseUserPartIsAWordAndDigits) {
  // In "ana tres cuatro arroba" the digits join the word before them, giving "ana34". In "escriba
  // a dos arroba" the word before is "a", which leads in, so the user part is "2" and "a" stays a
  // word.
  const std::vector<chain_case> cases = {
      {"escriba a juan dos arroba ejemplo punto com gracias",
       "escriba a juan2@ejemplo.com gracias"},
      {"mi correo es ana tres cuatro arroba ejemplo punto es",
       "mi correo es ana34@ejemplo.es"},
      {"escriba a dos arroba ejemplo punto com",
       "escriba a 2@ejemplo.com"},
      {"escriba a juan arroba ejemplo punto com",
       "escriba a juan@ejemplo.com"},
  };
  for (const auto& c : cases) EXPECT_EQ(sentence(c.spoken), c.written) << c.spoken;
}

// Expressions are replaced where they stand and the words around them are kept. The empty sentence
// must give an empty string, not a null pointer, which `take` would show as "<null>".
TEST_F(ItnEsChain, Sentences) {
  const std::vector<chain_case> cases = {
      {"escribe a juan arroba ejemplo punto com por favor", "escribe a juan@ejemplo.com por favor"},
      {"tengo veintiún años", "tengo 21 años"},
      {"cuesta cinco euros con cincuenta", "cuesta €5,50"},
      {"nos vemos a las cinco y media de la tarde", "nos vemos a las 5:30 p.m."},
      {"el doctor pérez llega el cinco de mayo", "el Dr. pérez llega el 5 de mayo"},
      {"corre a cinco kilómetros por hora", "corre a 5 kph"},
      {"llama al cinco cinco cinco uno dos tres cuatro hoy", "llama al 555-1234 hoy"},
      {"son dos mil millones", "son 2000 millones"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sentence(c.spoken), c.written) << c.spoken;
}

// A rule wins over the grammar for the same words, both as a whole expression and inside a
// sentence, and may span several words. "veintidós" has no rule and still reaches the grammars.
TEST_F(ItnEsChain, CustomRulesComeFirst) {
  textnorm_add_rule("veintiuno", "XXI");
  textnorm_add_rule("por ejemplo", "p. ej.");
  EXPECT_EQ(itn_dispatch("veintiuno", "es"), "XXI");
  EXPECT_EQ(sentence("son veintiuno por ejemplo"), "son XXI p. ej.");
  EXPECT_EQ(sentence("veintidós"), "22");
  // Clearing acts at once: the same word goes back to its grammar form, 21.
  textnorm_clear_rules();
  EXPECT_EQ(itn_dispatch("veintiuno", "es"), "21");
}

}  // namespace
}  // namespace textnorm
