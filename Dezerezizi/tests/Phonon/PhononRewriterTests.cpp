/*
 * Covers the rewriting of tokens: phone numbers and codes, abbreviations, digit groups, drawn-out
 * words and signs between words. The rows run through the whole normaliser, where a scalar pass
 * has cleaned the punctuation first, while direct calls to PhononTextRewriter show the token
 * functions without that pass. The last tests cover the helpers that append to the output and the
 * contents of the tables.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Dezerezizi/Phonon/PhononTextNormalizer.h"
#include "Dezerezizi/tests/Phonon/PhononTestSupport.h"
#include "Dezerezizi/Phonon/PhononTextRewriter.h"

namespace dezerezizi {
namespace {

using testing::expectNormalized;

// Groups are spelled when something marks them as a code: a leading plus, a group with a leading
// zero, or three short groups such as 10 20 30. Groups that all look like years stay, yet one 0199
// behind them has the whole run spelled. "Living in -42" is not taken for "ending in" and keeps
// its minus.
TEST(PhononRewriter, PhoneNumbersAndCodesAreReadDigitByDigit) {
  expectNormalized({
      {"+1 555 123 4567", "plus one, five five five, one two three, four five six seven"},
      {"+44 20 7946 0958", "plus four four, two zero, seven nine four six, zero nine five eight"},
      {"555 0199", "five five five, zero one nine nine"},
      {"555 1234", "555 1 thousand 234"},
      {"1990 2000", "1990 2000"},
      {"1990 2000 2010", "1990 2000 2010"},
      {"In 1990 2000 2010, 2020 2030", "In 1990 2000 2010, 2020 2030"},
      {"+2000 2000", "plus two zero zero zero, two zero zero zero"},
      {"1999 2000 0199", "one nine nine nine, two zero zero zero, zero one nine nine"},
      {"1990 2000 2010 2020 555 0199", "one nine nine zero, two zero zero zero, two zero one zero, two zero two zero, "
                                       "five five five, zero one nine nine"},
      {"10 20 30", "one zero, two zero, three zero"},
      {"A1 B2 C3", "A one, B two, C three"},
      {"call 555 0199.", "call five five five, zero one nine nine."},
      {"ending in -42", "ending in four two"},
      {"Ends in -4242-X.", "Ends in four two four two X."},
      {"ending in -ABC", "ending in -ABC"},
      {"living in -42", "living in minus 42"},
  });
}

TEST(PhononRewriter, PhoneGroupsStopAtTheFirstTokenWithATail) {
  const std::vector<std::u32string> tokens = {U"555", U"0199,", U"123"};
  // The comma after 0199 ends the run and is kept behind the reading, so two tokens are consumed
  // and 123 is left.
  const auto reading = PhononTextRewriter::rewritePhoneNumber(tokens, 0);
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->text, U"five five five, zero one nine nine,");
  EXPECT_EQ(reading->consumed, 2u);
  const std::vector<std::u32string> plusOnly = {U"+", U"555", U"123"};
  EXPECT_FALSE(PhononTextRewriter::rewritePhoneNumber(plusOnly, 0));
  const std::vector<std::u32string> tooLong = {U"123456789", U"1234"};
  EXPECT_FALSE(PhononTextRewriter::rewritePhoneNumber(tooLong, 0));
}

TEST(PhononRewriter, AbbreviationsAndTheLieutenantColonel) {
  expectNormalized({
      {"Lt Col.", "Lieutenant Colonel."},
      {"Lt. Col.", "Lieutenant Colonel"},
      {"Lt Colonel", "Lieutenant Colonel"},
      {"Sgt.", "Sergeant"},
      {"w/o", "without"},
      {"vs.", "versus"},
      {"Ask the Dept.", "Ask the Department"},
      {"sgt.", "sgt."},
  });
}

TEST(PhononRewriter, AbbreviationsTakeTheFullStopFromTheTail) {
  // The scalar pass cleans "." before ",", so only the token pass sees this.
  EXPECT_EQ(PhononTextRewriter::rewrite(U"Jan.,"), "January,");
  EXPECT_EQ(PhononTextNormalizer::normalize("Jan.,"), "Jan,");
  EXPECT_EQ(PhononTextRewriter::expandAbbreviation(U"Sept.!"), U"September!");
  EXPECT_FALSE(PhononTextRewriter::expandAbbreviation(U"Sept!"));
}

// Three groups that can be a date stay, in each of the orders shown; 2024-13-40 cannot be one and
// is split. In a split token a group of four digits is spelled and shorter ones stay whole: 6789
// becomes 6 7 8 9, but 45 remains. The empty group in 1--2-3 leaves that token alone.
TEST(PhononRewriter, DigitGroupsAreSplitUnlessTheyAreDates) {
  expectNormalized({
      {"123-45-6789", "123 45 6 7 8 9"},
      {"2024_01_15", "2 0 2 4 underscore 01 underscore 15"},
      {"2024-01-15", "2024-01-15"},
      {"15-01-2024", "15-01-2024"},
      {"01-15-24", "01-15-24"},
      {"2024-13-40", "2 0 2 4 13 40"},
      {"1--2-3", "1--2-3"},
  });
}

// Three or more of the same letter at the end shrink to one, so "cool" is not touched. Capitals
// such as AAA and the word "hmmm" stay.
TEST(PhononRewriter, ElongatedWordsCollapse) {
  expectNormalized({
      {"sooooo", "so"},
      {"heyyy!", "hey!"},
      {"ahhhh", "ah"},
      {"Nooooo", "No"},
      {"wheee", "whe"},
      {"AAA", "AAA"},
      {"cool", "cool"},
      {"hmmm", "hmmm"},
  });
}

TEST(PhononRewriter, SlashesPlusAndAt) {
  expectNormalized({
      {"and/or", "and or"},
      {"and/or.", "and or."},
      {"mi/hr", "mi/hr"},
      {"km/h", "km/h"},
      {"a/b", "a/b"},
      {"A+B", "A plus B"},
      {"C++", "C plus plus"},
      {"+", "plus"},
      {"me@home", "me at home"},
  });
}

TEST(PhononRewriter, TheWholeSentence) {
  expectNormalized({
      {"It costs $5 million, call +1 555 123 4567.",
       "It costs 5 million dollars, call plus one, five five five, one two three, four five six seven."},
      {"", ""},
  });
}

// Before a full stop the output loses trailing spaces, commas and dashes. A dollar sign goes too
// when it stands alone, but one attached to a digit is kept, as are quotes and percent signs.
TEST(PhononRewriter, OutputOperationsCleanBeforeCommaAndFullStop) {
  const std::vector<std::pair<std::u32string, std::u32string>> cases = {
      {U"wait , ", U"wait."},
      {U"wait-- ", U"wait."},
      {U"5$ ", U"5$."},
      {U"a $", U"a."},
      {U"\"quote\"", U"\"quote\"."},
      {U"100%", U"100%."},
      {U"", U"."},
  };
  for (const auto& [before, after] : cases) {
    std::u32string out = before;
    PhononTextRewriter::appendScalar(out, U'.');
    EXPECT_EQ(out, after) << std::string(before.begin(), before.end());
  }
  std::u32string out;
  PhononTextRewriter::separate(out);
  EXPECT_EQ(out, U"");
  PhononTextRewriter::speakWord(out, U"a");
  PhononTextRewriter::speakWord(out, U"b");
  // speakWord leaves a space behind its word, and the next call adds no second one.
  EXPECT_EQ(out, U"a b ");
}

TEST(PhononRewriter, TablesHoldTheirEntries) {
  const auto abbreviations = PhononTextRewriter::abbreviations();
  // The counts are written by hand, so adding or removing an entry means changing them here; the
  // sets then show whether a key is listed twice.
  EXPECT_EQ(abbreviations.size(), 54u);
  std::set<std::string_view> keys;
  for (const auto& entry : abbreviations) keys.insert(entry.key);
  EXPECT_EQ(keys.size(), abbreviations.size()) << "duplicate keys";
  const auto units = PhononTextRewriter::unitAbbreviations();
  EXPECT_EQ(units.size(), 30u);
  EXPECT_EQ(std::set<std::string_view>(units.begin(), units.end()).size(), units.size());
}

}  // namespace
}  // namespace dezerezizi
