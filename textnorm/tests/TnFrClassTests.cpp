// The French written-to-spoken classes, one case table per class.

#include "textnorm/src/tn/ascii_fold.h"
#include "textnorm/src/tn/digit_tables.h"
#include "textnorm/src/tn/fr/mod.h"
#include "textnorm/src/tn/fr/tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace textnorm::tn::fr {
namespace {

using grammar = std::optional<std::string> (*)(std::string_view);

// A row pairs a token with its expected speech. Null means the class must return no value, which
// is not the same as returning an empty string.
struct cls_case {
  const char* token;
  const char* spoken;  // nullptr: the class declines
};

// Applies one grammar to its rows. A wrong text lets the loop continue, but an unexpected decline
// ends the function through ASSERT_TRUE, so later rows go unchecked until that one is mended. The
// token is put in the message because the reported line is the same for all rows.
void check(grammar g, const std::vector<cls_case>& cases) {
  for (const auto& c : cases) {
    const auto r = g(c.token);
    if (c.spoken == nullptr) {
      EXPECT_FALSE(r.has_value()) << "'" << c.token << "' gave '" << r.value_or("") << "'";
    } else {
      // Guards the two uses of *r that follow a successful check; EXPECT_TRUE would carry on and
      // dereference an empty optional.
      ASSERT_TRUE(r.has_value()) << "'" << c.token << "' declined";
      EXPECT_EQ(*r, c.spoken) << "'" << c.token << "'";
    }
  }
}

TEST(TnFrNumberWords, BuildersSayEveryMagnitude) {
  // Digits are grouped by three, with a name for each group: the minimum splits into 9 | 223 | 372
  // | 036 | 854 | 775 | 808, read as trillions, billiards, billions, milliards, millions, mille
  // and the rest. Its magnitude is one above the int64_t maximum, so it can't be negated in that
  // type. Tens are irregular: 71 is 60 and 11 with "et", 91 is 80 and 11 without it, and 80 loses
  // its s in 81.
  const std::vector<std::pair<std::int64_t, const char*>> cases = {
      {0, "zero"},
      {1, "un"},
      {16, "seize"},
      {17, "dix-sept"},
      {21, "vingt et un"},
      {22, "vingt-deux"},
      {61, "soixante et un"},
      {70, "soixante-dix"},
      {71, "soixante et onze"},
      {77, "soixante-dix-sept"},
      {80, "quatre-vingts"},
      {81, "quatre-vingt-un"},
      {91, "quatre-vingt-onze"},
      {99, "quatre-vingt-dix-neuf"},
      {100, "cent"},
      {101, "cent un"},
      {180, "cent quatre-vingts"},
      {200, "deux cents"},
      {201, "deux cent un"},
      {1000, "mille"},
      {1001, "mille un"},
      {2000, "deux mille"},
      {1200, "mille deux cent"},
      {80000, "quatre-vingts mille"},
      {200000, "deux cent mille"},
      {1000000, "un million"},
      {2000000, "deux millions"},
      {300000000, "trois cent millions"},
      {2000000000, "deux milliards"},
      {1000000000000000000, "un trillion"},
      {1234567, "un million deux cent trente-quatre mille cinq cent soixante-sept"},
      {-5, "moins cinq"},
      {std::numeric_limits<std::int64_t>::min(),
       "moins neuf trillions deux cent vingt-trois billiards trois cent soixante-douze billions trente-six "
       "milliards huit cent cinquante-quatre millions sept cent soixante-quinze mille huit cent huit"},
  };
  for (const auto& [n, words] : cases) EXPECT_EQ(fr_number_to_words(n), words) << n;
  // A zero group yields no words even with the flag set; "zero" is said for the number as a whole.
  EXPECT_EQ(fr_words_below_thousand(0, true), "");
  // The flag decides whether a round hundred takes its s. The table above has both forms: "deux
  // cents" for 200, "deux cent mille" for 200000.
  EXPECT_EQ(fr_words_below_thousand(300, true), "trois cents");
  EXPECT_EQ(fr_words_below_thousand(300, false), "trois cent");
  // Year zero must give a word; the date "1/1/0" relies on it.
  EXPECT_EQ(fr_year_words(0), "zero");
  // Characters other than digits are skipped, so the parentheses leave no words or gaps.
  EXPECT_EQ(fr_spell_digits("0(1)"), "zero un");
  // The French units, folded to ASCII, must match the shared digit words, so the two tables have
  // to be changed together.
  for (std::size_t d = 0; d < 10; ++d) EXPECT_EQ(fold_to_ascii(tables::units[d]), ::textnorm::tn::tables::fr_digits[d]);
}

TEST(TnFrOrdinal, Cases) {
  // From 3 upwards the ordinal is built on the cardinal words plus "ieme", with stem changes:
  // "quatre" drops its e, "cinq" gains a u and "neuf" turns its f into v. In a compound just the
  // last word changes, as in "vingt-cinquieme". 1 has its own words by gender, and 2 is "second"
  // or "seconde" after "nd" or "nde" but "deuxieme" after "e". Suffixes must be lower-case ASCII:
  // "1ER" and the forms with an accented letter decline, as do zero and a sign.
  check(tn_fr_ordinal, {
      {"1er", "premier"}, {"1re", "premiere"}, {"1ere", "premiere"}, {"1e", "premier"}, {"2nd", "second"},
      {"2nde", "seconde"}, {"2e", "deuxieme"}, {"2eme", "deuxieme"}, {"3e", "troisieme"}, {"3ieme", "troisieme"},
      {"4e", "quatrieme"}, {"5e", "cinquieme"}, {"9e", "neuvieme"}, {"11e", "onzieme"}, {"19e", "dix-neuvieme"},
      {"21e", "vingt et unieme"}, {"25e", "vingt-cinquieme"}, {"80e", "quatre-vingtsieme"}, {"100e", "centieme"},
      {"200e", "deux centsieme"}, {"1000e", "millieme"},
      {"1ER", nullptr}, {"1\xC3\xA8re", nullptr}, {"2\xC3\xA8me", nullptr}, {"0e", nullptr}, {"e", nullptr},
      {"ieme", nullptr}, {"-1er", nullptr}, {"1", nullptr}, {"", nullptr},
  });
}

TEST(TnFrDecimal, Cases) {
  // One comma or dot is the decimal mark, so "1.000" is one and three zeros, and a token with a
  // second separator or a grouping space declines. Fraction digits are spoken one by one, which
  // keeps the zero in "2,05". "million" and "milliards" may follow a fraction; "billions" may not,
  // and "5 millions" declines for lack of a fraction.
  check(tn_fr_decimal, {
      {"3,14", "trois virgule un quatre"}, {"0.5", "zero virgule cinq"}, {",5", "zero virgule cinq"},
      {"-2,05", "moins deux virgule zero cinq"}, {"1,5 million", "un virgule cinq million"},
      {"2,5 milliards", "deux virgule cinq milliards"}, {"1.000", "un virgule zero zero zero"},
      {"1,000.5", nullptr},
      {"1,5", "un virgule cinq"}, {"1 234,5", nullptr}, {"5,", nullptr}, {"5 millions", nullptr},
      {"2,5 billions", nullptr}, {"", nullptr},
  });
}

TEST(TnFrCardinal, Cases) {
  // The digits are range-checked without their sign, so -9223372036854775808 declines although
  // int64_t can hold it. "-0" keeps its "moins". The narrow no-break space (E2 80 AF) is not
  // accepted between digits.
  check(tn_fr_cardinal, {
      {"1 000", "mille"}, {"1,000,000", "un million"}, {"-0", "moins zero"}, {"1 234,5", "douze mille trois cent quarante-cinq"},
      {"80000", "quatre-vingts mille"}, {"12 34", nullptr}, {"+5", nullptr}, {"-9223372036854775808", nullptr},
      {"1\xE2\x80\xAF" "000", nullptr}, {"--5", nullptr}, {"", nullptr},
  });
}

TEST(TnFrMoney, Cases) {
  // Centimes use the first two fraction digits, padded on the right: "1,5" gives 50, while "1,001"
  // gives 00 and so no centimes. A zero whole part is dropped when centimes follow, but "$0" keeps
  // "zero dollars". The pound takes "une" for exactly 1. In "1.000,50" the comma differs from the
  // dot before it, so it is the decimal mark and the dot groups digits. A trailing sign works for
  // the euro, not for the dollar or after a magnitude word.
  check(tn_fr_money, {
      {"\xE2\x82\xAC" "5", "cinq euros"}, {"5 \xE2\x82\xAC", "cinq euros"},
      {"12,50 EUR", "douze euros et cinquante centimes"}, {"\xE2\x82\xAC" "1", "un euro"},
      {"\xC2\xA3" "1", "une livre"}, {"\xC2\xA3" "2,50", "deux livres et cinquante pence"},
      {"$0,01", "un cent"}, {"$0", "zero dollars"}, {"$1.5", "un dollar et cinquante cents"},
      {"\xE2\x82\xAC" "1.000,50", "mille euros et cinquante centimes"}, {"$1 000", "mille dollars"},
      {"\xC2\xA5" "100", "cent yens"}, {"$5.", "cinq dollars"}, {"\xC2\xA3" "21", "vingt et un livres"},
      {"\xC2\xA3" "1,01", "une livre et un penny"}, {"\xE2\x82\xAC" "1,001", "un euro"},
      {"\xE2\x82\xAC" "1,5", "un euro et cinquante centimes"}, {"$,50", "cinquante cents"},
      // More than one separator: grouped digits, the last one decimal
      // unless it repeats the one before.
      {"$1,000.50", "mille dollars et cinquante cents"}, {"\xE2\x82\xAC" "1.000.000", "un million euros"},
      {"$1.000", "un dollar"},
      {"$1,5 million", "un virgule cinq million de dollars"}, {"$2 millions", "deux millions de dollars"},
      {"\xE2\x82\xAC" "3 milliards", "trois milliards de euros"},
      {"5 millions \xE2\x82\xAC", nullptr}, {"-5 \xE2\x82\xAC", nullptr}, {"$-5", nullptr}, {"$", nullptr},
      {"5 $", nullptr}, {"", nullptr},
  });
}

TEST(TnFrMeasure, Cases) {
  // A written fraction makes the noun plural even when it is zero: "1,0 km" ends in "kilometres".
  // "5km/h" has to match the whole compound symbol, not stop at "km". The lone "m" needs a space,
  // unlike "mm" or "%". One dot is decimal in "1.000 km", but "1.000,5 km" has two marks, so the
  // dot groups digits and the value is 1000,5.
  check(tn_fr_measure, {
      {"5 km", "cinq kilometres"}, {"1 km", "un kilometre"}, {"5km/h", "cinq kilometres par heure"},
      {"2,5 kg", "deux virgule cinq kilogrammes"}, {"20 %", "vingt pour cent"}, {"20%", "vingt pour cent"},
      {"1 %", "un pour cent"}, {"1 h", "un heure"}, {"-5 \xC2\xB0" "C", "moins cinq degres celsius"},
      {"1 000 m", "mille metres"}, {"5 min", "cinq minutes"}, {"5 m", "cinq metres"}, {"5mm", "cinq millimetres"},
      {"1 s", "un seconde"}, {"1 t", "un tonne"}, {"1.000 km", "un virgule zero zero zero kilometres"},
      {"1,0 km", "un virgule zero kilometres"},
      // More than one separator: grouped digits, the last one decimal.
      {"1.000,5 km", "mille virgule cinq kilometres"}, {"1.000.000 m", "un million metres"},
      {"5m", nullptr}, {"km", nullptr}, {"", nullptr},
  });
}

TEST(TnFrDate, Cases) {
  // Day 1 is "premier" in all three layouts, while suffixes on other days are dropped: "2eme mai"
  // is "deux mai". Numeric dates are day first, so "1/13/2000" declines. The day is limited to 31
  // whatever the month. A two-digit year is accepted between slashes but not after a month name.
  // Month names are matched without accents.
  check(tn_fr_date, {
      {"1990s", "les annees mille neuf cent quatre-vingt-dix"}, {"2000s", "les annees deux mille"},
      {"1995s", nullptr}, {"0990s", nullptr},
      {"1er mai", "premier mai"}, {"14 juillet", "quatorze juillet"},
      {"14 juillet 1789", "quatorze juillet mille sept cent quatre-vingt-neuf"},
      {"14 juillet 1789.", "quatorze juillet mille sept cent quatre-vingt-neuf"},
      {"31 fevrier", "trente et un fevrier"}, {"1er Janvier 2024", "premier janvier deux mille vingt-quatre"},
      {"2eme mai", "deux mai"}, {"3e mai", "trois mai"},
      {"32 janvier", nullptr}, {"le 14 juillet", nullptr}, {"14 juillet 89", nullptr}, {"1re mai", nullptr},
      {"1 f\xC3\xA9vrier", nullptr},
      {"July 14, 1789", "quatorze juillet mille sept cent quatre-vingt-neuf"}, {"March 3rd", "trois mars"},
      {"may 1", "premier mai"}, {"January 5, 2024", "cinq janvier deux mille vingt-quatre"},
      {"January 5", "cinq janvier"}, {"January", nullptr}, {"January 5 24", nullptr},
      {"14/07/1789", "quatorze juillet mille sept cent quatre-vingt-neuf"}, {"1-1-2000", "premier janvier deux mille"},
      {"5/6/24", "cinq juin vingt-quatre"}, {"31/12/1999", "trente et un decembre mille neuf cent quatre-vingt-dix-neuf"},
      {"1/1/0", "premier janvier zero"},
      {"1/13/2000", nullptr}, {"12-25", nullptr}, {"2024-01-15", nullptr}, {"1/2/3/4", nullptr}, {"", nullptr},
  });
}

TEST(TnFrTime, Cases) {
  // Hours 0 and 12 become "minuit" and "midi" even when minutes follow, so "12h45" is "midi
  // quarante-cinq". With "h" the minutes may be missing; with a colon they may not. Zero minutes
  // are left unsaid and a single minute digit is accepted. A space is allowed after the "h" but
  // not before it.
  check(tn_fr_time, {
      {"14h30", "quatorze heures trente"}, {"14H30", "quatorze heures trente"}, {"14h 30", "quatorze heures trente"},
      {"8:05", "huit heures cinq"}, {"0h15", "minuit quinze"}, {"12:00", "midi"}, {"12h45", "midi quarante-cinq"},
      {"23h59", "vingt-trois heures cinquante-neuf"}, {"0h", "minuit"}, {"12h", "midi"}, {"7h", "sept heures"},
      {"1h", "un heures"}, {"14h5", "quatorze heures cinq"}, {"8:5", "huit heures cinq"},
      {"14 h 30", nullptr}, {"24h", nullptr}, {"h30", nullptr}, {"08:60", nullptr}, {"14:30:00", nullptr},
      {"14:", nullptr}, {"", nullptr},
  });
}

TEST(TnFrElectronic, Cases) {
  // Letters and digits are spoken one by one and signs by name. The bytes of an accented letter
  // are dropped, so "caf\xC3\xA9" ends at "f". Two dots in a row leave an empty piece between
  // them, hence the double space in the expected text. A trailing slash is spoken, but a trailing
  // dot declines.
  check(tn_fr_electronic, {
      {"x1.y_z@p-q.r", "x un point y tiret bas z arobase p tiret q point r"},
      {"www.ab-c.d", "w w w point a b tiret c point d"},
      {"https://a.b/c_1", "h t t p s deux-points barre oblique barre oblique a point b barre oblique c tiret bas un"},
      {"HTTPS://A.B/C_1", "h t t p s deux-points barre oblique barre oblique a point b barre oblique c tiret bas un"},
      {"http://", "h t t p deux-points barre oblique barre oblique"}, {"www.a.fr/", "w w w point a point f r barre oblique"},
      {"a..b@c.d", "a point  point b arobase c point d"}, {"www.caf\xC3\xA9.fr", "w w w point c a f point f r"},
      {"www.a.fr.", nullptr}, {"@a.fr", nullptr}, {"a@", nullptr}, {"a.b.c", nullptr}, {"a b@c.fr", nullptr},
      {"", nullptr},
  });
}

TEST(TnFrTelephone, Cases) {
  // The groups come from the separators as written, whatever their size: "123456 7" gives six
  // digits, then one. A leading plus is spoken; one inside a group is dropped, so "12+34" reads as
  // 1 2 3 4. Seven digits with no separator decline, as do six with one, and a comma does not
  // count as a separator.
  check(tn_fr_telephone, {
      {"+33 1 23 45 67 89", "plus trois trois, un, deux trois, quatre cinq, six sept, huit neuf"},
      {"01 23 45 67 89", "zero un, deux trois, quatre cinq, six sept, huit neuf"},
      {"(555) 123-4567", "cinq cinq cinq, un deux trois, quatre cinq six sept"},
      {"06.12.34.56.78", "zero six, un deux, trois quatre, cinq six, sept huit"},
      {"123 4567", "un deux trois, quatre cinq six sept"}, {"123456 7", "un deux trois quatre cinq six, sept"},
      {"1 000 000", "un, zero zero zero, zero zero zero"},
      {"12+34 567 89", "un deux trois quatre, cinq six sept, huit neuf"},
      {"1234567", nullptr}, {"1,234,567", nullptr}, {"123 456", nullptr}, {"", nullptr},
  });
}

TEST(TnFrWhitelist, Cases) {
  // Spellings are compared exactly, so "No" and "no" both read while "NO" declines. The written
  // form may hold an accented letter although the spoken form is ASCII.
  check(tn_fr_whitelist, {
      {"M", "monsieur"}, {"M.", "monsieur"}, {"No", "numero"}, {"no", "numero"}, {"c.-\xC3\xA0-d.", "c'est-a-dire"},
      {"Ste", "societe"}, {"Mme", "madame"}, {"NO", nullptr}, {"mme", nullptr}, {"DR.", nullptr}, {"", nullptr},
  });
}

TEST(TnFrHelpers, MoneyWordsAndUnitSuffix) {
  EXPECT_EQ(fr_money_words(0, 0, fr_currency("\xE2\x82\xAC")), "zero euros");
  // Each part chooses its own number: 21 takes the plural "livres" and 1 the singular "penny".
  EXPECT_EQ(fr_money_words(21, 1, fr_currency("\xC2\xA3")), "vingt et un livres et un penny");
  // Unreadable text after the comma declines the whole amount instead of falling back to 5.
  EXPECT_EQ(fr_read_money_amount("5,x", fr_currency("$")), std::nullopt);
  EXPECT_EQ(fr_clock_words(1, 0), "un heures");
  EXPECT_TRUE(fr_unit_suffix_matches("20%", "%"));
  // The missing space is what fails here; the class table reads "5 m" with the same symbol.
  EXPECT_FALSE(fr_unit_suffix_matches("5m", "m"));
  EXPECT_TRUE(fr_unit_suffix_matches("5 kg", "kg"));
}

}  // namespace
}  // namespace textnorm::tn::fr
