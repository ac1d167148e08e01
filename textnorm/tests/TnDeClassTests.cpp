// The German written-to-spoken classes, one case table per class.

#include "textnorm/src/tn/de/mod.h"
#include "textnorm/src/tn/de/tables.h"
#include "textnorm/src/tn/ascii_fold.h"
#include "textnorm/src/tn/digit_tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace textnorm::tn::de {
namespace {

using grammar = std::optional<std::string> (*)(std::string_view);

// Calls each German class directly with one token at a time and checks the exact words, or that
// the class declines with an empty optional. The number-word builders are tested first, since a
// wrong word there can show up again in the class tables. No chain is involved: a token declined
// by one class may still be read by another. Spoken words use ASCII spellings such as zwoelf and
// dreissig.
struct cls_case {
  const char* token;
  const char* spoken;  // nullptr: the class declines
};

// A token declined against expectation stops the table through ASSERT_TRUE, because reading an
// empty optional is undefined; the rows after it are then not run. The other checks go on after a
// failure.
void check(grammar g, const std::vector<cls_case>& cases) {
  for (const auto& c : cases) {
    const auto r = g(c.token);
    if (c.spoken == nullptr) {
      EXPECT_FALSE(r.has_value()) << "'" << c.token << "' gave '" << r.value_or("") << "'";
    } else {
      ASSERT_TRUE(r.has_value()) << "'" << c.token << "' declined";
      EXPECT_EQ(*r, c.spoken) << "'" << c.token << "'";
    }
  }
}

TEST(TnDeNumberWords, BuildersSayEveryMagnitude) {
  // A remainder below 100 is joined to the thousands, 1099 as eintausendneunundneunzig, while from
  // 100 on a space stands between, 1100 as eintausend einhundert. From a million up the scale is a
  // word of its own: eine million, zwei millionen. The lowest value has a row because it cannot be
  // negated within int64.
  const std::vector<std::pair<std::int64_t, const char*>> cases = {
      {0, "null"},
      {1, "eins"},
      {12, "zwoelf"},
      {16, "sechzehn"},
      {17, "siebzehn"},
      {30, "dreissig"},
      {100, "einhundert"},
      {101, "einhunderteins"},
      {111, "einhundertelf"},
      {1000, "eintausend"},
      {1001, "eintausendeins"},
      {1099, "eintausendneunundneunzig"},
      {1100, "eintausend einhundert"},
      {1234, "eintausend zweihundertvierunddreissig"},
      {2021, "zweitausendeinundzwanzig"},
      {12345, "zwoelftausend dreihundertfuenfundvierzig"},
      {21000, "einundzwanzigtausend"},
      {101000, "einhunderteinstausend"},
      {1000000, "eine million"},
      {1000001, "eine million eins"},
      {2000000, "zwei millionen"},
      {1234567, "eine million zweihundertvierunddreissigtausend fuenfhundertsiebenundsechzig"},
      {2500000000, "zwei milliarden fuenfhundert millionen"},
      {1000000000000000000, "eine trillion"},
      {-5, "minus fuenf"},
      {std::numeric_limits<std::int64_t>::max(),
       "neun trillionen zweihundertdreiundzwanzig billiarden dreihundertzweiundsiebzig billionen sechsunddreissig "
       "milliarden achthundertvierundfuenfzig millionen siebenhundertfuenfundsiebzigtausend achthundertsieben"},
      {std::numeric_limits<std::int64_t>::min(),
       "minus neun trillionen zweihundertdreiundzwanzig billiarden dreihundertzweiundsiebzig billionen "
       "sechsunddreissig milliarden achthundertvierundfuenfzig millionen siebenhundertfuenfundsiebzigtausend "
       "achthundertacht"},
  };
  for (const auto& [n, words] : cases) EXPECT_EQ(de_number_to_words(n), words) << n;
  // Zero gives no text here, though de_number_to_words(0) says null, so a caller that has to speak
  // zero must handle it itself.
  EXPECT_EQ(de_hundreds_to_words(0), "");
  EXPECT_EQ(de_below_hundred_to_words(99), "neunundneunzig");
  // The ending is ter below 20 and ster from 20 on, with erster, dritter and achter as special
  // forms; the rows go up to 31, the last day of a month.
  for (const auto& [n, words] : std::vector<std::pair<std::uint32_t, const char*>>{
           {1, "erster"}, {3, "dritter"}, {8, "achter"}, {9, "neunter"}, {12, "zwoelfter"}, {19, "neunzehnter"},
           {20, "zwanzigster"}, {21, "einundzwanzigster"}, {31, "einunddreissigster"}}) {
    EXPECT_EQ(de_date_ordinal_to_words(n), words) << n;
  }
}

// Both tables are indexed by the digit, so reordering or respelling one of them alone fails here.
TEST(TnDeNumberWords, TheTableFoldsToTheDigitWords) {
  // The digit words of the shared table are the first ten number words,
  // folded: one table behind both paths.
  for (std::size_t d = 0; d < 10; ++d) EXPECT_EQ(fold_to_ascii(tables::small[d]), ::textnorm::tn::tables::de_digits[d]);
}

// A period between digits is dropped whatever the group size, so 1.5 is 15, but spaces must
// separate groups of three: 12 34 is declined. The sign is spoken apart from the value, which
// gives minus null for -0, and the digits alone must fit a positive int64, so even
// -9223372036854775808 is declined.
TEST(TnDeCardinal, Cases) {
  check(tn_de_cardinal, {
      {"-5", "minus fuenf"}, {"-0", "minus null"}, {"100.000", "einhunderttausend"},
      {"100 000", "einhunderttausend"}, {"1\xC2\xA0" "000", "eintausend"}, {"1.5", "fuenfzehn"},
      {"007", "sieben"}, {"  12  ", "zwoelf"},
      {"9223372036854775807",
       "neun trillionen zweihundertdreiundzwanzig billiarden dreihundertzweiundsiebzig billionen sechsunddreissig "
       "milliarden achthundertvierundfuenfzig millionen siebenhundertfuenfundsiebzigtausend achthundertsieben"},
      {"9223372036854775808", nullptr}, {"-9223372036854775808", nullptr}, {"1..5", nullptr}, {"1.", nullptr},
      {"- 5", nullptr}, {"+5", nullptr}, {"1,5x", nullptr}, {"12 34", nullptr}, {"1,5", nullptr},
      {"1\xE2\x80\xAF" "000", nullptr}, {"-", nullptr}, {"", nullptr}, {"   ", nullptr},
  });
}

// The period must follow the digits directly and the value must lie in 1 to 4294967295. The ending
// goes onto the end of the cardinal: neunzehnte for 19, zwanzigste for 20. Leading zeros do not
// matter, as 03. shows.
TEST(TnDeOrdinal, Cases) {
  check(tn_de_ordinal, {
      {"1.", "erste"}, {"7.", "siebte"}, {"8.", "achte"}, {"9.", "neunte"}, {"11.", "elfte"}, {"19.", "neunzehnte"},
      {"20.", "zwanzigste"}, {"21.", "einundzwanzigste"}, {"03.", "dritte"}, {"100.", "einhundertste"},
      {"101.", "einhunderteinsste"}, {"1000.", "eintausendste"}, {"1000000.", "eine millionste"},
      {"4294967295.", "vier milliarden zweihundertvierundneunzig millionen neunhundertsiebenundsechzigtausend "
                      "zweihundertfuenfundneunzigste"},
      {"0.", nullptr}, {"4294967296.", nullptr}, {"1.2.", nullptr}, {"x.", nullptr}, {"1", nullptr},
      {".", nullptr}, {"-1.", nullptr}, {"1 .", nullptr},
  });
}

// The whole part is read as a number and the digits after the comma one by one, so the zero in
// 1,50 is heard. A missing whole part counts as null. Group periods are refused, and a scale word
// must be in lower case but may touch the number.
TEST(TnDeDecimal, Cases) {
  check(tn_de_decimal, {
      {"1,5", "eins komma fuenf"}, {"1,50", "eins komma fuenf null"}, {"3,14", "drei komma eins vier"},
      {"-0,5", "minus null komma fuenf"}, {",5", "null komma fuenf"}, {"1,5 millionen", "eins komma fuenf millionen"},
      {"1,5millionen", "eins komma fuenf millionen"}, {"2,25 tausend", "zwei komma zwei fuenf tausend"},
      {"1.234,5", nullptr}, {"1,2,3", nullptr}, {"1,", nullptr}, {"1,5.", nullptr}, {"1,5 Millionen", nullptr},
      {"1.5", nullptr}, {"+1,5", nullptr}, {"millionen", nullptr}, {"", nullptr},
  });
}

// The fraction is brought to two digits: 1.5 gives 50 cent, and 5,999 is cut to 99, not rounded up
// to six euros. Zero whole units are left out when there are cents, yet 0,00 still says null euro.
// Before a scale word nothing becomes cents: $1,5 milliarden reads its decimals digit by digit and
// puts the currency last.
TEST(TnDeMoney, Cases) {
  check(tn_de_money, {
      {"5 \xE2\x82\xAC", "fuenf euro"}, {"5\xE2\x82\xAC", "fuenf euro"}, {"5 EUR", "fuenf euro"},
      {"\xE2\x82\xAC" "5", "fuenf euro"}, {"\xE2\x82\xAC 5", "fuenf euro"}, {"1 \xE2\x82\xAC", "ein euro"},
      {"0 \xE2\x82\xAC", "null euro"}, {"0,00 \xE2\x82\xAC", "null euro"}, {"0,50 \xE2\x82\xAC", "fuenfzig cent"},
      {",5 \xE2\x82\xAC", "fuenfzig cent"}, {"1,01 \xE2\x82\xAC", "ein euro und eins cent"},
      {"1.234,56 \xE2\x82\xAC", "eintausend zweihundertvierunddreissig euro und sechsundfuenfzig cent"},
      // German writes "." only to group: before exactly three digits it groups.
      {"1.234 \xE2\x82\xAC", "eintausend zweihundertvierunddreissig euro"},
      {"1.234.567 \xE2\x82\xAC",
       "eine million zweihundertvierunddreissigtausend fuenfhundertsiebenundsechzig euro"},
      {"1.5 \xE2\x82\xAC", "ein euro und fuenfzig cent"}, {"1.23 \xE2\x82\xAC", "ein euro und dreiundzwanzig cent"},
      {"5,999 \xE2\x82\xAC", "fuenf euro und neunundneunzig cent"},
      {"\xC2\xA3" "2,02", "zwei pfund und zwei pence"}, {"\xC2\xA3" "2,01", "zwei pfund und eins penny"},
      {"\xC2\xA5" "100", "einhundert yen"}, {"$5", "fuenf dollar"}, {"$1,01", "ein dollar und eins cent"},
      {"$5.", "fuenf dollar"}, {"$1 000", "eintausend dollar"},
      {"$1,5 milliarden", "eins komma fuenf milliarden dollar"}, {"\xE2\x82\xAC" "2 millionen", "zwei millionen euro"},
      {"$1 million", "eins million dollar"}, {"$1.000 millionen", "eintausend millionen dollar"},
      {"$5 Millionen", nullptr}, {"5 eur", nullptr}, {"5 $", nullptr}, {"$", nullptr}, {"\xE2\x82\xAC", nullptr},
      {"\xE2\x82\xAC" "abc", nullptr}, {"$5x", nullptr}, {"EUR 5", nullptr}, {"-5 \xE2\x82\xAC", nullptr},
  });
}

// One before a unit is ein, also after minus, but a decimal keeps eins, as in 1,0 t. Units are
// matched by exact case, and the one-letter m needs a space: 5m is declined while 5km is read. A
// lone period that does not group, as in 2.5 km, is read as komma.
TEST(TnDeMeasure, Cases) {
  check(tn_de_measure, {
      {"5 km", "fuenf kilometer"}, {"5km", "fuenf kilometer"}, {"5 m", "fuenf meter"}, {"5 min", "fuenf minuten"},
      {"10 mm", "zehn millimeter"}, {"100 km/h", "einhundert kilometer pro stunde"}, {"50%", "fuenfzig prozent"},
      {"50 %", "fuenfzig prozent"}, {"2,5 km", "zwei komma fuenf kilometer"}, {"1,0 t", "eins komma null tonnen"},
      {"1 km", "ein kilometer"}, {"1 t", "ein tonne"}, {"2 mi", "zwei meilen"},
      {"-3 \xC2\xB0" "C", "minus drei grad celsius"}, {"-1 \xC2\xB0" "C", "minus ein grad celsius"},
      {"0 m", "null meter"}, {"1 ft", "ein fuss"}, {"3 ft", "drei fuss"},
      // German writes "." only to group: before exactly three digits it groups.
      {"1.000 km", "eintausend kilometer"}, {"1.000.000 km", "eine million kilometer"},
      {"1.234,5 km", "eintausend zweihundertvierunddreissig komma fuenf kilometer"},
      {"2.5 km", "zwei komma fuenf kilometer"}, {"1 000 km", "eintausend kilometer"},
      {"- 5 km", "minus fuenf kilometer"}, {"5 GB", "fuenf gigabyte"},
      {"5m", nullptr}, {"km", nullptr}, {"5 Km", nullptr}, {"5 kmh", nullptr}, {"1.2.3 km", nullptr},
      {"abc km", nullptr}, {"", nullptr},
  });
}

// Numeric dates are day first, so 05.01.2024 is in January and 12/25/2024 is declined for its
// month 25. A named month must be a whole word, which keeps mayday 5 out. The day is checked
// against 31, not against the length of the month. A decade must end in zero: 1990s is read, 1995s
// is not.
TEST(TnDeDate, Cases) {
  check(tn_de_date, {
      {"1990s", "die eintausend neunhundertneunziger jahre"}, {"2000s", "die zweitausender jahre"},
      {"1995s", nullptr}, {"1990S", nullptr}, {"0990s", nullptr},
      {"1. mai", "erster mai"}, {"1. Mai", "erster mai"},
      {"3. Oktober 1990", "dritter oktober eintausend neunhundertneunzig"},
      {"24. Dezember 2024.", "vierundzwanzigster dezember zweitausendvierundzwanzig"},
      {"3. Maerz 2024", "dritter maerz zweitausendvierundzwanzig"},
      {"3. M\xC3\xA4rz 2024", nullptr}, {"3. Oktober 90", nullptr}, {"3. Oktober 1990 abends", nullptr},
      {"32. Mai", nullptr}, {"3 Mai", nullptr},
      {"01.05.2024", "erster mai zweitausendvierundzwanzig"}, {"05.01.2024", "fuenfter januar zweitausendvierundzwanzig"},
      {"5/1/2024", "fuenfter januar zweitausendvierundzwanzig"}, {"5-1-2024", "fuenfter januar zweitausendvierundzwanzig"},
      {"1.1.0", "erster januar null"}, {"1.2.3", "erster februar drei"},
      {"31.02.2024", "einunddreissigster februar zweitausendvierundzwanzig"},
      {"2024-01-05", nullptr}, {"12/25/2024", nullptr}, {"1.000.000", nullptr}, {"1/2", nullptr},
      {"december 24th, 2024!", "vierundzwanzigster dezember zweitausendvierundzwanzig"},
      {"june 31", "einunddreissigster juni"}, {"january 5, 2024", "fuenfter januar zweitausendvierundzwanzig"},
      {"January 5th 2024", "fuenfter januar zweitausendvierundzwanzig"},
      {"january 5th, 2024", "fuenfter januar zweitausendvierundzwanzig"}, {"may 1st", "erster mai"},
      {"mayday 5", nullptr}, {"may", nullptr}, {"may ,", nullptr}, {"january 5,", nullptr}, {"", nullptr},
  });
}

// Hours run to 23 and minutes to 59. Only a zero minute turns 0 and 12 into mitternacht and
// mittag, so 12:30 keeps its hour. Zero minutes are not spoken, as 1:00 shows.
TEST(TnDeTime, Cases) {
  check(tn_de_time, {
      {"14:30", "vierzehn uhr dreissig"}, {"14:30 Uhr", "vierzehn uhr dreissig"},
      {"14:30 UHR", "vierzehn uhr dreissig"}, {"00:00", "mitternacht"}, {"0:00", "mitternacht"},
      {"12:00 Uhr", "mittag"}, {"9:5", "neun uhr fuenf"}, {"7 Uhr", "sieben uhr"}, {"7 Uhr 15", "sieben uhr fuenfzehn"},
      {"0 Uhr", "mitternacht"}, {"12 Uhr", "mittag"}, {"1:00", "eins uhr"}, {"12:30", "zwoelf uhr dreissig"},
      {"13:05", "dreizehn uhr fuenf"}, {"14 : 30", "vierzehn uhr dreissig"},
      {"24:00", nullptr}, {"23:60", nullptr}, {"14:30:15", nullptr}, {"14:3o", nullptr}, {"14.30 Uhr", nullptr},
      {"14uhr", nullptr}, {"7 Uhr 15 Minuten", nullptr}, {"Uhr", nullptr}, {"", nullptr},
  });
}

// Lookup is exact and by case once outer spaces are trimmed: Dr. and Dr are both read, DR. and dr.
// are not.
TEST(TnDeWhitelist, Cases) {
  check(tn_de_whitelist, {
      {"Dr.", "doktor"}, {"Dr", "doktor"}, {"GmbH", "gesellschaft mit beschraenkter haftung"},
      {"usw.", "und so weiter"}, {"  z.B.  ", "zum beispiel"}, {"Str.", "strasse"}, {"d.h.", "das heisst"},
      {"Tel.", "telefon"}, {"DR.", nullptr}, {"dr.", nullptr}, {"Jr", nullptr}, {"Sr", nullptr}, {"", nullptr},
  });
}

TEST(TnDeElectronic, Cases) {
  check(tn_de_electronic, {
      {"www.abc.de", "w w w punkt a b c punkt d e"},
      {"https://www.abc.de", "h t t p s doppelpunkt schraegstrich schraegstrich w w w punkt a b c punkt d e"},
      {"HTTPS://WWW.ABC.DE", "h t t p s doppelpunkt schraegstrich schraegstrich w w w punkt a b c punkt d e"},
      {"http://a-b/c", "h t t p doppelpunkt schraegstrich schraegstrich a bindestrich b schraegstrich c"},
      {"http://", "h t t p doppelpunkt schraegstrich schraegstrich"},
      {"max_1@abc.de", "m a x unterstrich eins at a b c punkt d e"},
      {"a..b@c.de", "a punkt  punkt b at c punkt d e"}, {"www.m\xC3\xBCller.de", "w w w punkt m l l e r punkt d e"},
      {"a?b=1@x.de", "a b eins at x punkt d e"}, {"www.x.de/", "w w w punkt x punkt d e schraegstrich"},
      // A last piece of dropped letters leaves no space at the end.
      {"a@b.\xC3\xBC", "a at b punkt"},
      {"a b@c.de", nullptr}, {".abc@x.de", nullptr}, {"@x.de", nullptr}, {"www.abc.de.", nullptr},
      {"a@b@c.de", nullptr}, {"abc.de", nullptr}, {"ftp://x.de", nullptr}, {"max@", nullptr}, {"", nullptr},
  });
}

// Each digit is spoken and groups are separated by commas. One unbroken group is not enough, so
// 0301234567 is declined, and neither are six digits, as in 123-456. A leading plus is spoken; the
// one inside 12+34 vanishes without ending the group.
TEST(TnDeTelephone, Cases) {
  check(tn_de_telephone, {
      {"+49 30 1234567", "plus vier neun, drei null, eins zwei drei vier fuenf sechs sieben"},
      {"(030) 123-4567", "null drei null, eins zwei drei, vier fuenf sechs sieben"},
      {"1.234.567", "eins, zwei drei vier, fuenf sechs sieben"},
      {"12+34 567 89", "eins zwei drei vier, fuenf sechs sieben, acht neun"},
      {"+ 49 (30) 1234", "plus vier neun, drei null, eins zwei drei vier"},
      {"123-456", nullptr}, {"030/1234567", nullptr}, {"0301234567", nullptr}, {"123 4567-", nullptr},
      {"123\xC2\xA0" "4567", nullptr}, {"123,4567", nullptr}, {"", nullptr},
  });
  // Groups stay text, since a number would lose the leading zero of 030.
  EXPECT_EQ(de_phone_groups("(030) 123-4567"), (std::vector<std::string>{"030", "123", "4567"}));
}

TEST(TnDeHelpers, UnitSuffixAndMoneyWords) {
  EXPECT_TRUE(de_unit_suffix_matches("5 m", "m"));
  EXPECT_TRUE(de_unit_suffix_matches("5km", "km"));
  EXPECT_FALSE(de_unit_suffix_matches("5m", "m"));
  EXPECT_FALSE(de_unit_suffix_matches("5 km", "m"));
  // The suffix test says nothing about the amount, so a bare km matches here and tn_de_measure has
  // to decline it.
  EXPECT_TRUE(de_unit_suffix_matches("km", "km"));
  const DeCurrency& euro = de_currency("\xE2\x82\xAC");
  EXPECT_EQ(de_money_words(0, 0, euro), "null euro");
  EXPECT_EQ(de_money_words(2, 1, de_currency("\xC2\xA3")), "zwei pfund und eins penny");
  EXPECT_EQ(de_read_money_amount("", euro), std::nullopt);
  EXPECT_EQ(de_read_money_amount("1 234,5", euro), "eintausend zweihundertvierunddreissig euro und fuenfzig cent");
  EXPECT_EQ(de_read_money_amount("5,x", euro), std::nullopt);
}

}  // namespace
}  // namespace textnorm::tn::de
