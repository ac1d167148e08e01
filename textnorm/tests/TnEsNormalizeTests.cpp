// Spanish written-to-spoken through the library's entries: the worked
// examples, the chain's order, sentences, random input and concurrent
// first calls.

#include "textnorm/src/lib/chains.h"
#include "textnorm/src/lib/textnorm.h"
#include "textnorm/src/tn/es/mod.h"
#include "textnorm/src/tn/es/tables.h"
#include "textnorm/tests/TnLatinSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace textnorm::tn::es {
namespace {

using latin_tests::take;

struct io {
  const char* in;
  const char* out;
};

// Runs the one-expression entry with the language fixed to "es" and returns its result as a
// std::string, so the tests compare contents and not pointers.
std::string es(const char* text) { return take(textnorm_normalize_lang(text, "es")); }

TEST(TnEsNormalize, WorkedExamplesThroughTheOneExpressionEntry) {
  // Here a token passes through the whole chain, so a class that starts to accept another class's
  // token shows up even if its own table still passes. The last two rows cover input that no class
  // reads: it comes back trimmed, and blank input becomes empty.
  for (const io& c : std::vector<io>{
           {"9223372036854775807",
            "nueve trillones doscientos veintitres mil trescientos setenta y dos billones treinta y seis mil "
            "ochocientos cincuenta y cuatro millones setecientos setenta y cinco mil ochocientos siete"},
           {"$21", "veintiun dolares"},
           {"5 De Mayo De 2024", "cinco de mayo de dos mil veinticuatro"},
           {"12:00", "mediodia"},
           {"+34 912 345 678", "mas tres cuatro, nueve uno dos, tres cuatro cinco, seis siete ocho"},
           {"$1.234.567", "un millon doscientos treinta y cuatro mil quinientos sesenta y siete dolares"},
           {"1.000.000 m", "un millon metros"},
           {"1,234.5 km", "mil doscientos treinta y cuatro coma cinco kilometros"},
           {"\xE2\x82\xAC" "1.000.000", "un millon euros"},
           {"1,5 km", "uno coma cinco kilometros"},
           {"$1,234", "un dolar con veintitres centavos"},
           {"Sra.", "senora"},
           {"3.er", "tercero"},
           {"3,14", "tres coma uno cuatro"},
           {"1 234", "mil doscientos treinta y cuatro"},
           {"www.ab-c.d", "w w w punto a b guion c punto d"},
           {"  hola  ", "hola"},
           {"   ", ""},
       }) {
    // The library entry and the chain called directly must agree on the same row, so a failure in
    // just one of the two checks points at the layer between them.
    EXPECT_EQ(es(c.in), c.out) << c.in;
    EXPECT_EQ(tn_es(c.in), c.out) << c.in;
  }
}

TEST(TnEsNormalize, ChainOrderDecidesSharedShapes) {
  // Telephone before decimal and cardinal; date before telephone; measure
  // before time; money before everything but the whitelist.
  EXPECT_EQ(es("1.000.000"), "uno, cero cero cero, cero cero cero");
  // One group fewer than the line above and the result changes class: the telephone class declines
  // it and decimal takes the dot as its mark.
  EXPECT_EQ(es("1.000"), "uno coma cero cero cero");
  EXPECT_EQ(es("1-5-2024"), "uno de mayo de dos mil veinticuatro");
  // The same dashes as the date above, but 555 is no day, so the date class declines and the
  // telephone class gets its turn.
  EXPECT_EQ(es("555-123-4567"), "cinco cinco cinco, uno dos tres, cuatro cinco seis siete");
  EXPECT_EQ(es("1 h"), "un hora");
  // No class reads a whole number with a magnitude word and no currency, so the text comes back
  // unchanged instead of half converted.
  EXPECT_EQ(es("5 millones"), "5 millones");
  EXPECT_EQ(es("No"), "numero");
}

TEST(TnEsNormalize, SentencesReadEachExpressionInPlace) {
  // Punctuation after an expression has to survive: "21 km." keeps its full stop and "14:30," its
  // comma. The dot of "Sr." belongs to the abbreviation and goes with it. Words outside an
  // expression keep their accents, although the spoken words are plain ASCII.
  for (const io& c : std::vector<io>{
           {"El 5 de mayo de 2024 pag\xC3\xB3 $21 por 21 km.",
            "El cinco de mayo de dos mil veinticuatro pag\xC3\xB3 veintiun dolares por veintiun kilometros."},
           {"Llama al +34 912 345 678 a las 14:30, Sr. P\xC3\xA9rez.",
            "Llama al mas tres cuatro, nueve uno dos, tres cuatro cinco, seis siete ocho a las catorce treinta, senor "
            "P\xC3\xA9rez."},
           {"Escribe a ana@x-y.es antes del 25/12/2024.",
            "Escribe a a n a arroba x guion y punto e s antes del veinticinco de diciembre de dos mil veinticuatro."},
           {"Cuesta \xE2\x82\xAC" "1.000.000 y pesa 2,5 kg.", "Cuesta un millon euros y pesa dos coma cinco kilogramos."},
       }) {
    EXPECT_EQ(take(textnorm_normalize_sentence_lang(c.in, "es")), c.out) << c.in;
  }
  // A sentence with nothing to read must come back byte for byte. The literal is split because "a"
  // is a hex digit and would otherwise join the escape before it.
  EXPECT_EQ(take(textnorm_normalize_sentence_lang("Buenos d\xC3\xAD" "as, mundo.", "es")),
            "Buenos d\xC3\xAD" "as, mundo.");
}

// "in" after a number is a unit only where the text marks it as one, on
// both paths.
TEST(TnEsNormalize, RunningTextMarksUnitSymbolsThatAreWords) {
  // Before another word "in" stays as written and just the number is spoken, 2010 as "dos mil
  // diez". Before the closing full stop it becomes "pulgadas", and the stop is kept.
  for (const io& c : std::vector<io>{
           {"Lleg\xC3\xB3 en 2010 in Madrid.", "Lleg\xC3\xB3 en dos mil diez in Madrid."},
           {"Tengo 5 in.", "Tengo cinco pulgadas."},
       }) {
    EXPECT_EQ(take(textnorm_normalize_sentence_lang(c.in, "es")), c.out) << c.in;
    EXPECT_EQ(take(textnorm_fst_normalize(c.in, "es")), c.out) << c.in;
  }
}

TEST(TnEsNormalize, SpanTaggerDeclinesWhatNoClassReads) {
  // The span tagger returns an optional: "hola" gives nullopt here, whereas the one-expression
  // entry hands such text back.
  EXPECT_EQ(tn_span("es", "21 km"), "veintiun kilometros");
  EXPECT_EQ(tn_span("es", "hola"), std::nullopt);
}

// The list both property tests share. A new class has to be added here or neither test will
// exercise it. The local static is built once, even when threads race to it, and lives until the
// program ends, so returning a reference is sound.
const std::vector<latin_tests::named_grammar>& all_classes() {
  static const std::vector<latin_tests::named_grammar> classes = {
      {"whitelist", tn_es_whitelist}, {"money", tn_es_money},       {"measure", tn_es_measure},
      {"date", tn_es_date},           {"time", tn_es_time},         {"electronic", tn_es_electronic},
      {"telephone", tn_es_telephone}, {"ordinal", tn_es_ordinal},   {"decimal", tn_es_decimal},
      {"cardinal", tn_es_cardinal},
  };
  return classes;
}

TEST(TnEsProperty, RandomInputNeverBreaksAClass) {
  // Fragments the classes look for, so that random strings come close to valid tokens instead of
  // being declined at the first character. The two-byte letter adds non-ASCII input.
  std::vector<std::string> words = {"de", "De", "mayo", "may", "5th", "millones", "mil", "EUR", ".o", ".a",
                                    "er", "os", "\xC3\xB1", "del"};
  // The rows come from the tables themselves, so an entry added there is tried without touching
  // this test.
  for (const auto& r : tables::whitelist) words.emplace_back(r.written);
  for (const auto& r : tables::units_of_measure) words.emplace_back(r.symbol);
  for (const auto& r : tables::currencies) words.emplace_back(r.sign);
  for (const auto m : tables::months) words.emplace_back(m);
  for (const auto w : tables::magnitude_words) words.emplace_back(w);
  latin_tests::random_input_keeps_the_property(all_classes(), words, ",", 48);
}

TEST(TnEsProperty, SixteenThreadsMakeEveryFirstCallAtOnce) {
  // The tokens are chosen so that each of the ten classes has one it can read; all declines would
  // exercise little.
  const auto results = latin_tests::first_calls_from_sixteen_threads(
      all_classes(), {"Dr.", "21 km", "$21", "5 de mayo de 2024", "12:00", "a@b.es", "555 1234", "1.a", "2,5",
                      "1 234", "\xC2\xA3" "1", "S.A."});
  for (const char* expected : {"doctor", "veintiun kilometros", "veintiun dolares", "una libra",
                               "sociedad anonima", "cinco de mayo de dos mil veinticuatro", "mediodia"}) {
    // Looks for the text anywhere in the results, so the order in which threads finish does not
    // matter.
    EXPECT_NE(std::find(results.begin(), results.end(), expected), results.end()) << expected;
  }
}

}  // namespace
}  // namespace textnorm::tn::es
