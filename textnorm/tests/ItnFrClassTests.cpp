// The French spoken-to-written grammars, one case table per grammar.

#include "textnorm/src/itn/fr/mod.h"
#include "textnorm/src/itn/text_ops.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace textnorm::itn::fr {
namespace {

using grammar = std::function<std::optional<std::string>(std::string_view)>;

// Each test hands check() a grammar and a table of spoken inputs, and a row holds either the exact
// written text or nullptr for a decline. The declines matter as much as the results, because they
// mark where one grammar leaves an input to another or to no one. The number reader returns
// integers, so number_text turns them into text to fit the same tables. Limits that a table can't
// show, such as overflow, are asserted separately.
struct itn_case {
  const char* spoken;
  const char* written;  // nullptr: the grammar declines
};

void check(const grammar& g, const std::vector<itn_case>& cases) {
  for (const auto& c : cases) {
    const auto r = g(c.spoken);
    if (c.written == nullptr) {
      EXPECT_FALSE(r.has_value()) << "'" << c.spoken << "' gave '" << r.value_or("") << "'";
    } else {
      // ASSERT leaves check() at once, so an empty result is not dereferenced below. The remaining
      // rows of that table are skipped, but the calling test goes on with its next statement.
      ASSERT_TRUE(r.has_value()) << "'" << c.spoken << "' declined";
      EXPECT_EQ(*r, c.written) << "'" << c.spoken << "'";
    }
  }
}

// Passes a decline through as nullopt, so nullptr rows keep their meaning for the number reader.
std::optional<std::string> number_text(std::optional<int128_t> v) {
  if (!v) return std::nullopt;
  return int128_to_decimal(*v);
}

TEST(ItnFrNumberWords, ValueTables) {
  EXPECT_EQ(fr_scale_word_value("cents"), uint128_t{100});
  EXPECT_EQ(fr_scale_word_value("billiards"), uint128_t{1000000000000000});
  EXPECT_EQ(fr_unit_word_value("une"), 1u);
  EXPECT_EQ(fr_unit_word_value("seize"), 16u);
  EXPECT_EQ(fr_tens_word_value("octante"), 80u);
  // None of these is a key in any of the three tables: "vingt" is not listed among the tens,
  // hyphenated compounds are not looked up whole, and the capital in "Cent" is not folded here.
  for (const char* w : {"vingt", "dix-sept", "zéro", "milles", "Cent"}) {
    EXPECT_FALSE(fr_scale_word_value(w).has_value()) << w;
    EXPECT_FALSE(fr_unit_word_value(w).has_value()) << w;
    EXPECT_FALSE(fr_tens_word_value(w).has_value()) << w;
  }
}

TEST(ItnFrCardinal, Reader) {
  // The reader is looser than the cardinal grammar and adds or multiplies what it meets: "deux
  // trois" is 2 + 3 = 5, "cent cent" is 100 * 100 = 10000, and "vingt quatre vingt" is 20 + 4 * 20
  // = 100.
  check([](std::string_view s) { return number_text(fr_words_to_number(s)); }, {
      {"vingt-et-un", "21"}, {"vingt et un", "21"}, {"cent cent", "10000"}, {"deux trois", "5"},
      {"un mille", "1000"}, {"vingt quatre vingt", "100"}, {"quatre-vingt-dix-sept", "97"},
      {"soixante et onze", "71"}, {"deux cent quatre-vingts", "280"}, {"mille neuf cent quatre-vingt-quatre", "1984"},
      {"trois millions deux cent mille", "3200000"}, {"un million", "1000000"}, {"zero", nullptr},
      {"trois vingts", "60"}, {"", nullptr}, {"et", nullptr},
  });
  // Twenty "cent" in a row leave 128 bits: none, not a wrapped value.
  std::string hundreds = "neuf";
  // Each " cent" multiplies by 100, so the full string stands for 9 * 10^40, while 2^128 is about
  // 3.4 * 10^38.
  for (int i = 0; i < 20; ++i) hundreds += " cent";
  EXPECT_FALSE(fr_words_to_number(hundreds).has_value());
  EXPECT_FALSE(itn_fr_cardinal(hundreds).has_value());
  // Cutting 10 times the 5 bytes of " cent" leaves 9 * 10^20. That fits 128 bits but not 64, so
  // the narrower reader has to decline on its own range.
  EXPECT_FALSE(fr_words_to_number64(hundreds.substr(0, hundreds.size() - 5 * 10)).has_value());
  EXPECT_EQ(fr_words_to_number64("neuf cent"), 900);
}

// Small numbers stay words, so "cinq" declines while "dix" is written, yet a sign makes "moins
// cinq" into "-5". Tens and units need a hyphen or "et": "vingt deux" declines with or without
// "moins".
TEST(ItnFrCardinal, Cases) {
  // Small numbers stay words, so "cinq" declines, yet "moins cinq" is written "-5".
  check(itn_fr_cardinal, {
      {"vingt-et-un", "21"}, {"vingt et un", "21"}, {"quatre-vingts", "80"}, {"quatre-vingt-dix", "90"},
      {"soixante-dix-sept", "77"}, {"septante-sept", "77"}, {"nonante", "90"}, {"dix", "10"}, {"cinq", nullptr},
      {"zero", "zero"}, {"zéro", nullptr}, {"deux mille vingt", "2020"}, {"vingt deux", nullptr},
      {"moins cinq", "-5"}, {"moins vingt-deux", "-22"}, {"moins vingt deux", nullptr},
      {"moins deux cents", "-200"}, {"Mille", "1000"}, {"un million deux cent mille", "1200000"},
      {"cent mille", "100000"}, {"trois millions", "3000000"}, {"deux milliards", "2000000000"},
      {"un billion", "1000000000000"}, {"", nullptr}, {"et", nullptr},
  });
}

// The suffix follows gender and number, as in "1ʳᵉˢ" for "premières". A following "siècle"
// switches the number to Roman numerals, so 21 becomes "XXIᵉ siècle".
TEST(ItnFrOrdinal, Cases) {
  check(itn_fr_ordinal, {
      {"premier", "1ᵉʳ"}, {"premières", "1ʳᵉˢ"}, {"seconde", "2ᵈᵉ"}, {"secondes", "2ᵈᵉˢ"}, {"second", "2ᵈ"},
      {"deuxième", "2ᵉ"}, {"quatrième", "4ᵉ"}, {"neuvième", "9ᵉ"}, {"vingt et unième", "21ᵉ"},
      {"vingt-et-unième", "21ᵉ"}, {"quatre-vingt-dixième", "90ᵉ"}, {"cinquante-deuxième", "52ᵉ"},
      {"millième", "1000ᵉ"}, {"deux millionièmes", "2000000ᵉˢ"}, {"vingt et unième siècle", "XXIᵉ siècle"},
      {"dix-neuvième siècle", "XIXᵉ siècle"}, {"premier siècle", nullptr}, {"cent premiers", "100ᵉʳˢ"},
      {"ième", nullptr}, {"une", nullptr}, {"Première", "1ʳᵉ"}, {"onzième", "11ᵉ"},
      // Roman numerals are written up to 3999 only.
      {"millionième siècle", nullptr},
  });
}

// Digits are grouped in threes on both sides of the comma, as in "1 200,5" and "3,141 59". A final
// scale word is kept as spoken, capitals included, and only the count before it becomes digits.
TEST(ItnFrDecimal, Cases) {
  check(itn_fr_decimal, {
      {"trois virgule quatorze", "3,14"}, {"zéro virgule cinq", "0,5"}, {"mille deux cent virgule cinq", "1 200,5"},
      {"trois virgule un quatre un cinq neuf", "3,141 59"}, {"moins deux virgule cinq", "-2,5"},
      {"virgule cinq", ",5"}, {"moins virgule cinq", "-,5"}, {"deux millions", "2 millions"},
      {"Deux Millions", "2 Millions"}, {"deux virgule cinq milliards", "2,5 milliards"}, {"millions", nullptr},
      {"vingt mille", "20 mille"}, {"trois virgule", nullptr},
      // A count holding a scale as large as the last is the cardinal's.
      {"deux millions trois cent mille", nullptr}, {"un milliard deux millions", nullptr},
  });
  // Confirms that the input declined above is picked up by the cardinal grammar, written without
  // grouping.
  EXPECT_EQ(itn_fr_cardinal("deux millions trois cent mille"), "2300000");
}

// The denominator must agree with the numerator: "trois quarts" is read, "trois quart" is not.
// "demi" may stand alone, "tiers" may not.
TEST(ItnFrFraction, Cases) {
  check(itn_fr_fraction, {
      {"trois quarts", "3/4"}, {"un quart", "1/4"}, {"trois quart", nullptr}, {"demi", "1/2"}, {"un tiers", "1/3"},
      {"deux et demi", "2 1/2"}, {"un et trois quarts", "1 3/4"}, {"tiers", nullptr}, {"deux cinquièmes", "2/5"},
      {"deux cinquième", nullptr}, {"trois dix-septièmes", "3/17"}, {"", nullptr},
  });
}

// A number after the currency counts hundredths and fills two places, so "cinq centimes" gives
// "2,05", while a spoken decimal keeps its digits and "deux virgule cinq euros" stays "2,5 €".
// Hundredths on their own decline at "cent centimes".
TEST(ItnFrMoney, Cases) {
  check(itn_fr_money, {
      {"deux euros", "2 €"}, {"un euro", "1 €"}, {"deux euros cinquante", "2,50 €"},
      {"deux euros et cinq centimes", "2,05 €"}, {"deux euros et cinquante", "2,50 €"},
      {"mille deux cents euros", "1 200 €"}, {"deux virgule cinq euros", "2,5 €"}, {"zéro euro", "0 €"},
      {"cinquante centimes", "0,50 €"}, {"cent centimes", nullptr}, {"vingt-cinq centimes", "0,25 €"},
      {"cinq dollars", "5 $"}, {"dix livres", "10 £"}, {"cent yens", "100 ¥"}, {"trois francs suisses", "3 CHF"},
      {"trois millions d'euros", "3 millions d'euros"}, {"trois-millions d’euros", "3 millions d’euros"},
      {"cinq pence", "0,05 £"}, {"cinq", nullptr},
  });
}

TEST(ItnFrMeasure, Cases) {
  check(itn_fr_measure, {
      {"cinq kilomètres", "5 km"}, {"deux virgule cinq kilogrammes", "2,5 kg"}, {"cinquante pour cent", "50 %"},
      {"cinq micromètres", "5 µm"}, {"cent kilomètres par heure", "100 km/h"}, {"dix mètres par seconde", "10 m/s"},
      {"moins dix degrés celsius", "-10 °C"}, {"moins cinq kilomètres par heure", nullptr}, {"mètres", nullptr},
      {"cinq", nullptr}, {"trois mètres carrés", "3 m²"}, {"cinq par heure", "5 /h"},
      {"mille mètres", "1 000 m"},
  });
}

// "du soir" adds 12 to nine but leaves twelve alone. "moins" borrows from the hour, so "trois
// heures moins dix" is 2 h 50, and zero has no hour to borrow from and declines. Minutes are
// padded to two digits and decline at sixty.
TEST(ItnFrTime, Cases) {
  check(itn_fr_time, {
      {"trois heures", "3 h"}, {"une heure", "1 h"}, {"neuf heures du soir", "21 h"},
      {"trois heures de l'après-midi", "15 h"}, {"neuf heures du matin", "9 h"}, {"douze heures du soir", "12 h"},
      {"vingt-trois heures", "23 h"}, {"vingt-cinq heures", nullptr}, {"trois heures trente", "3 h 30"},
      {"trois heures cinq", "3 h 05"}, {"trois heures soixante", nullptr}, {"trois heures et demie", "3 h 30"},
      {"trois heures et demie du soir", "15 h 30"}, {"trois heures et trois quarts", "3 h 45"},
      {"trois heures moins le quart", "2 h 45"}, {"trois heures moins dix", "2 h 50"},
      {"vingt-quatre heures moins le quart", "23 h 45"}, {"une heures moins le quart", "0 h 45"},
      {"un heures moins le quart", "0 h 45"}, {"zéro heures moins le quart", nullptr},
      {"une heures moins dix", "0 h 50"}, {"midi", "12 h"}, {"midi moins le quart", "11 h 45"},
      {"midi moins cinq", "11 h 55"}, {"midi et demi", nullptr}, {"minuit", "0 h"}, {"minuit dix", "0 h 10"},
      {"minuit soixante", nullptr}, {"zéro heure", nullptr}, {"heures", nullptr},
  });
}

// The whole input has to be the date: a leading "le" or a trailing "au matin" makes it decline,
// and so does a month with a year but no day.
TEST(ItnFrDate, Cases) {
  check(itn_fr_date, {
      {"quatorze juillet", "14 juillet"}, {"premier mai", "1ᵉʳ mai"}, {"première mai", "1ᵉʳ mai"},
      {"un mai", "1 mai"}, {"premier janvier deux mille vingt", "1ᵉʳ janvier 2020"},
      {"Quatorze Juillet mille sept cent quatre-vingt-neuf", "14 juillet 1789"}, {"mai", nullptr},
      {"janvier deux mille", nullptr}, {"le premier mai", nullptr}, {"quatorze juillet au matin", nullptr},
      {"trente-deux mars", "32 mars"},
  });
}

TEST(ItnFrWords, WhitelistPunctuationLetters) {
  check(itn_fr_whitelist, {{"Madame", "Mᵐᵉ"}, {"docteur", "Dʳ"}, {"monsieur beta", nullptr}, {"mesdemoiselles", nullptr}});
  check(itn_fr_punctuation, {
      {"point", "."}, {"Point D'Interrogation", "?"}, {"point dexclamation", "!"}, {"guillemet ouvrant", "«"},
      {"deux points", ":"}, {"deux", nullptr},
  });
  // Two-word letter names count as one letter, so the five words of "double vé i grec zède" give
  // "WYZ".
  check(itn_fr_electronic, {
      {"a bé cé", "ABC"}, {"double vé i grec zède", "WYZ"}, {"a", nullptr}, {"a b", nullptr}, {"effe erre", "FR"},
  });
}

TEST(ItnFrWords, Email) {
  check(itn_fr_email, {
      {"alpha point beta arobase maison", "alpha.beta@maison"}, {"info tiret du bas contact at bureau", "info_contact@bureau"},
      {"arobase exemple point com", nullptr}, {"alpha arobase", nullptr}, {"alpha deux point beta at maison", "alpha2.beta@maison"},
      {"contact arobase exemple point fr", "contact@exemple.fr"},
  });
  // The span form refuses words around the address, so that a sentence keeps "écris à" and
  // "demain" outside it. Spelled letters are still joined into one user part.
  check(itn_fr_email_span, {
      {"contact arobase exemple point fr", "contact@exemple.fr"},
      {"écris à contact arobase exemple point fr", nullptr}, {"contact arobase exemple point fr demain", nullptr},
      {"a b c arobase exemple point fr", "abc@exemple.fr"},
  });
}

// Digits are collected first and then cut into pairs: "triple sept un deux trois" is 777123,
// written "77 71 23", and an odd last digit stands alone. Nine digits starting with six gain a
// leading zero.
TEST(ItnFrWords, Telephone) {
  check(itn_fr_telephone, {
      {"zéro six douze trente-quatre cinquante-six soixante-dix-huit", "06 12 34 56 78"},
      {"six douze trente-quatre cinquante-six soixante-dix-huit", "06 12 34 56 78"},
      {"double zéro un deux trois quatre", "00 12 34"}, {"triple sept un deux trois", "77 71 23"},
      {"un deux trois", nullptr}, {"cent deux trois quatre", nullptr}, {"double", nullptr},
      {"un deux trois quatre cinq six sept", "12 34 56 7"},
  });
}

}  // namespace
}  // namespace textnorm::itn::fr
