// The Spanish written-to-spoken classes, one case table per class.

#include "textnorm/src/tn/ascii_fold.h"
#include "textnorm/src/tn/digit_tables.h"
#include "textnorm/src/tn/es/mod.h"
#include "textnorm/src/tn/es/tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace textnorm::tn::es {
namespace {

using grammar = std::optional<std::string> (*)(std::string_view);

// One row of a class table. A null spoken pointer is kept apart from the empty string, so a row
// can tell "declined" from "accepted with no words".
struct cls_case {
  // Converted to std::string_view on the call, so its length ends at the first NUL byte.
  const char* token;
  const char* spoken;  // nullptr: the class declines
};

// Runs one class over its table. It has to return void because ASSERT_TRUE leaves the function on
// failure: one unexpected decline skips the remaining rows of that table, while a wrong text or an
// unexpected acceptance is recorded and the loop goes on. Failures are reported at the lines
// below, not at the row, so the messages carry the token to identify it.
void check(grammar g, const std::vector<cls_case>& cases) {
  for (const auto& c : cases) {
    const auto r = g(c.token);
    if (c.spoken == nullptr) {
      EXPECT_FALSE(r.has_value()) << "'" << c.token << "' gave '" << r.value_or("") << "'";
    } else {
      // Must come before the comparison, since dereferencing an empty optional is undefined
      // behaviour.
      ASSERT_TRUE(r.has_value()) << "'" << c.token << "' declined";
      EXPECT_EQ(*r, c.spoken) << "'" << c.token << "'";
    }
  }
}

TEST(TnEsNumberWords, BuildersSayEveryMagnitude) {
  // The long scale groups digits by six: 9223372036854775807 splits into 9 | 223372 | 036854 |
  // 775807, read as trillones, billones, millones and the rest, with "mil" inside a group. Hence
  // 1000000000 is "mil millones" and "un billon" starts at 1000000000000. The minimum ends in 808
  // where the maximum ends in 807; its magnitude does not fit in int64_t, so the builder can't
  // simply negate n.
  const std::vector<std::pair<std::int64_t, const char*>> cases = {
      {0, "cero"},
      {1, "uno"},
      {16, "dieciseis"},
      {21, "veintiuno"},
      {22, "veintidos"},
      {31, "treinta y uno"},
      {100, "cien"},
      {101, "ciento uno"},
      {121, "ciento veintiuno"},
      {200, "doscientos"},
      {999, "novecientos noventa y nueve"},
      {1000, "mil"},
      {1001, "mil uno"},
      {2000, "dos mil"},
      {21000, "veintiuno mil"},
      {100000, "cien mil"},
      {101000, "ciento uno mil"},
      {1000000, "un millon"},
      {1000001, "un millon uno"},
      {2000000, "dos millones"},
      {21000000, "veintiuno millones"},
      {1000000000, "mil millones"},
      {2500000000, "dos mil quinientos millones"},
      {1000000000000, "un billon"},
      {1000000000000000000, "un trillon"},
      {1234567, "un millon doscientos treinta y cuatro mil quinientos sesenta y siete"},
      {-5, "menos cinco"},
      {-21, "menos veintiuno"},
      {std::numeric_limits<std::int64_t>::max(),
       "nueve trillones doscientos veintitres mil trescientos setenta y dos billones treinta y seis mil "
       "ochocientos cincuenta y cuatro millones setecientos setenta y cinco mil ochocientos siete"},
      {std::numeric_limits<std::int64_t>::min(),
       "menos nueve trillones doscientos veintitres mil trescientos setenta y dos billones treinta y seis mil "
       "ochocientos cincuenta y cuatro millones setecientos setenta y cinco mil ochocientos ocho"},
  };
  for (const auto& [n, words] : cases) EXPECT_EQ(es_number_to_words(n), words) << n;
  // Zero gives no words here, so a caller joining groups must handle an empty part; "cero" comes
  // from es_number_to_words, as the first row of the table shows.
  EXPECT_EQ(es_words_below_thousand(0), "");
  // 1999 splits into 1 and 999, and a thousands count of one is a bare "mil", not "uno mil".
  EXPECT_EQ(es_words_below_million(1999), "mil novecientos noventa y nueve");
  // The shortening looks at the end of the text alone: "veintiuno" loses its last letter, whereas
  // "veintiuno mil" stays because "uno" is not final. Empty text comes back empty.
  for (const auto& [in, out] : std::vector<std::pair<const char*, const char*>>{
           {"uno", "un"}, {"ciento uno", "ciento un"}, {"treinta y uno", "treinta y un"}, {"veintiuno", "veintiun"},
           {"un millon", "un millon"}, {"veintiuno mil", "veintiuno mil"}, {"", ""}, {"menos uno", "menos un"}}) {
    EXPECT_EQ(es_apocopate_uno(in), out) << in;
  }
  // Ties two tables together: the Spanish units, once folded to ASCII, must equal the shared digit
  // words. Changing a spelling in one table without the other fails here. Both need entries for
  // indexes 0 to 9.
  for (std::size_t d = 0; d < 10; ++d) EXPECT_EQ(fold_to_ascii(tables::units[d]), ::textnorm::tn::tables::es_digits[d]);
}

TEST(TnEsOrdinal, Cases) {
  // The suffix picks the gender and the dot before it is optional. Plural "os" and "as" give the
  // singular word, and "er" gives the same word as "o". 21 and 100 come out as plain cardinals.
  // Zero, a sign, a capital suffix and the UTF-8 ordinal signs (C2 BA and C2 AA) are declined.
  check(tn_es_ordinal, {
      {"1.o", "primero"}, {"1o", "primero"}, {"1.a", "primera"}, {"1a", "primera"}, {"3.er", "tercero"},
      {"1.er", "primero"}, {"1er", "primero"}, {"2.os", "segundo"}, {"2os", "segundo"}, {"2as", "segunda"},
      {"1.as", "primera"}, {"7.o", "septimo"}, {"10.a", "decima"}, {"13.o", "decimotercero"},
      {"20.a", "vigesima"}, {"21.a", "veintiuno"}, {"100a", "cien"},
      {"0.o", nullptr}, {"1\xC2\xBA", nullptr}, {"1\xC2\xAA", nullptr}, {"1.O", nullptr}, {".o", nullptr},
      {"o", nullptr}, {"2do", nullptr}, {"1.2.o", nullptr}, {"er", nullptr}, {"-1.o", nullptr}, {"", nullptr},
  });
}

TEST(TnEsDecimal, Cases) {
  // A single comma or dot is the decimal mark even before three digits, so "10,000" is ten and
  // three zeros. The whole part is read as a number and the fraction digit by digit, which keeps
  // leading zeros: "0,05" gives "cero coma cero cinco". A missing whole part becomes "cero", but a
  // missing fraction declines. A magnitude word may follow with or without a space, yet "5
  // millones" declines because it has no fraction.
  check(tn_es_decimal, {
      {"3,14", "tres coma uno cuatro"}, {"2.5", "dos coma cinco"}, {"0,05", "cero coma cero cinco"},
      {",5", "cero coma cinco"}, {"-1,5", "menos uno coma cinco"}, {"2,5 millones", "dos coma cinco millones"},
      {"2,5millones", "dos coma cinco millones"}, {"3,5 mil millones", "tres coma cinco mil millones"},
      {"1,2 billones", "uno coma dos billones"}, {"1.000", "uno coma cero cero cero"},
      {"10,000", "diez coma cero cero cero"},
      {"5 millones", nullptr}, {"1.234,5", nullptr}, {"1,2,3", nullptr}, {"1,", nullptr}, {"1.", nullptr},
      {"1,5 mill\xC3\xB3n", nullptr}, {"+1,5", nullptr}, {"", nullptr},
  });
}

TEST(TnEsCardinal, Cases) {
  // The minus must be taken from the text, as an integer -0 would lose it. 9223372036854775808 is
  // one more than int64_t holds and declines instead of wrapping. The no-break space (C2 A0)
  // groups digits like a plain space. Its literal is split in two because a hex escape swallows
  // the hex digits after it: "\xA0000" would be a single escape.
  check(tn_es_cardinal, {
      {"1 234", "mil doscientos treinta y cuatro"},
      {"1.234.567", "un millon doscientos treinta y cuatro mil quinientos sesenta y siete"},
      {"-5", "menos cinco"}, {"-0", "menos cero"}, {"007", "siete"}, {"1\xC2\xA0" "000", "mil"},
      {"12 34", nullptr}, {"+5", nullptr}, {"9223372036854775808", nullptr}, {"-", nullptr}, {"1..2", nullptr},
      {"", nullptr},
  });
}

TEST(TnEsMoney, Cases) {
  // "$21" goes from "veintiuno" to "veintiun" before "dolares", while libra takes "una" for 1 and
  // leaves 21 unshortened. Cents are two digits: "$2,5" is padded to 50 and "$5,999" is cut to 99,
  // not rounded. A zero whole part is dropped when there are cents, so "0,01" is just "un
  // centimo". With a magnitude word the amount is read as a number and the currency follows "de".
  // The euro sign may follow a plain amount, but the dollar sign may not.
  check(tn_es_money, {
      {"$5", "cinco dolares"}, {"$1", "un dolar"}, {"$21", "veintiun dolares"}, {"$101", "ciento un dolares"},
      {"$0", "cero dolares"}, {"\xE2\x82\xAC" "1", "un euro"}, {"1\xE2\x82\xAC", "un euro"},
      {"1 \xE2\x82\xAC", "un euro"}, {"1 EUR", "un euro"}, {"\xE2\x82\xAC" "100", "cien euros"},
      {"\xC2\xA3" "1", "una libra"}, {"\xC2\xA3" "2", "dos libras"}, {"\xC2\xA3" "21", "veintiuno libras"},
      {"\xC2\xA3" "1,01", "una libra con un penique"}, {"\xC2\xA5" "1000", "mil yenes"},
      {"$2,50", "dos dolares con cincuenta centavos"}, {"$2.50", "dos dolares con cincuenta centavos"},
      {"$2,5", "dos dolares con cincuenta centavos"}, {"\xE2\x82\xAC" "0,01", "un centimo"},
      {"\xE2\x82\xAC" "0,21", "veintiun centimos"},
      // More than one separator: grouped digits, the last one decimal
      // unless it repeats the one before.
      {"$1.234.567", "un millon doscientos treinta y cuatro mil quinientos sesenta y siete dolares"},
      {"$1.234.567,89",
       "un millon doscientos treinta y cuatro mil quinientos sesenta y siete dolares con ochenta y nueve centavos"},
      {"\xE2\x82\xAC" "1.000.000", "un millon euros"}, {"$1,234,567.5", "un millon doscientos treinta y cuatro mil "
                                                                        "quinientos sesenta y siete dolares con "
                                                                        "cincuenta centavos"},
      // One separator is the decimal mark.
      {"$1,234", "un dolar con veintitres centavos"}, {"$1.234", "un dolar con veintitres centavos"},
      {"$1 000", "mil dolares"}, {"$5.", "cinco dolares"}, {"$ 5", "cinco dolares"},
      {"$5,999", "cinco dolares con noventa y nueve centavos"}, {"$,50", "cincuenta centavos"},
      {"$5 millones", "cinco millones de dolares"}, {"$5 mil", "cinco mil de dolares"},
      {"$1 millon", "uno millon de dolares"}, {"$2,5 millones", "dos coma cinco millones de dolares"},
      {"\xE2\x82\xAC" "3 mil millones", "tres mil millones de euros"},
      {"5 $", nullptr}, {"5 millones \xE2\x82\xAC", nullptr}, {"$", nullptr}, {"\xE2\x82\xAC", nullptr},
      {"$.", nullptr}, {"1,5 millones $", nullptr}, {"$1 234,5 millones", nullptr}, {"$5x", nullptr},
      {"x", nullptr}, {"", nullptr},
  });
}

TEST(TnEsMeasure, Cases) {
  // A written fraction forces the plural, so "1,5 km" ends in "kilometros" where "1 km" has the
  // singular. The shortening also works after a sign: "menos uno" becomes "menos un" before
  // "grado". Symbols are case-sensitive ("5 Km" declines), and a lone "m" needs a space before it,
  // though "5mm" does not. Swapping the roles of dot and comma in 1.234,5 gives the same words.
  check(tn_es_measure, {
      {"5 km", "cinco kilometros"}, {"1 km", "un kilometro"}, {"21 km", "veintiun kilometros"}, {"1 h", "un hora"},
      {"1 t", "un tonelada"}, {"1,5 km", "uno coma cinco kilometros"}, {"1.5 km", "uno coma cinco kilometros"},
      {"0,5 kg", "cero coma cinco kilogramos"}, {"-1,5 km", "menos uno coma cinco kilometros"},
      {"-3 \xC2\xB0" "C", "menos tres grados celsius"}, {"-1 \xC2\xB0" "C", "menos un grado celsius"},
      {"25\xC2\xB0" "C", "veinticinco grados celsius"}, {"50%", "cincuenta por ciento"}, {"1 %", "un por ciento"},
      {"100 km/h", "cien kilometros por hora"}, {"60 mph", "sesenta millas por hora"}, {"3hr", "tres horas"},
      {"10 min", "diez minutos"}, {"2,5 GB", "dos coma cinco gigabytes"},
      {"1 234 m", "mil doscientos treinta y cuatro metros"},
      {"1 234,5 m", "mil doscientos treinta y cuatro coma cinco metros"},
      {"5 m", "cinco metros"}, {"5mm", "cinco milimetros"},
      // More than one separator: grouped digits, the last one decimal
      // unless it repeats the one before.
      {"1.000.000 m", "un millon metros"},
      {"1,234.5 km", "mil doscientos treinta y cuatro coma cinco kilometros"},
      {"1.234,5 km", "mil doscientos treinta y cuatro coma cinco kilometros"},
      {"5m", nullptr}, {"km", nullptr}, {"%", nullptr}, {"5 Km", nullptr}, {"", nullptr},
  });
}

TEST(TnEsDate, Cases) {
  // Numeric dates are day first: "1-5-2024" is the first of May, and "12/25/2024" declines because
  // 25 is no month. English month names are read month first. The day is checked against 31 and
  // not against the month's length, so 31/02 is read and 32 declines. After "de" a two-digit year
  // declines, but "july 4, 76" takes one. A decade must end in 0 and not start with 0. Declining
  // 555-123-4567 leaves it to the telephone class.
  check(tn_es_date, {
      {"1990s", "los anos mil novecientos noventa"}, {"2000s", "los anos dos mil"},
      {"1995s", nullptr}, {"0990s", nullptr}, {"990s", nullptr}, {"1990's", nullptr},
      {"5 de mayo", "cinco de mayo"}, {"5 De Mayo De 2024", "cinco de mayo de dos mil veinticuatro"},
      {"1 de enero de 2000.", "uno de enero de dos mil"},
      {"5 de mayo de 24", nullptr}, {"5 de mayo del 2024", nullptr}, {"32 de mayo", nullptr},
      {"5 de may", nullptr},
      {"January 5, 2024", "cinco de enero de dos mil veinticuatro"},
      {"March 3rd, 2021", "tres de marzo de dos mil veintiuno"}, {"may 1st 2020", "uno de mayo de dos mil veinte"},
      {"december 25", "veinticinco de diciembre"}, {"july 4, 76", "cuatro de julio de setenta y seis"},
      {"may 2024", nullptr}, {"may", nullptr}, {"may,", nullptr}, {"mayo 5", nullptr}, {"january5", nullptr},
      {"january 5,", nullptr},
      {"25/12/2024", "veinticinco de diciembre de dos mil veinticuatro"},
      {"1-5-2024", "uno de mayo de dos mil veinticuatro"}, {"5/5/5", "cinco de mayo de cinco"},
      {"31/02/2024", "treinta y uno de febrero de dos mil veinticuatro"},
      {"12/25/2024", nullptr}, {"2024-12-25", nullptr}, {"555-123-4567", nullptr}, {"1-2", nullptr},
      {"1/2", nullptr}, {"1/2/3/4", nullptr}, {"", nullptr},
  });
}

TEST(TnEsTime, Cases) {
  // Hour and minute are read as two numbers, so the zero in "7:05" is not spoken. "en punto",
  // "mediodia" and "medianoche" need minute 00; "12:15" falls back to "doce quince". Hours stop at
  // 23 and minutes at 59, and a seconds field declines.
  check(tn_es_time, {
      {"14:30", "catorce treinta"}, {"7:05", "siete cinco"}, {"9:00", "nueve en punto"}, {"12:00", "mediodia"},
      {"0:00", "medianoche"}, {"00:00", "medianoche"}, {"0:30", "cero treinta"}, {"12:15", "doce quince"},
      {"23:59", "veintitres cincuenta y nueve"}, {"14 : 30", "catorce treinta"}, {"12:01", "doce uno"},
      {"0:01", "cero uno"}, {"1:00", "uno en punto"},
      {"24:00", nullptr}, {"12:60", nullptr}, {"14:30:00", nullptr}, {"14:30h", nullptr}, {":30", nullptr},
      {"14:", nullptr}, {"", nullptr},
  });
}

TEST(TnEsElectronic, Cases) {
  // Characters are spelled one at a time. Those with no spoken form are dropped, such as "+", the
  // bytes of a non-ASCII letter or a second "@". The double space in "punto  punto" is the
  // expected output for two dots in a row, so it must not be tidied. The scheme matches in any
  // case and may stand alone, but a bare "example.com" declines.
  check(tn_es_electronic, {
      {"ab.c_1@x-y.z", "a b punto c guion bajo uno arroba x guion y punto z"},
      {"www.ab-c.d", "w w w punto a b guion c punto d"},
      {"https://a.b/c_1", "h t t p s dos puntos barra barra a punto b barra c guion bajo uno"},
      {"HTTP://A.B", "h t t p dos puntos barra barra a punto b"},
      {"http://", "h t t p dos puntos barra barra"},
      {"a@b@c.d", "a arroba b c punto d"}, {"a..b@c.d", "a punto  punto b arroba c punto d"},
      {"a+b@c.d", "a b arroba c punto d"}, {"\xC3\xB1u@c.d", "u arroba c punto d"},
      {"@b.c", nullptr}, {"a@", nullptr}, {"1.2.3.4", nullptr}, {"www.a.b.", nullptr}, {"a b@c.d", nullptr},
      {"example.com", nullptr}, {"", nullptr},
  });
}

TEST(TnEsTelephone, Cases) {
  // The separators written in the token decide the groups, and a comma marks each break in the
  // speech. "555 1234" with seven digits is read while "555 123" with six declines. Separators are
  // required too: "+34600000000" declines despite its length, as does a trailing dash.
  check(tn_es_telephone, {
      {"+34 912 345 678", "mas tres cuatro, nueve uno dos, tres cuatro cinco, seis siete ocho"},
      {"(555) 123-4567", "cinco cinco cinco, uno dos tres, cuatro cinco seis siete"},
      {"555-1234", "cinco cinco cinco, uno dos tres cuatro"}, {"1.000.000", "uno, cero cero cero, cero cero cero"},
      {"555 1234", "cinco cinco cinco, uno dos tres cuatro"},
      {"+ 34 600 000 000", "mas tres cuatro, seis cero cero, cero cero cero, cero cero cero"},
      {"+34600000000", nullptr}, {"555 123", nullptr}, {"555-1234x", nullptr}, {"555,1234", nullptr},
      {"555-123-", nullptr}, {"", nullptr},
  });
}

TEST(TnEsWhitelist, Cases) {
  // Matching is by exact case. That keeps the ordinary word "no" from being spoken as "numero",
  // which "No" is.
  check(tn_es_whitelist, {
      {"Dr.", "doctor"}, {"Dr", "doctor"}, {"Sr.", "senor"}, {"Srta", "senorita"}, {"p.ej.", "por ejemplo"},
      {"S.A.", "sociedad anonima"}, {"No", "numero"}, {"Cia.", "compania"}, {"etc.", "etcetera"},
      {"no", nullptr}, {"sr.", nullptr}, {"DR.", nullptr}, {"", nullptr},
  });
}

TEST(TnEsHelpers, MoneyWordsAndUnitSuffix) {
  const EsCurrency& pound = es_currency("\xC2\xA3");
  // With both parts zero the main unit is still spoken, so an amount never turns into empty text.
  EXPECT_EQ(es_money_words(0, 0, pound), "cero libras");
  EXPECT_EQ(es_money_words(0, 1, pound), "un penique");
  // Whole part and cents are shortened separately, each next to its own noun.
  EXPECT_EQ(es_money_words(21, 21, es_currency("$")), "veintiun dolares con veintiun centavos");
  // The space groups digits and the comma is the decimal mark: 1234 and "5", padded to 50 cents.
  // The comparison with an optional also fails if the amount is declined.
  EXPECT_EQ(es_read_money_amount("1 234,5", es_currency("$")), "mil doscientos treinta y cuatro dolares con cincuenta centavos");
  // A bad character in the fraction rejects the whole amount; the 5 before it is not spoken on its
  // own.
  EXPECT_EQ(es_read_money_amount("5,x", es_currency("$")), std::nullopt);
  // Together with the next two lines: a bare "m" must be set off by a space, while "%" may touch
  // the number.
  EXPECT_TRUE(es_unit_suffix_matches("5 m", "m"));
  EXPECT_FALSE(es_unit_suffix_matches("5m", "m"));
  EXPECT_TRUE(es_unit_suffix_matches("20%", "%"));
}

}  // namespace
}  // namespace textnorm::tn::es
