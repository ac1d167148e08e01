// The Spanish spoken-to-written grammars, one case table per grammar.

#include "textnorm/src/itn/es/mod.h"
#include "textnorm/src/itn/text_ops.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace textnorm::itn::es {
namespace {

using grammar = std::function<std::optional<std::string>(std::string_view)>;

// A `written` equal to `spoken` is not a decline: the grammar accepted the words and chose to
// leave them, as the cardinal does with "dos".
struct itn_case {
  const char* spoken;
  const char* written;  // nullptr: the grammar declines
};

// Runs one table through one grammar. A wrong text is reported and the loop goes on, but an
// unexpected decline ends this table, because the next line reads the optional's value.
void check(const grammar& g, const std::vector<itn_case>& cases) {
  for (const auto& c : cases) {
    const auto r = g(c.spoken);
    if (c.written == nullptr) {
      EXPECT_FALSE(r.has_value()) << "'" << c.spoken << "' gave '" << r.value_or("") << "'";
    } else {
      ASSERT_TRUE(r.has_value()) << "'" << c.spoken << "' declined";
      EXPECT_EQ(*r, c.written) << "'" << c.spoken << "'";
    }
  }
}

// The cast to signed is sound only below 2^127; a larger value would print as negative. The reader
// has to decline such numbers itself, which the limit checks below rely on.
std::optional<std::string> number_text(std::optional<uint128_t> v) {
  if (!v) return std::nullopt;
  return int128_to_decimal(static_cast<int128_t>(v.value()));
}

TEST(ItnEsNumberWords, ValueTables) {
  for (const char* w : {"un", "uno", "una"}) EXPECT_EQ(es_number_word_value(w), 1) << w;
  for (const char* w : {"veintiún", "veintiuno", "veintiuna"}) EXPECT_EQ(es_number_word_value(w), 21) << w;
  EXPECT_EQ(es_number_word_value("veinte"), 20);
  EXPECT_EQ(es_number_word_value("veintinueve"), 29);
  EXPECT_EQ(es_magnitude_word_value("billones"), int128_t{1000000000000});
  EXPECT_EQ(es_magnitude_word_value("trillones"), int128_t{1000000000000000000});
  // 10^24 doesn't fit a 64-bit literal, so it is multiplied up in 128 bits.
  int128_t ten24 = 1;
  for (int i = 0; i < 24; ++i) ten24 *= 10;
  EXPECT_EQ(es_magnitude_word_value("cuatrillones"), ten24);
  // Lookup is by exact spelling: a missing accent or a capital finds nothing. "treinta" and "cien"
  // are in neither table either, though the reader does understand "cien".
  for (const char* w : {"dieciseis", "millon", "Mil", "treinta", "cien"}) {
    EXPECT_FALSE(es_number_word_value(w).has_value()) << w;
    EXPECT_FALSE(es_magnitude_word_value(w).has_value()) << w;
  }
}

// The reader is looser than the grammar built for writing. It adds neighbours, so "dos tres" is 2
// + 3 = 5 and "cinco cien" is 105, while `itn_es_cardinal` declines "dos tres". A magnitude after
// zero counts once: "cero millones" is 1000000.
TEST(ItnEsCardinal, Reader) {
  check([](std::string_view s) { return number_text(es_words_to_number(s)); }, {
      {"dos tres", "5"}, {"cinco cien", "105"}, {"cero millones", "1000000"}, {"mil mil", "1000000"},
      {"cero", "0"}, {"cero cero", nullptr}, {"", nullptr}, {"dos mil millones", "2000000000"},
      {"mil trillones", "1000000000000000000000"}, {"y", nullptr}, {"Dos", nullptr},
      {"dos mil trescientos cuarenta y cinco", "2345"},
  });
  // Values of 2^127 and more would be written as negative numbers: none,
  // also where the product leaves 128 bits altogether.
  const auto thousands = [](int n) {
    std::string out = "mil";
    for (int i = 1; i < n; ++i) out += " mil";
    return out;
  };
  // Twelve times "mil" is 10^36, still under 2^127 (about 1.7 × 10^38). Thirteen is 10^39, past
  // even 2^128.
  EXPECT_EQ(number_text(es_words_to_number(thousands(12))), "1" + std::string(36, '0'));
  EXPECT_FALSE(es_words_to_number(thousands(13)).has_value());
  // Here the product is 10^90. Checking just the final value would not do, since a product that
  // wrapped on the way could land back in range.
  EXPECT_FALSE(es_words_to_number(thousands(30)).has_value());
  EXPECT_FALSE(itn_es_cardinal("menos " + thousands(13)).has_value());
  // A repeated large magnitude is added with a count of one, not multiplied: 200 × 10^24 + 10^24 =
  // 201 × 10^24.
  EXPECT_EQ(number_text(es_words_to_number("doscientos cuatrillones cuatrillones")), "201" + std::string(24, '0'));
}

// Small numbers alone stay words ("dos", "una"), also after a comma, but "un" becomes 1, and a
// sign or "entre" brings digits. "entre treinta y cinco y cuarenta" splits into 35 and 40; with a
// single "y" that word is the split, so "entre treinta y cinco" is 30 and 5. "menos cero" keeps
// its sign as "-0".
TEST(ItnEsCardinal, Cases) {
  check(itn_es_cardinal, {
      {"veintiuno", "21"}, {"veintiún", "21"}, {"veintiuna", "21"}, {"dieciséis", "16"}, {"dieciseis", nullptr},
      {"doscientas cincuenta y dos", "252"}, {"mil novecientos ochenta y cuatro", "1984"},
      {"veinte treinta cuarenta cincuenta", nullptr}, {"dos", "dos"}, {"una", "una"}, {"un", "1"}, {"diez", "10"},
      {"Dos Mil", "2000"}, {"un millón", "1000000"}, {"dos mil millones", "2000000000"},
      {"un billón", "1000000000000"}, {"mil trillones", "1000000000000000000000"}, {"menos cinco", "-5"},
      {"menos cero", "-0"}, {"menos", nullptr}, {"entre dos y cinco", "entre 2 y 5"},
      {"entre treinta y cinco y cuarenta", "entre 35 y 40"}, {"entre y dos", nullptr},
      {"entre treinta y cinco", "entre 30 y 5"}, {", dos", ", dos"}, {", veinte", ", 20"}, {"cero", "cero"},
      {"cero cero", nullptr}, {"dos tres", nullptr}, {"a", nullptr}, {"", nullptr},
  });
}

// Ordinals below ten stay words; from "décimo" on they become digits. The mark follows the ending:
// º for -o, ª for -a, ᵉʳ for "primer". Values are added, so "primero segundo" is 1 + 2 = "3.º".
TEST(ItnEsOrdinal, Cases) {
  check(itn_es_ordinal, {
      {"primero", "primero"}, {"segunda", "segunda"}, {"tercer", "tercer"}, {"décimo", "10.º"},
      {"decimoprimer", "11.ᵉʳ"}, {"centésima", "100.ª"}, {"decimocuarta", nullptr},
      {"(a) vigésimo primero", "(a) 21.º"}, {"(a) primero", nullptr}, {"vigésimo primero", "21.º"},
      {"vigésima segunda", "22.ª"}, {"vigésimo primer", "21.ᵉʳ"}, {"primero segundo", "3.º"}, {"décima", "10.ª"},
      {"Vigésimo Primer", "21.ᵉʳ"}, {"vigésimo gato", nullptr}, {"", nullptr},
  });
}

// A "y" parts the whole number from the fraction, so "treinta y dos quintos" is 30 2/5, not 32/5.
// "un tercio" stays in words unless "menos" stands before it.
TEST(ItnEsFraction, Cases) {
  check(itn_es_fraction, {
      {"tres cuartos", "3/4"}, {"un quinto", "1/5"}, {"un tercio", "un tercio"}, {"una media", "una media"},
      {"menos un tercio", "-1/3"}, {"dos y tres cuartos", "2 3/4"}, {"treinta y dos quintos", "30 2/5"},
      {"un treintaiunavo", "1/31"}, {"dos cientodosavos", "2/102"}, {"un dieciséisavo", nullptr},
      {"un dieciseisavo", "1/16"}, {"cuartos", nullptr}, {"", nullptr},
  });
}

// The part after the mark is written as digits, not summed: "cero cinco" gives "05" and "dos tres"
// gives "23". "coma" and "punto" each keep their own mark, and just "punto" may open a number. A
// last magnitude word stays a word.
TEST(ItnEsDecimal, Cases) {
  check(itn_es_decimal, {
      {"dos coma cinco", "2,5"}, {"cero coma cero cinco", "0,05"}, {"menos dos coma cinco", "-2,5"},
      {"dos punto cinco", "2.5"}, {"un millón", "1 millón"}, {"dos mil millones", "2000 millones"},
      {"doscientos mil cuatrillones", "200000 cuatrillones"}, {"dos coma", nullptr}, {"coma cinco", nullptr},
      {"dos coma cinco millones", "2,5 millones"}, {"punto cinco", ".5"}, {"tres punto catorce", "3.14"},
      {"dos coma veinticinco", "2,25"}, {"dos coma treinta y dos", "2,32"}, {"dos coma ciento veinte", "2,120"},
      {"dos coma dos tres", "2,23"}, {"millones", nullptr}, {"", nullptr},
      // A count holding a magnitude as large as the last is the cardinal's.
      {"un billón quinientos mil millones", nullptr}, {"dos millones tres millones", nullptr},
  });
  // The cardinal takes over what the decimal declined: 10^12 + 500 × 10^9 = 1500000000000.
  EXPECT_EQ(itn_es_cardinal("un billón quinientos mil millones"), "1500000000000");
}

// Cents are padded to two places, so "con cinco" is 05 and "con cincuenta" is 50. "de" decides how
// a million is written: "un millón de euros" keeps the word, "un millón euros" is spelled out in
// digits. A fuller currency name wins over its first word: "pesos mexicanos" gives Mex$, "pesos"
// gives $.
TEST(ItnEsMoney, Cases) {
  check(itn_es_money, {
      {"euros", nullptr}, {"cinco", nullptr}, {"veinte dólares estadounidenses", "US$20"},
      {"diez pesos mexicanos", "Mex$10"}, {"diez pesos", "$10"}, {"cinco euros con cincuenta", "€5,50"},
      {"cinco euros con cinco", "€5,05"}, {"cinco euros y diez euros", "€5 y €10"},
      {"cincuenta centavos", "$0,50"}, {"cinco céntimos", "€0,05"}, {"un millón de euros", "€1 millón"},
      {"un millón euros", "€1000000"}, {"dos punto cinco millones de euros", "€2.5 millones"},
      {"dos mil euros", "€2000"}, {"cinco euros con cincuenta céntimos", "€5,50"}, {"cinco euros cincuenta", "€5,50"},
      {"cinco euros", "€5"}, {"tres chones", "₩0,03"}, {"cinco pesetas", "₧5"}, {"diez quetzales", "q10"},
      {"Cinco Euros", "€5"},
  });
}

// "menos" is a sign before a quantity ("-5 °") and an operator inside an equation ("3 - 1 = 2").
// The half may come before or after the unit with the same result, "2 1/2 km".
TEST(ItnEsMeasure, Cases) {
  check(itn_es_measure, {
      {"cinco kilómetros por hora", "5 kph"}, {"cinco mililitros", "5 ml"}, {"veinte grados celsius", "20 ° C"},
      {"cinco por ciento", "5 %"}, {"cinco porciento", "5 %"}, {"tres menos uno es igual a dos", "3 - 1 = 2"},
      {"dos más dos es igual a cuatro", "2 + 2 = 4"}, {"dos por dos es igual a cuatro", nullptr},
      {"cinco metros cúbicos", "5 m³"}, {"cinco centímetros cúbicos", nullptr}, {"cinco kilómetros", "5 km"},
      {"dos kilómetros y medio", "2 1/2 km"}, {"dos y medio kilómetros", "2 1/2 km"},
      {"tres cuartos de kilómetro", "3/4 km"}, {"menos tres cuartos de litro", "-3/4 l"},
      {"dos coma cinco kilómetros", "2,5 km"}, {"menos cinco grados", "-5 °"},
      {"cincuenta grados fahrenheit", "50 ° F"}, {"cincuenta grados farenheit", "50 ° F"}, {"metros", nullptr},
  });
}

// "menos" and "para" count back from the hour: "las cinco menos cuarto" is 4:45 and "la una menos
// cuarto" is 0:45. The article follows the hour that results, so "cuarto para las dos" starts with
// "la". After "u t c", "menos tres" is an offset instead. A bare hour needs minutes or a part of
// the day, and sixty minutes are declined.
TEST(ItnEsTime, Cases) {
  check(itn_es_time, {
      {"las cinco y cuarto", "las 5:15"}, {"la una y media", "la 1:30"}, {"las dos y cinco", "las 2:05"},
      {"las cinco", nullptr}, {"las cinco de la tarde", "las 5:00 p.m."}, {"las cinco pe eme", "las 5:00 p.m."},
      {"las cinco y media de la mañana", "las 5:30 a.m."}, {"las cinco de la mañana pe eme", "las 5:00 p.m."},
      {"las cinco pe eme de la mañana", nullptr}, {"las cinco menos cuarto", "las 4:45"},
      {"la una menos cuarto", "las 0:45"}, {"las doce menos diez", "las 11:50"}, {"las cinco y sesenta", nullptr},
      {"las cinco y diez u t c más dos", "las 5:10 UTC+2"}, {"las cinco y diez u t c menos tres", "las 5:10 UTC-3"},
      {"cinco y media", nullptr}, {"veinte para las cinco", "las 4:40"}, {"cuarto para las dos", "la 1:45"},
      {"cinco y media de la tarde", "5:30 p.m."}, {"las cinco y media de la tarde", "las 5:30 p.m."},
      {"las cinco veinte", "las 5:20"}, {"las dos con diez", "las 2:10"}, {"la", nullptr}, {"", nullptr},
      // An hour is one word: "dos cuarenta" is no hour of the " y " form.
      {"las dos cuarenta y cinco", "las 2:45"}, {"la una cincuenta y nueve", "la 1:59"},
  });
}

// Centuries become lower-case Roman numerals up to 3999, "mmmcmxcix"; 4000 is declined. The day is
// not checked against the month, so 35 passes. "primero" is written 1.
TEST(ItnEsDate, Cases) {
  check(itn_es_date, {
      {"siglo veintiuno", "siglo xxi"}, {"siglo cuatro mil", nullptr}, {"quinientos antes de cristo", "500 a. c."},
      {"primero de enero de dos mil veinte", "1 de enero de 2020"}, {"cinco de mayo de dos mil", "5 de mayo de 2000"},
      {"treinta y cinco de enero", "35 de enero"}, {"martes trece de octubre", "martes 13 de octubre"},
      {"el cinco de mayo", "el 5 de mayo"}, {"lunes tres de marzo", "lunes 3 de marzo"},
      {"cinco de mayo", "5 de mayo"}, {"gato de mayo", nullptr}, {"siglo tres mil novecientos noventa y nueve",
      "siglo mmmcmxcix"}, {"", nullptr},
  });
}

TEST(ItnEsWords, WhitelistAndPunctuation) {
  check(itn_es_punctuation, {{"coma", ","}, {"punto y coma", ";"}, {"puntos", nullptr}, {"Guión", "-"}});
  // Entries match whole words, so "doctorado" is left alone. A full stop in the input is kept
  // after the one that belongs to the abbreviation, hence "EE. UU..".
  check(itn_es_whitelist, {
      {"estados unidos", "EE. UU."}, {"la doctora ejemplo", "la Dra. ejemplo"}, {"doctorado", nullptr},
      {"el doctor ejemplo", "el Dr. ejemplo"}, {"Señor", "Sr."}, {"visité estados unidos.", "visité EE. UU.."},
  });
  // The span form must match the whole text, where the form above also replaces inside it.
  check(itn_es_whitelist_span, {{"Doctor", "Dr."}, {"el doctor ejemplo", nullptr}});
}

TEST(ItnEsWords, Electronic) {
  // One "punto" between two numbers is declined here, two make a dotted address. "ejemplo punto
  // com" also needs an "arroba" to be accepted.
  check(itn_es_electronic, {
      {"arroba", nullptr}, {"uno punto dos", nullptr}, {"uno punto dos punto tres", "1.2.3"}, {"a b c", nullptr},
      {"ejemplo punto com", nullptr}, {"pérez punto uno punto dos", "pérez.1.2"},
      {"dos puntos barra barra equis", "://x"}, {"a punto b punto c", "a.b.c"},
      {"juan arroba ejemplo punto com", "juan@ejemplo.com"}, {"doble ve doble ve doble ve punto ese punto es", "www.s.es"},
  });
  // Words before or after the address make the span form decline. Spelled letters are joined:
  // "jota u a ene" gives "juan".
  check(itn_es_electronic_span, {
      {"juan arroba ejemplo punto com", "juan@ejemplo.com"}, {"escribe a juan arroba ejemplo punto com", nullptr},
      {"juan arroba ejemplo punto com hoy", nullptr}, {"jota u a ene arroba ejemplo punto com", "juan@ejemplo.com"},
  });
}

// Grouping depends on the digit count: seven digits split 3-4, eight split 4-4. Two-digit words
// add both digits, "triple" repeats the next one, and "más" opens a country code. A hundred is no
// phone word, so "ciento dos" is declined.
TEST(ItnEsWords, Telephone) {
  check(itn_es_telephone, {
      {"cinco cinco cinco uno dos tres cuatro", "555-1234"},
      {"doce treinta y cuatro cincuenta y seis setenta y ocho", "1234-5678"},
      {"más uno dos cero dos cinco cinco cinco uno dos uno dos", "+1-202-555-1212"},
      {"más treinta y cuatro seis uno dos tres cuatro cinco seis siete ocho", "+34-612-345-678"},
      {"triple cinco dos dos dos dos", "555-2222"},
      {"cinco cinco cinco uno dos tres cuatro extensión veinte", "555-1234 ext. 20"},
      {"extensión veinte", nullptr}, {"ciento dos", nullptr}, {"cinco", nullptr}, {"más", nullptr},
  });
}

}  // namespace
}  // namespace textnorm::itn::es
