// The English written-to-spoken classes, one case table per class.

#include "textnorm/src/tn/en/mod.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace textnorm::tn::en {
namespace {

using grammar = std::optional<std::string> (*)(std::string_view);

// A row pairs the text given to a class with the exact words it must return. The null pointer and
// "" are different outcomes: a class that answered with an empty string would fail a row that
// expects a decline.
struct cls_case {
  const char* token;
  const char* spoken;  // nullptr: the class declines
};

// Runs one class over its table. The function must return void, because ASSERT_TRUE leaves it with
// a bare return. The messages quote the token, since the line gtest reports lies in this helper
// and is the same for every row.
void check(grammar g, const std::vector<cls_case>& cases) {
  for (const auto& c : cases) {
    const auto r = g(c.token);
    if (c.spoken == nullptr) {
      // A class that answers where it should decline is reported without stopping, so the rows
      // after it still run.
      EXPECT_FALSE(r.has_value()) << "'" << c.token << "' gave '" << r.value_or("") << "'";
    } else {
      // The comparison below dereferences r, so a wrong decline has to stop here. That ends this
      // call to check and skips the rest of the table, but the test that called it carries on.
      ASSERT_TRUE(r.has_value()) << "'" << c.token << "' declined";
      EXPECT_EQ(*r, c.spoken) << "'" << c.token << "'";
    }
  }
}

// The builders differ mainly in where they put "and". For 105, en_number_to_words style gives "one
// hundred five", while en_unsigned_to_words gives "one hundred and five". The classes below
// inherit these styles, so a change in one builder shows up in several tables.
TEST(TnEnNumberWords, BuildersSayEveryMagnitude) {
  // A group of three digits that is zero has no words at all; "zero" comes from the whole-number
  // builder. That is why 2000 reads "two thousand" with nothing after it.
  EXPECT_EQ(en_hundreds_to_words(0), "");
  EXPECT_EQ(en_hundreds_to_words(105), "one hundred five");
  EXPECT_EQ(en_hundreds_to_words(999), "nine hundred ninety nine");
  EXPECT_EQ(en_number_to_words(0), "zero");
  EXPECT_EQ(en_number_to_words(1001), "one thousand one");
  EXPECT_EQ(en_number_to_words(105105), "one hundred five thousand one hundred five");
  EXPECT_EQ(en_number_to_words(-42), "minus forty two");
  EXPECT_EQ(en_number_to_words(1000000000000), "one trillion");
  // The magnitude of the smallest 64-bit value, 9223372036854775808, is one more than the signed
  // type can hold, so negating it in that type would overflow. This row holds the builder to a
  // correct reading there.
  const std::string min = en_number_to_words(std::numeric_limits<std::int64_t>::min());
  // rfind with start position 0 can match at the front or not at all, which makes it a prefix
  // test.
  EXPECT_EQ(min.rfind("minus nine quintillion two hundred twenty three quadrillion", 0), 0u) << min;
  EXPECT_EQ(min, "minus nine quintillion two hundred twenty three quadrillion three hundred seventy two trillion "
                 "thirty six billion eight hundred fifty four million seven hundred seventy five thousand eight "
                 "hundred eight");
  // The "and" goes into the last group of three digits and no other: 105105 is "one hundred five
  // thousand" followed by "one hundred and five". With nothing after the hundreds, as in 100, or
  // an empty last group, as in 2000, there is no "and".
  EXPECT_EQ(en_unsigned_to_words(105), "one hundred and five");
  EXPECT_EQ(en_unsigned_to_words(105105), "one hundred five thousand one hundred and five");
  EXPECT_EQ(en_unsigned_to_words(1234567),
            "one million two hundred thirty four thousand five hundred and sixty seven");
  EXPECT_EQ(en_unsigned_to_words(100), "one hundred");
  EXPECT_EQ(en_unsigned_to_words(2000), "two thousand");
  // All 128 bits set is 340282366920938463463374607431768211455. That makes thirteen groups of
  // three digits, so the reading needs scale words up to undecillion.
  const std::string max = en_unsigned_to_words(~static_cast<uint128_t>(0));
  EXPECT_EQ(max,
            "three hundred forty undecillion two hundred eighty two decillion three hundred sixty six nonillion "
            "nine hundred twenty octillion nine hundred thirty eight septillion four hundred sixty three sextillion "
            "four hundred sixty three quintillion three hundred seventy four quadrillion six hundred seven trillion "
            "four hundred thirty one billion seven hundred sixty eight million two hundred eleven thousand four "
            "hundred and fifty five");
  // The last word alone turns into an ordinal, so 21 gives "twenty first" and a minus sign stays
  // in front as a word.
  EXPECT_EQ(en_number_to_ordinal_words(21), "twenty first");
  EXPECT_EQ(en_number_to_ordinal_words(100), "one hundredth");
  EXPECT_EQ(en_number_to_ordinal_words(-3), "minus third");
  // This one works on words that are already built, which lets a caller make an ordinal from any
  // reading. Empty words stay empty instead of gaining a "th".
  EXPECT_EQ(en_words_to_ordinal("quintillion"), "quintillionth");
  EXPECT_EQ(en_words_to_ordinal(""), "");
  // Here "and" also joins a last group that has no hundreds: 1005 is "one thousand and five". For
  // 2550 it falls after the hundreds, giving "five hundred and fifty".
  EXPECT_EQ(en_money_number_words(1005), "one thousand and five");
  EXPECT_EQ(en_money_number_words(2550), "two thousand five hundred and fifty");
  EXPECT_EQ(en_money_number_words(0), "zero");
}

// Length, sign and commas choose between number words and single digits. A bare "1234" is a
// number, but a bare "12345" is read digit by digit, as is "007" with its leading zeros. A comma
// or a minus sign switches back to number words: "12,345" is twelve thousand and "-007" is "minus
// seven".
TEST(TnEnCardinal, Cases) {
  // Commas must cut the number into groups of three after a first group of one to three digits, so
  // "1,0000" and "1234,567" decline. Blanks around the token are dropped, blanks inside it are
  // not. The last row is one above the largest 128-bit value and must decline rather than wrap to
  // zero.
  check(tn_en_cardinal, {
      {"0", "zero"}, {"00", "zero zero"}, {"007", "zero zero seven"}, {"-0", "minus zero"},
      {"-007", "minus seven"}, {"42", "forty two"}, {"105", "one hundred and five"}, {"1000", "one thousand"},
      {"1234", "one thousand two hundred and thirty four"}, {"12345", "one two three four five"},
      {"12,345", "twelve thousand three hundred and forty five"},
      {"-12345", "minus twelve thousand three hundred and forty five"},
      {"0,123", "one hundred and twenty three"}, {"1,000,000", "one million"},
      {"105,105", "one hundred five thousand one hundred and five"}, {"  12  ", "twelve"},
      {"1,0000", nullptr}, {"1234,567", nullptr}, {",123", nullptr}, {"123,", nullptr}, {"1,,000", nullptr},
      {"1.5", nullptr}, {"+5", nullptr}, {"--5", nullptr}, {"5-", nullptr}, {"1 000", nullptr}, {"-", nullptr},
      {",", nullptr}, {"   ", nullptr}, {"", nullptr},
      {"340,282,366,920,938,463,463,374,607,431,768,211,456", nullptr},
  });
  // The largest value that still fits, one below the last row of the table, so the two together
  // pin the overflow limit exactly.
  const auto max = tn_en_cardinal("340,282,366,920,938,463,463,374,607,431,768,211,455");
  ASSERT_TRUE(max);
  EXPECT_EQ(max->rfind("three hundred forty undecillion", 0), 0u);
  // The phrase is 27 characters long, and the two must be changed together.
  EXPECT_EQ(max->substr(max->size() - 27), "four hundred and fifty five");
}

// A suffix that fits its number gives the ordinal, with 11, 12 and 13 taking "th" also after a
// hundred, as in "111th". A suffix that does not fit is no decline: the number is read and the
// suffix is left as text, so "21th" becomes "twenty one th" and "101th" becomes "one zero one th".
TEST(TnEnOrdinal, Cases) {
  // Commas are dropped without a check of the grouping, unlike in the cardinal class, so
  // "1,0,00th" still reads as one thousandth. The suffix has to be lower case and touch the
  // digits. Twenty nines are more than 64 bits can hold, and that row declines.
  check(tn_en_ordinal, {
      {"1st", "first"}, {"2nd", "second"}, {"3rd", "third"}, {"11th", "eleventh"}, {"12th", "twelfth"},
      {"13th", "thirteenth"}, {"22nd", "twenty second"}, {"103rd", "one hundred third"},
      {"111th", "one hundred eleventh"}, {"113th", "one hundred thirteenth"}, {"101st", "one hundred first"},
      {"1,000th", "one thousandth"}, {"1,0,00th", "one thousandth"}, {"1,000,000th", "one millionth"},
      {"100th", "one hundredth"}, {"0th", "zeroth"}, {"01st", "first"}, {"1th", "one th"}, {"11st", "eleven st"},
      {"21th", "twenty one th"}, {"101th", "one zero one th"}, {"2st", "two st"}, {"12nd", "twelve nd"},
      {"112nd", "one one two nd"}, {"st", nullptr}, {"1", nullptr}, {"1 st", nullptr}, {"1ST", nullptr},
      {"1St", nullptr}, {"th", nullptr}, {",th", nullptr}, {"1.5th", nullptr}, {"-1st", nullptr},
      {"first", nullptr}, {"99999999999999999999th", nullptr},
  });
}

// The whole part is read in number words without "and", however long it is: "12345.6" starts with
// "twelve thousand", where the cardinal class would spell a bare 12345 digit by digit. Digits
// after the point are read one at a time and trailing zeros are kept, so "1.50" ends in "five
// zero".
TEST(TnEnDecimal, Cases) {
  // A number without a point is taken only with a scale after it: "2 billion" reads, "12" declines
  // and is left to other classes. Scale words are lower case and may touch the number, but "K"
  // needs a blank before it. A missing whole part gets no "zero": ".5" is "point five".
  check(tn_en_decimal, {
      {"3.14", "three point one four"}, {"0.5", "zero point five"}, {"-0.5", "minus zero point five"},
      {".5", "point five"}, {"-.5", "minus point five"}, {"1.50", "one point five zero"},
      {"12345.6", "twelve thousand three hundred forty five point six"},
      {"1.5 million", "one point five million"}, {"1.5million", "one point five million"},
      {"2 billion", "two billion"}, {"-3 thousand", "minus three thousand"}, {"1.5 K", "one point five K"},
      {"3 K", "three K"}, {"1.5K", nullptr}, {"5M", nullptr}, {"1.5 Million", nullptr},
      // A whole part grouped by commas in threes.
      {"1,000.5", "one thousand point five"}, {"12,345.6", "twelve thousand three hundred forty five point six"},
      {"-1,000.50", "minus one thousand point five zero"},
      {"1,000,000.25 million", "one million point two five million"},
      {"1,00.5", nullptr}, {"1,0000.5", nullptr}, {",100.5", nullptr}, {"1,,000.5", nullptr}, {"1,000.", nullptr},
      {"+1.5", nullptr}, {"5.", nullptr}, {"1.2.3", nullptr}, {"1. 5", nullptr}, {"12", nullptr},
      {"million", nullptr},
  });
}

// The denominators 2 and 4 have their own words, half and quarter; the others shown use the
// ordinal, made plural unless the numerator is 1, so "5/8" is "five eighths" and "0/5" is "zero
// fifths". A denominator of 1 has no such word and is read as "over one".
TEST(TnEnFraction, Cases) {
  // A whole number before the fraction is joined with "and", and one half then becomes "a half":
  // "1 1/2" is "one and a half". Blanks around the slash are allowed. A second slash or any text
  // after the fraction makes the class decline, so a unit such as "kg" is not swallowed.
  check(tn_en_fraction, {
      {"1/2", "one half"}, {"3/2", "three halves"}, {"2/3", "two thirds"}, {"1/4", "one quarter"},
      {"3/4", "three quarters"}, {"5/8", "five eighths"}, {"1/10", "one tenth"},
      {"3/100", "three one hundredths"}, {"1/4th", "one quarter"}, {"1/4TH", "one quarter"},
      {"7/10ths", nullptr}, {"1 1/2", "one and a half"}, {"2 3/4", "two and three quarters"},
      {"-1 1/2", "minus one and a half"}, {"1 2/1", "one and two over one"}, {"5/1", "five over one"},
      {"-1/2", "minus one halves"}, {"0/5", "zero fifths"}, {"1/0", "one zeroth"}, {"1/-3", "one minus third"},
      {"3 / 4", "three quarters"}, {"1/2/3", nullptr}, {"a/b", nullptr}, {"1/", nullptr}, {"/2", nullptr},
      {"1 1/2 kg", nullptr}, {"12", nullptr},
  });
}

// The equals sign is what makes a token an equation here. "2+2" therefore declines and is read by
// the range class instead, while "=" alone is enough.
TEST(TnEnMath, Cases) {
  // A minus sign after the equals sign is read as a sign: "x=-5" gives "equals minus five".
  // Letters pass through as written, but decimals, "^" and a digit joined to a letter, as in "2x",
  // decline.
  check(tn_en_math, {
      {"2+2=4", "two plus two equals four"}, {"10/2=5", "ten divided by two equals five"},
      {"3*4=12", "three times four equals twelve"}, {"x=-5", "x equals minus five"}, {"E=mc", "E equals mc"},
      {"=", "equals"}, {"2+2", nullptr}, {"1.5=x", nullptr}, {"E=mc^2", nullptr}, {"2x=4", nullptr},
  });
}

// Two parsers with different reach serve this class. The first takes both cases but stops at 39;
// the second is tested in upper case and goes up to 3999. The limit on lower case keeps ordinary
// letters such as "xl" from turning into numbers.
TEST(TnEnRoman, ParsersAndClass) {
  EXPECT_EQ(roman_to_int("iv"), 4u);
  EXPECT_EQ(roman_to_int("XIV"), 14u);
  EXPECT_EQ(roman_to_int("xxxix"), 39u);
  // "XL" and "L" are well formed but lie above 39, while "IIII", "XXXX" and "VX" are refused for
  // their form.
  for (const char* bad : {"XL", "L", "IIII", "XXXX", "VX", ""}) EXPECT_FALSE(roman_to_int(bad)) << bad;
  EXPECT_EQ(parse_roman_numeral("XLII"), 42u);
  EXPECT_EQ(parse_roman_numeral("MMXXIV"), 2024u);
  EXPECT_EQ(parse_roman_numeral("MMMCMXCIX"), 3999u);
  // Strict form is required: "IC" is no valid subtraction, since 99 is written XCIX, and "MMMM"
  // would pass 3999. Blanks and a trailing period are not skipped, so a caller has to strip them
  // first.
  for (const char* bad : {"IIII", "IC", "VX", "MMMM", "X V", "", "I."}) EXPECT_FALSE(parse_roman_numeral(bad)) << bad;
  // The word in front decides the reading. After a heading word such as "Chapter" the numeral is a
  // cardinal and the heading keeps its case; after a capitalised name it is an ordinal, so "Orlan
  // VIII" is "Orlan eighth". "Orlan V" declines because a single letter could be an initial, yet
  // "Part C" is read as one hundred since a heading word stands before it.
  check(tn_en_roman, {
      {"Chapter IV", "Chapter four"}, {"chapter iv", "chapter four"}, {"SECTION XII", "SECTION twelve"},
      {"Part C", "Part one hundred"}, {"Class A", nullptr}, {"Chapter xl", nullptr},
      {"Chapter XL", "Chapter forty"}, {"Chapter IIII", nullptr}, {"Chapter 4", nullptr},
      {"Orlan VIII", "Orlan eighth"}, {"Tavor XIV", "Tavor fourteenth"}, {"Mirela II", "Mirela second"},
      {"Orlan V", nullptr}, {"ORLAN VIII", nullptr}, {"McAllan II", nullptr}, {"Orlan viii", nullptr},
      {"IV", nullptr},
  });
}

// The pre-pass rewrites list markers inside a whole text and hands everything else back unchanged.
// It has no way to decline.
TEST(TnEnRoman, Prepass) {
  // Both strings are set in all rows, so cls_case with its null meaning does not fit here.
  struct row {
    const char* in;
    const char* out;
  };
  // Position matters as much as form. A marker counts at the start of the text or a line, or after
  // "; " or ": ", but not after a plain word, as in "see ii. later", nor after two blanks. A
  // bracket that touches a word, as in "f(x)", is left alone. Mixed case such as "(Iv)" and
  // malformed runs such as "(viiiiiii)" also stay.
  for (const row& r : std::vector<row>{
           {"(i) apples (ii) pears", "(one) apples (two) pears"},
           {"I. Intro\nII. Methods", "one. Intro\ntwo. Methods"},
           {"(iv) text", "(four) text"},
           {"(I) text", "(I) text"},
           {"v. text", "v. text"},
           {"f(x) = 1", "f(x) = 1"},
           {"(ix)", "(nine)"},
           {"ends with iv", "ends with iv"},
           {"a; ii) b", "a; two) b"},
           {"Contents: iv. x", "Contents: four. x"},
           {"see ii. later", "see ii. later"},
           {"a,  ii. b", "a,  ii. b"},
           {"word(iv)", "word(iv)"},
           {"(viiiiiii) text", "(viiiiiii) text"},
           {"(Iv) a", "(Iv) a"},
           {"", ""},
       }) {
    EXPECT_EQ(tn_en_roman_prepass(r.in), r.out) << r.in;
  }
}

// Fixed entries match by exact case, so "Dr." reads and "dr." declines. Numbers after "No. "
// follow the cardinal rules: "1,000" is a number, while "0012" and "12345" are read digit by
// digit.
TEST(TnEnWhitelist, Cases) {
  // "St" becomes "saint" before exactly one capitalised word, which keeps "St. Louis Park" out.
  // Single letters divided by periods are joined, so "U.S.A" gives "USA"; a final period makes the
  // class decline, and so does a piece of two letters, as in "Ph.D".
  check(tn_en_whitelist, {
      {"Dr.", "doctor"}, {"dr.", nullptr}, {"e.g.", "for example"}, {"401(k)", "four oh one k"}, {"tv", "TV"},
      {"No. 7", "number seven"}, {"No. 1,000", "number one thousand"}, {"No. 0012", "number zero zero one two"},
      {"No. 12345", "number one two three four five"}, {"No.7", nullptr}, {"no. 7", nullptr},
      {"St. Louis", "saint Louis"}, {"St Louis", "saint Louis"}, {"St. Louis Park", nullptr},
      {"St. peter", nullptr}, {"U.S.A", "USA"}, {"U.S.A.", nullptr}, {"A.B", "AB"}, {"U.S", "US"},
      {"A.B C", "ABC"}, {"Ph.D", nullptr}, {"A.", nullptr}, {"hello", nullptr},
  });
}

// Digits are spelled one at a time here, so "50%" is "five zero percent", while the measure and
// alphanumeric classes say "fifty percent". Which reading the user hears depends on the order of
// the classes in the chain.
TEST(TnEnSymbol, Cases) {
  // The literals are split after the escape because a hex escape takes in all hex digits that
  // follow. Written in one piece, "\xB0C" would be a single escape too large for a char. The same
  // holds for the currency signs that come before digits.
  check(tn_en_symbol, {
      {"&", "and"}, {"X++", "X plus plus"}, {"AT&T", "AT and T"}, {"#1", "hash one"},
      {"50%", "five zero percent"}, {"mp3", "mp three"}, {"abc123", "abc one two three"},
      {"\xC2\xB0" "C", "degree C"}, {"user@host", "user at host"}, {"and/or", nullptr}, {"AND/OR", nullptr},
      {"e-mail", nullptr}, {"ABC123", nullptr}, {"hello", nullptr}, {"123", nullptr}, {"a b", nullptr},
  });
}

// The number of decimals left after trailing zeros are dropped picks the form. Up to two give
// dollars and cents, so "$1.500" is "one dollar fifty cents" and "$.5" is fifty cents, not five.
// Three or more are read with "point". A zero part is left out unless both are zero: "$0.99" has
// no dollars, but "$0.00" is "zero dollars".
TEST(TnEnMoney, Cases) {
  // A scale changes the number style: "$250" has "and", "$250 million" has not. With a scale, the
  // amount may not start with a point or combine commas with decimals. A rate such as "/hr" is
  // read after the amount, but "/kg" is not a known rate and declines. The sign must come first,
  // with no minus on either side of it.
  check(tn_en_money, {
      {"$1", "one dollar"}, {"US$1", "one us dollar"}, {"US$10", "ten us dollars"},
      {"\xE2\x82\xAC" "20", "twenty euros"}, {"\xC2\xA5" "1000", "one thousand yen"},
      {"\xE2\x82\xA9" "500", "five hundred won"}, {"$100", "one hundred dollars"},
      {"$125", "one hundred and twenty five dollars"}, {"$1,005", "one thousand and five dollars"},
      {"$0", "zero dollars"}, {"$2,550", "two thousand five hundred and fifty dollars"},
      {"$1,000,000", "one million dollars"}, {"$0.99", "ninety nine cents"}, {"$0.01", "one cent"},
      {"\xC2\xA3" "2.50", "two pounds fifty pence"}, {"\xC2\xA3" "1.01", "one pound one penny"},
      {"$5.10", "five dollars ten cents"}, {"$5.05", "five dollars five cents"},
      {"$5.50", "five dollars fifty cents"}, {"$.5", "fifty cents"}, {"$5.00", "five dollars"},
      {"$0.00", "zero dollars"}, {"$5.", "five dollars"}, {"$5..", nullptr},
      {"$3.14159", "three point one four one five nine dollars"}, {"$1.500", "one dollar fifty cents"},
      {"$.125", "point one two five dollars"}, {"$1.005", "one point zero zero five dollars"},
      {"$5 million", "five million dollars"}, {"$5million", "five million dollars"},
      {"$5M", "five million dollars"}, {"$1 million", "one million dollars"},
      {"$250 million", "two hundred fifty million dollars"}, {"$250", "two hundred and fifty dollars"},
      {"$250k", "two hundred fifty thousand dollars"}, {"$1.5M", "one point five million dollars"},
      {"$.5 million", nullptr}, {"$1.2.3 million", nullptr}, {"$1,000.5 million", nullptr},
      {"$2.50/d", "two dollars fifty cents per day"}, {"$15/hr", "fifteen dollars per hour"},
      {"$15 / hr", "fifteen dollars per hour"}, {"$5/kg", nullptr}, {"5/hr", nullptr}, {"$", nullptr},
      {"\xC2\xA3", nullptr}, {"5$", nullptr}, {"USD 5", nullptr}, {"-$5", nullptr}, {"$-5", nullptr},
      {"$5 000", nullptr}, {"$5..5", nullptr}, {"$5 Million", nullptr},
      {"$99999999999999999999", nullptr},
  });
}

// The unit is singular for 1 and -1 and plural for other values, including 0 and 1.5. ".5 kg"
// gains a "zero" that the decimal class does not add to ".5". "1990 s" declines on purpose of the
// decade reading in the date class, while "1995 s", which is no decade, is read as seconds.
TEST(TnEnMeasure, Cases) {
  // Whether the unit may touch the number depends on the unit: "60km/h" reads but "5m" and "10L"
  // decline. The forms "1.5-inch" and "2.5x" need a decimal, so "3-inch" and "3x" decline. A size
  // such as "10x20 m2" is read when the unit is an area and the x has no blanks around it.
  check(tn_en_measure, {
      {"20\xC2\xB0" "C", "twenty degrees Celsius"}, {"20 C", "twenty degrees Celsius"},
      {"98.6 \xC2\xB0" "F", "ninety eight point six degrees Fahrenheit"}, {"1\xC2\xB0", "one degree"},
      {"273 \xC2\xB0" "K", "two hundred and seventy three kelvin"}, {"100%", "one hundred percent"},
      {"100 %", "one hundred percent"}, {"1%", "one percent"}, {"5 min", "five minutes"},
      {"12 in", "twelve inches"}, {"1 ft", "one foot"}, {"2 lbs", "two pounds"}, {"14 psi", "fourteen p s i"},
      {"60km/h", "sixty kilometers per hour"}, {"60 km/h", "sixty kilometers per hour"},
      {"5 sq ft", "five square feet"}, {"5 m\xC2\xB3", "five cubic meters"},
      {"1,500 m", "one thousand five hundred meters"}, {"125 km", "one hundred and twenty five kilometers"},
      {"1990 s", nullptr}, {"1995 s", "one thousand nine hundred and ninety five seconds"},
      {"1.5 million km", nullptr}, {"10x20 m", nullptr}, {"10 x 20 m2", nullptr},
      {"10x20 m2", "ten by twenty square meters"}, {"3X4 ft2", "three by four square feet"},
      {"1.5-inch", "one point five inch"}, {"2.5x", "two point five x"}, {"1.5X", "one point five x"},
      {"3-inch", nullptr}, {"3x", nullptr}, {"5 million km", "five million kilometers"},
      {"1 Million km", "one million kilometers"}, {"1.5 km", "one point five kilometers"},
      {".5 kg", "zero point five kilograms"}, {"-2.5 \xC2\xB0" "C", "minus two point five degrees Celsius"},
      {"5 km", "five kilometers"}, {"1 km", "one kilometer"}, {"-1 km", "minus one kilometer"},
      {"0 km", "zero kilometers"}, {"5 kg/m\xC2\xB3", "five kilograms per cubic meter"},
      {"100 km/hr", "one hundred kilometers per hour"}, {"100/s", "one hundred per second"},
      {"5m", nullptr}, {"10L", nullptr}, {"5 m\xC2\xB2", nullptr}, {"5 m2", nullptr}, {"+5 km", nullptr},
      {"5 0 km", nullptr}, {"km", nullptr},
  });
}

// The spoken order follows the written one: month first gives "january fifth", day first gives
// "the fifth of january". A comma is spoken text too and appears only if it was written.
// All-numeric dates are taken as month first when that fits, so "01/02/24" is january second, and
// "25/12/2024" falls back to day first. "13/13/2024" fits neither.
TEST(TnEnDate, Cases) {
  // The day is not checked against the length of the month, so "02/31/2024" is read. Bare years
  // ending in 00 decline and are left to a later class, but "1900s" and "2000 BC" read because the
  // ending settles the meaning. A decade must end in 0, which rules out "1995s".
  check(tn_en_date, {
      {"January 5, 2024", "january fifth, twenty twenty four"},
      {"January 5 2024", "january fifth twenty twenty four"},
      {"5 January 2024", "the fifth of january twenty twenty four"}, {"Jan. 5th", "january fifth"},
      {"5-Jan-2024", "the fifth of january twenty twenty four"},
      {"the 5 January 2024", "the fifth of january twenty twenty four"}, {"May. 5", nullptr},
      {"Sept. 5", "september fifth"}, {"2024/01/05", "january fifth twenty twenty four"},
      {"2024.01.05", "january fifth twenty twenty four"}, {"2024-01-05", "january fifth twenty twenty four"},
      {"1/5/05", "january fifth zero five"}, {"Jan/05/2024", "january fifth twenty twenty four"},
      {"25/12/2024", "the twenty fifth of december twenty twenty four"},
      {"12/25/2024", "december twenty fifth twenty twenty four"}, {"01/02/24", "january second twenty four"},
      {"02/31/2024", "february thirty first twenty twenty four"}, {"1905", "nineteen oh five"},
      {"2010", "twenty ten"}, {"1066", "ten sixty six"}, {"1999", "nineteen ninety nine"},
      {"2005", "two thousand five"}, {"2000", nullptr}, {"1900", nullptr}, {"2100", nullptr},
      {"1990s", "nineteen nineties"}, {"1990 s", "nineteen nineties"}, {"'70s", "seventies"},
      {"90s", "nineties"}, {"10s", "tens"}, {"00s", nullptr}, {"1900s", "nineteen hundreds"},
      {"2000s", "two thousands"}, {"2010s", "twenty tens"}, {"1995s", nullptr}, {"'s", nullptr},
      {"500 BC", "five hundred BC"}, {"2000 BC", "two thousand BC"}, {"44 B.C.", "forty four BC"},
      {"1066 ad", "ten sixty six AD"}, {"1Q2024", "the first quarter of twenty twenty four"},
      {"3q 24", "the third quarter of twenty four"}, {"Q1 2024", nullptr}, {"January 2024", nullptr},
      {"5th of January", nullptr}, {"12/25", nullptr}, {"13/13/2024", nullptr}, {"Jan 5 24", nullptr},
  });
  // The suffix is stripped without a check that it fits, unlike in the ordinal class, so "22st" is
  // simply day 22. The range is checked, and 32 is refused.
  EXPECT_EQ(en_day_number("1th"), 1u);
  EXPECT_EQ(en_day_number("22st"), 22u);
  EXPECT_FALSE(en_day_number("32"));
  // A period belongs to an abbreviation and not to a full month name. This is also why "May. 5"
  // declines in the table above.
  EXPECT_EQ(en_month_name("Jan."), "january");
  EXPECT_FALSE(en_month_name("January."));
  // The year is split before its last two digits, and a remainder below ten gets "oh": 905 is 9
  // and 05, "nine oh five". A remainder of zero reads "hundred", except for a full thousand such
  // as 1000. The builder accepts 2100 although the date class declines it as a bare token.
  EXPECT_EQ(en_year_to_words(905), "nine oh five");
  EXPECT_EQ(en_year_to_words(2105), "twenty one oh five");
  EXPECT_EQ(en_year_to_words(2100), "twenty one hundred");
  EXPECT_EQ(en_year_to_words(1000), "one thousand");
}

// A full hour is "o'clock" unless AM or PM follows: "15:00" against "3:00pm", which is just "three
// PM". Minutes below ten get "oh". Adding seconds changes the form to a length of time, with
// singular and plural units, as in "one minute and one second".
TEST(TnEnTime, Cases) {
  // Hours run from 0 to 23 and minutes to 59, so "24:00" and "3:60" decline. An hour above twelve
  // with PM is still read. A period as divider, or an hour alone, needs AM or PM; otherwise "3.30"
  // would be taken from the decimals and "15" from the cardinals.
  check(tn_en_time, {
      {"3:30pm", "three thirty PM"}, {"15:00", "fifteen o'clock"}, {"9:05 a.m. EST", "nine oh five AM EST"},
      {"12:00", "twelve o'clock"}, {"00:00", "zero o'clock"}, {"0:30", "zero thirty"}, {"09:05", "nine oh five"},
      {"23:59", "twenty three fifty nine"}, {"3 P.M.", "three PM"}, {"3pmEST", "three PM EST"},
      {"13pm", "thirteen PM"}, {"3:00pm", "three PM"}, {"3:00 pm", "three PM"}, {"3:05 am", "three oh five AM"},
      {"1:30:45 pm", "one hour thirty minutes and forty five seconds PM"},
      {"1:30:45", "one hour thirty minutes and forty five seconds"},
      {"0:01:01", "zero hours one minute and one second"}, {"3.30pm", "three thirty PM"},
      {"3:30 p.m. EST", "three thirty PM EST"}, {"15:30 UTC", "fifteen thirty UTC"}, {"12 am", "twelve AM"},
      {"3:30:", nullptr}, {"24:00", nullptr}, {"3:3o", nullptr}, {"1:2:3:4", nullptr}, {"15", nullptr},
      {"3.30", nullptr}, {"EST", nullptr}, {"pm", nullptr}, {"3:60", nullptr},
  });
}

// Both sides are read in the style of money, times, decades or years and joined with "to". A short
// second year is read by itself, so "1990-95" ends in "ninety five". Plain numbers that fit none
// of these keep the dash: "5-10" is "five - ten".
TEST(TnEnRange, Cases) {
  // A unit is allowed once, at the end, so "5-10 km" reads and "5 km-10 km" declines. "555-1234"
  // is taken here as two cardinals, which matters because this class runs before the telephone
  // class.
  check(tn_en_range, {
      {"mid-1990s", "mid nineteen nineties"}, {"mid-2024", "mid twenty twenty four"}, {"mid-January", nullptr},
      {"2+2", "two plus two"}, {"3x4", "three x four"}, {"$5-$10", "five dollars to ten dollars"},
      {"\xC2\xA3" "1-\xC2\xA3" "2.50", "one pound to two pounds fifty pence"},
      {"9am-5pm", "nine AM to five PM"}, {"9:00-17:00", "nine o'clock to seventeen o'clock"},
      {"5-10 km", "five to ten kilometers"}, {"5 km-10 km", nullptr},
      {"1980s-1990s", "nineteen eighties to nineteen nineties"}, {"'80s-'90s", "eighties to nineties"},
      {"1990-1995", "nineteen ninety to nineteen ninety five"}, {"1990-95", "nineteen ninety to ninety five"},
      {"2000-2010", "two thousand to twenty ten"}, {"5-10", "five - ten"},
      {"555-1234", "five hundred and fifty five - one thousand two hundred and thirty four"},
      {"1+", nullptr}, {"+1", nullptr}, {"3X4", nullptr}, {"US$5-US$10", nullptr}, {"3-inch", nullptr},
  });
}

// Addresses are lowered first, then some pieces are said as letters in upper case, such as "WWW"
// and "UK". Joined words are split where known words are found: "earlyaccess" gives "early
// access", and the unknown part of "ruzodeveloper" is put in upper case.
TEST(TnEnElectronic, Cases) {
  check(tn_en_electronic, {
      {"user@example.com", "user at example dot com"}, {"Ab.Cd@Example.COM", "ab dot cd at example dot com"},
      {"john_doe+news@example.co.uk", "john underscore doe plus news at example dot co dot UK"},
      {"me@localhost", "me at LOCALHOST"}, {"user@example.xyz", "user at example dot XYZ"},
      {"example.xyz", "example dot xyz"}, {"example.de", "example dot DE"},
      {"example.com/about/us", "example dot com slash about slash us"},
      {"www.example.com/about/us", "WWW dot example dot com slash about slash US"},
      {"https://www.example.com/index.html",
       "HTTPS colon slash slash WWW dot example dot com slash index dot HTML"},
      {"ftp://files.example.org", "FTP colon slash slash files dot example dot org"},
      {"HTTP://example.org", "HTTP colon slash slash example dot org"},
      {"file:///tmp", "file colon slash slash slash tmp"}, {"photo.jpg", "photo dot jpeg"},
      {"192.168.0.1", "one nine two dot one six eight dot zero dot one"},
      {"999.1.1.1", "nine nine nine dot one dot one dot one"}, {"1.2.3.4.5", nullptr}, {"1.2.3", nullptr},
      {"3.14", nullptr}, {"and/or", nullptr}, {"AND/OR", nullptr}, {"either/or", "either slash or"},
      {"Yes/No", "yes slash no"}, {"TCP / IP", "tcp slash ip"}, {"cats / dogs", "cats slash dogs"},
      {"a@b@c.com", nullptr}, {"@example.com", nullptr}, {"user@", nullptr}, {"example.com.", nullptr},
      {"example.com/", "example dot com slash "}, {"www.example.com/", "WWW dot example dot com slash"},
      {"http", nullptr}, {"www", nullptr}, {"com", nullptr}, {"example .com", nullptr},
      {"my-site.com", "my dash site dot com"}, {"web2go.com", "web two go dot com"},
      {"https://earlyaccess.ruzodeveloper.com", "HTTPS colon slash slash early access dot RUZO developer dot com"},
  });
  // The shape alone is not enough. "app.js" passes, but "example.museum" is refused for its
  // ending, and abbreviations and decimals such as "e.g" and "3.14" must not look like domains.
  EXPECT_TRUE(en_looks_like_domain("a1.io"));
  EXPECT_TRUE(en_looks_like_domain("app.js"));
  for (const char* no : {"3.14", "1.5kg", "e.g", "U.S.A", "localhost", "example.museum"}) {
    EXPECT_FALSE(en_looks_like_domain(no)) << no;
  }
}

// Groups are read digit by digit with commas between them as pauses. A number that ends in letters
// is different: its 800 becomes "eight hundred", where "1 800 555 0100" has "eight zero zero". A
// hyphen inside the letters turns into a blank.
TEST(TnEnTelephone, Cases) {
  // Dividers are required, so ten digits in a row decline, and "12 34 56" is refused even with
  // them. The letters must be upper case and joined by hyphens without blanks. A trailing blank is
  // accepted but a trailing period is not.
  check(tn_en_telephone, {
      {"1-800-FLOWERS", "one, eight hundred, FLOWERS"}, {"1-800-GO-NOW", "one, eight hundred, GO NOW"},
      {"0800-CALL-NOW", "eight hundred, CALL NOW"}, {"1-800-flowers", nullptr}, {"1 - 800 - FLOWERS", nullptr},
      {"555-123-4567", "five five five, one two three, four five six seven"},
      {"(555) 123-4567", "five five five, one two three, four five six seven"},
      {"555.123.4567", "five five five, one two three, four five six seven"},
      {"+1 (555) 123-4567", "plus one, five five five, one two three, four five six seven"},
      {"1 800 555 0100", "one, eight zero zero, five five five, zero one zero zero"}, {"12 34 56", nullptr},
      {"555 1234 x89", nullptr}, {"555-1234 ", "five five five, one two three four"},
      {"1+555 1234567", "one five five five, one two three four five six seven"}, {"555-1234.", nullptr},
      {"5551234567", nullptr},
  });
}

// House numbers are split before the last two digits: 123 is "one twenty three" and 12345 is "one
// hundred twenty three forty five". A zero in the tens is spoken, as in "three zero five", and
// 1600 is "sixteen hundred". 2005 is the exception and reads as "two thousand five".
TEST(TnEnAddress, Cases) {
  // The street part must end in a street type that the table knows, and "Main Street" written in
  // full declines. Up to four name words may come before it. State codes are expanded in upper
  // case after a comma, and a ZIP code needs five digits, so "973" stays as written.
  check(tn_en_address, {
      {"123 Main St", "one twenty three Main Street"}, {"12 Main st", "twelve Main Street"},
      {"12 Main ST", "twelve Main Street"}, {"123 Main Street", nullptr}, {"123 Main St.", nullptr},
      {"100 N 5th Ave", "one hundred North fifth Avenue"}, {"100 E St", "one hundred East Street"},
      {"305 Elm Dr", "three zero five Elm Drive"}, {"1905 Oak Ln", "nineteen zero five Oak Lane"},
      {"2005 Pine Rd", "two thousand five Pine Road"}, {"1600 Park Way", "sixteen hundred Park Way"},
      {"123 Main St, Springfield, IL 62701",
       "one twenty three Main Street, Springfield, Illinois six two seven zero one"},
      {"123 N Main St, Springfield, IL 62701",
       "one twenty three North Main Street, Springfield, Illinois six two seven zero one"},
      {"123 Main St,Springfield,IL", "one twenty three Main Street, Springfield, Illinois"},
      {"123 Main St Apt 4", nullptr}, {"123 Main St, Suite 100", "one twenty three Main Street, Suite 100"},
      {"12 main St", nullptr}, {"12 Main-Street Rd", nullptr}, {"1 A B C D St", "one A B C D Street"},
      {"1 A B C D E St", nullptr}, {"123, Main St", nullptr}, {"A1 Main St", nullptr},
      // A sentence's closing mark after the last state or ZIP code.
      {"42 Oak Ter, Salem, OR 97301.", "forty two Oak Terrace, Salem, Oregon nine seven three zero one."},
      {"42 Oak Ter, Salem, OR!", "forty two Oak Terrace, Salem, Oregon!"},
      {"42 Oak Ter, Salem, OR 973.", "forty two Oak Terrace, Salem, Oregon 973."},
      {"42 Oak Ter, Salem, OR 97301", "forty two Oak Terrace, Salem, Oregon nine seven three zero one"},
      {"99999999999 Main St", nullptr}, {"1 Main St, 62701-1234, il", "one Main Street, 62701-1234, il"},
      {"12345 Main St", "one hundred twenty three forty five Main Street"},
  });
}

// A blank goes in where letters meet digits, but a hyphen stays and gets none: "MP three" against
// "COVID-nineteen". Numbers after letters are words when round or short, as in "A one hundred" and
// "G twenty", and digits otherwise, as in "A three eight zero".
TEST(TnEnAlphanumeric, Cases) {
  // Some short codes, such as "CO2" and "F1", decline and keep their written form, while "CO3" is
  // read. A slash becomes "per" before a single letter, which is put in upper case; before a
  // longer word it stays. Blanks, periods and colons make the class decline.
  check(tn_en_alphanumeric, {
      {"MP3", "MP three"}, {"B2B", "B two B"}, {"2FA", "two FA"}, {"A380", "A three eight zero"},
      {"A05", "A zero five"}, {"COVID-19", "COVID-nineteen"}, {"X-#1", "X-hash one"}, {"A--1", "A--one"},
      {"#1", "hash one"}, {"50%", "fifty percent"}, {"R&D2", "R and D two"}, {"X++11", "X plus plus eleven"},
      {"CO2", nullptr}, {"F1", nullptr}, {"H2", nullptr}, {"A0", nullptr}, {"CO3", "CO three"},
      {"60/s", "sixty per S"}, {"100/H", "one hundred per H"}, {"60/sec", "sixty/sec"}, {"A.1", nullptr},
      {"A 1", nullptr}, {"A:1", nullptr}, {"ABC", nullptr}, {"G20", "G twenty"}, {"A100", "A one hundred"},
      {"2024", "two thousand twenty four"}, {"12345", "one two three four five"}, {"007", "zero zero seven"},
  });
}

}  // namespace
}  // namespace textnorm::tn::en
