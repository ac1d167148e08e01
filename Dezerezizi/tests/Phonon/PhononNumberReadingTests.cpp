/*
 * Fixes how amounts, plain numbers and ranges are read aloud. The tables of rows go through the
 * whole normaliser. The other tests call single functions of PhononTextRewriter to see what they
 * return: the reading, the punctuation kept apart behind it and the count of tokens used, or
 * nothing when the input is declined.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Dezerezizi/Phonon/PhononTextNormalizer.h"
#include "Dezerezizi/tests/Phonon/PhononTestSupport.h"
#include "Dezerezizi/Phonon/PhononTextRewriter.h"

namespace dezerezizi {
namespace {

using testing::expectNormalized;

// The unit follows the amount: 1 takes the singular, a cent part of 00 is left out, and with no
// whole units only the cents are spoken. A scale word moves in front of the currency, and a full
// stop behind it stays last.
TEST(PhononMoney, AmountsAreReadWithCurrencyCentsAndScaleWords) {
  expectNormalized({
      {"It costs $5.", "It costs 5 dollars."},
      {"$1", "1 dollar"},
      {"$1.00", "1 dollar"},
      {"$1.01", "1 dollar and 1 cent"},
      {"$0.01", "1 cent"},
      {"$2.05", "2 dollars and 5 cents"},
      {"$0.99", "99 cents"},
      {"\u20AC1,234.50", "1 thousand 234 euros and 50 cents"},
      {"5\u20AC", "5 euros"},
      {"-$5", "minus 5 dollars"},
      {"$5 million", "5 million dollars"},
      {"$5 million.", "5 million dollars."},
      {"$5M", "5 million dollars"},
      {"$2.5bn", "2 point 5 billion dollars"},
      {"\u20AC3M", "3 million euros"},
      {"$5,5.00", "55 point 00 dollars"},
      {"50\u00A2", "50 cents"},
      {"\u00A51000", "1 thousand yen"},
      {"\u00A31", "1 pound"},
      {"\u00A3250", "250 pounds"},
  });
}

TEST(PhononMoney, AmountsThatAreNoNumbersStay) {
  expectNormalized({
      // A scale suffix on no number declines the whole amount.
      {"$5.5.5M", "$5.5.5M"},
      {"$abc", "$abc"},
      // Leading zeros are no amount.
      {"$007", "$007"},
      {"$", "$"},
  });
}

// Grouping ends below a million million: 999999999999 is split, while 1,000,000,000,000 stays as
// written. Numbers that read as years, such as 1999 and 2024, stay whole, but 1500 and 1800 are
// grouped. Leading zeros turn 007 into a row of digits.
TEST(PhononNumbers, LargeNumbersAreGroupedWithScaleWords) {
  expectNormalized({
      {"1,500", "1 thousand 500"},
      {"1500", "1 thousand 500"},
      {"1800", "1 thousand 800"},
      {"12345678", "12 million 345 thousand 678"},
      {"2000000", "2 million"},
      {"999999999999", "999 billion 999 million 999 thousand 999"},
      {"1999", "1999"},
      {"2024", "2024"},
      {"999", "999"},
      {"0", "0"},
      {"1,000,000,000,000", "1,000,000,000,000"},
      {"-5", "minus 5"},
      {"0.5", "0 point 5"},
      {"3.14,", "3 point 14,"},
      {"5.", "5."},
      {"007", "zero zero seven"},
      // An integer past 64 bits is left as written.
      {"12345678901234567890", "12345678901234567890"},
  });
}

// A range must rise, so 20-10 stays. With a two-digit end after a year, 1990-95 is read as a range
// because 95 lies above 90, and 1995-90 is not because 90 lies below 95.
TEST(PhononNumbers, RangesAreReadWithToAndWordsKeepTheirDash) {
  expectNormalized({
      {"10-20", "10 to 20"},
      {"100-250", "100 to 250"},
      {"20-10", "20-10"},
      {"5-10", "5-10"},
      {"1990-1995", "1990 to 1995"},
      {"1990-95", "1990 to 95"},
      {"1995-90", "1995-90"},
      {"5-year", "5-year"},
      {"10000-strong", "10 thousand-strong"},
  });
}

TEST(PhononNumbers, SpokenNumberDeclinesWhatIsNoNumber) {
  for (const std::u32string input : {U"", U"-", U"01", U",,,", U"5x", U"abc", U"1000000000000"}) {
    EXPECT_FALSE(PhononTextRewriter::spokenNumber(input)) << std::string(input.begin(), input.end());
  }
  const auto commas = PhononTextRewriter::spokenNumber(U",5");
  ASSERT_TRUE(commas);
  EXPECT_EQ(commas->text, U"5");
  const auto trailing = PhononTextRewriter::spokenNumber(U"7,!");
  ASSERT_TRUE(trailing);
  EXPECT_EQ(trailing->text, U"7");
  EXPECT_EQ(trailing->trailing, U",!");
}

TEST(PhononNumbers, SpellDigitsNamesDigitsAndDropsDashes) {
  EXPECT_EQ(PhononTextRewriter::spellDigits(U"0-12"), U"zero one two");
  EXPECT_EQ(PhononTextRewriter::spellDigits(U"A1"), U"A one");
  EXPECT_EQ(PhononTextRewriter::spellDigits(U""), U"");
}

// The function joins the amount at the index with the word after it. A full stop on the amount
// keeps the two apart, and an amount that is the last token has no word to join.
TEST(PhononMoney, ScaleWordAfterAnAmountNeedsABareAmount) {
  const std::vector<std::u32string> tokens = {U"$5.", U"million"};
  EXPECT_FALSE(PhononTextRewriter::rewriteCurrencyScale(tokens, 0));
  const std::vector<std::u32string> last = {U"$5"};
  EXPECT_FALSE(PhononTextRewriter::rewriteCurrencyScale(last, 0));
  const std::vector<std::u32string> scaled = {U"50\u00A2", U"thousand!"};
  const auto reading = PhononTextRewriter::rewriteCurrencyScale(scaled, 0);
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->text, U"50 thousand cents!");
  EXPECT_EQ(reading->consumed, 2u);
}

}  // namespace
}  // namespace dezerezizi
