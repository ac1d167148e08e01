// UTF-8 checking, the shared text operations and the written-to-spoken
// token helpers.

#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/lib/utf8.h"
#include "textnorm/src/tn/helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace textnorm {
namespace {

using namespace std::string_literals;

// Fixes the edge behaviour of the text functions: UTF-8 checking and repair, decimal text of wide
// integers, parsing, white space, search and casing, then the token helpers that decide whether a
// written token looks like a number. The functions are called directly with one input at a time
// and the tests share no state, so a failing row points at one function. Non-ASCII input is
// written as hex bytes to make the exact encoding visible.
TEST(Utf8, AcceptsWellFormedAndRejectsEveryMalformedKind) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9", true},              // é
      {"\xE2\x82\xAC", true},          // €
      {"\xF0\x9F\x98\x80", true},      // U+1F600
      {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF
      {"\xFF", false},
      {"\xC0\xAF", false},             // overlong /
      {"\xE0\x80\xAF", false},         // overlong
      {"\xF0\x80\x80\xAF", false},     // overlong
      {"\xED\xA0\x80", false},         // surrogate U+D800
      {"\xF4\x90\x80\x80", false},     // U+110000
      {"\xE2\x82", false},             // cut
      {"a\xC3", false},                // cut at the end
      {"\x80", false},                 // lone continuation
  };
  for (const auto& [bytes, valid] : cases) {
    EXPECT_EQ(utf8::is_valid(bytes), valid) << testing::PrintToString(bytes);
  }
  // Repair puts one U+FFFD for each bad byte, not for each broken sequence: the cut E2 82 becomes
  // two of them, while FF becomes one.
  EXPECT_EQ(utf8::repair("a\xFF" "b\xE2\x82"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(TextOps, DecimalTextOfExtremeValues) {
  EXPECT_EQ(itn::int64_to_decimal(0), "0");
  EXPECT_EQ(itn::int64_to_decimal(-7), "-7");
  EXPECT_EQ(itn::int64_to_decimal(1000000), "1000000");
  EXPECT_EQ(itn::int64_to_decimal(INT64_MIN), "-9223372036854775808");
  // The limits are built by an unsigned shift since C++ has no 128-bit literals; 1 << 127 turned
  // to signed is the minimum, and one less is the maximum.
  const int128_t min128 = static_cast<int128_t>(static_cast<uint128_t>(1) << 127);
  const int128_t max128 = static_cast<int128_t>((static_cast<uint128_t>(1) << 127) - 1);
  EXPECT_EQ(itn::int128_to_decimal(min128), "-170141183460469231731687303715884105728");
  EXPECT_EQ(itn::int128_to_decimal(max128), "170141183460469231731687303715884105727");
}

TEST(TextOps, ParseInt128) {
  EXPECT_EQ(itn::parse_int128("+5"), int128_t{5});
  EXPECT_EQ(itn::parse_int128("-0"), int128_t{0});
  EXPECT_EQ(itn::parse_int128("007"), int128_t{7});
  const int128_t min128 = static_cast<int128_t>(static_cast<uint128_t>(1) << 127);
  const int128_t max128 = static_cast<int128_t>((static_cast<uint128_t>(1) << 127) - 1);
  EXPECT_EQ(itn::parse_int128("-170141183460469231731687303715884105728"), min128);
  EXPECT_EQ(itn::parse_int128("170141183460469231731687303715884105727"), max128);
  // A lone sign, an inner or leading space and a trailing letter fail the whole parse. The long
  // number is 2^127, one above the maximum, and must fail rather than wrap.
  for (const char* bad : {"", "+", "-", "1 2", " 1", "170141183460469231731687303715884105728", "1a"}) {
    EXPECT_FALSE(itn::parse_int128(bad)) << bad;
  }
}

TEST(TextOps, TrimAndSplitUseUnicodeWhiteSpace) {
  EXPECT_EQ(itn::trim_white_space("\xC2\xA0\xE3\x80\x80"), "");
  EXPECT_EQ(itn::trim_white_space("\t a b\xE2\x80\xAF"), "a b");
  const auto words = itn::split_white_space(" a\xC2\xA0" "b  c\t");
  EXPECT_EQ(words, (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_TRUE(itn::split_white_space(" \n").empty());
  // A character that merely ends in a white-space byte value is kept.
  EXPECT_EQ(itn::trim_white_space("x\xE2\x80\x8B"), "x\xE2\x80\x8B");  // zero-width space is not White_Space
}

TEST(TextOps, FindReplaceJoin) {
  EXPECT_EQ(itn::replace_all("aaa", "aa", "b"), "ba");
  // An empty pattern matches before each character and at the end; the next line shows that
  // characters are counted, not bytes, so é is not cut in two.
  EXPECT_EQ(itn::replace_all("ab", "", "-"), "-a-b-");
  EXPECT_EQ(itn::replace_all("\xC3\xA9", "", "-"), "-\xC3\xA9-");
  // The search starts at 2, past the match at 1, but the result still counts from the start of the
  // text.
  EXPECT_EQ(itn::find_text("abcabc", "bc", 2), std::size_t{4});
  EXPECT_FALSE(itn::find_text("abc", "x", 0));
  EXPECT_EQ(itn::rfind_text("abcabc", "bc"), std::size_t{4});
  EXPECT_TRUE(itn::contains_text("abc", ""));
  EXPECT_EQ(itn::join_words(std::vector<std::string>{}, ", "), "");
  EXPECT_EQ(itn::join_words(std::vector<std::string>{"a", "b"}, ", "), "a, b");
}

TEST(TextOps, LowerCasingIsFullUnicodeWithFinalSigma) {
  EXPECT_EQ(itn::to_lower("HeLLo"), "hello");
  // A sigma closing a word takes the final form CF 82; the one that opens a word below gets CF 83,
  // so casing depends on the neighbours.
  EXPECT_EQ(itn::to_lower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");  // ΟΔΟΣ → οδος
  EXPECT_EQ(itn::to_lower("\xCE\xA3\xCE\x91"), "\xCF\x83\xCE\xB1");  // ΣΑ → σα
  EXPECT_EQ(itn::to_lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ
  // Two bytes become three, so offsets into the input do not carry over to the result.
  EXPECT_EQ(itn::to_lower("\xC4\xB0"), "i\xCC\x87");  // İ grows in the root locale
  EXPECT_TRUE(itn::equals_ignoring_ascii_case("SECOND", "second"));
  EXPECT_FALSE(itn::equals_ignoring_ascii_case("\xC3\xA9", "\xC3\x89"));
}

TEST(TokenHelpers, SeparatedNumber) {
  // One separator may open the token or stand between digits, but it may neither end it nor follow
  // another separator. Signs and spaces are refused.
  const std::vector<std::pair<std::string, bool>> cases = {
      {".5", true}, {",5", true}, {"..5", false}, {"1,2,3", true}, {"1.000,50", true}, {"1,,2", false},
      {"1,.2", false}, {"5,", false}, {"5.", false}, {"7", true}, {"", false}, {"+5", false}, {"-1", false},
      {"1 000", false}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(tn::is_separated_number(text), expected) << text;
}

TEST(TokenHelpers, GroupedNumber) {
  // After a space a group needs exactly three digits, as 1 000 shows against 1 00 and 1 0000; the
  // digits after a comma are free, so 1 000,50 passes.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"1 000", true}, {"12 345 678", true}, {"1 000,50", true}, {"1 000 000,5", true}, {"1 000.123 000", true},
      {"1 00", false}, {"1 0000", false}, {"1 000 00", false}, {"100 kg", false}, {"1  000", false},
      {" 100", false}, {"100 ", false}, {"1,5", true}, {"1\xE2\x80\xAF" "000", true}, {"1\xC2\xA0" "000", true},
      {"1 000x 000", false}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(tn::split_leading_number(text), expected) << text;
}

TEST(TokenHelpers, DigitTestsAndParses) {
  // Empty text counts as all digits, so a caller that needs a number must test for emptiness as
  // well.
  EXPECT_TRUE(tn::all_digits(""));
  EXPECT_FALSE(tn::all_digits("12a"));
  EXPECT_FALSE(tn::all_digits("\xE0\xA5\xA7"));  // Devanagari one
  EXPECT_EQ(tn::parse_u32("4294967295"), 4294967295u);
  EXPECT_FALSE(tn::parse_u32("4294967296"));
  EXPECT_EQ(tn::parse_u32("+7"), 7u);
  // parse_u32 takes a plus but no minus, even before zero.
  EXPECT_FALSE(tn::parse_u32("-0"));
  EXPECT_FALSE(tn::parse_u32("+"));
  EXPECT_EQ(tn::parse_i64("-9223372036854775808"), INT64_MIN);
  EXPECT_FALSE(tn::parse_i64("9223372036854775808"));
  EXPECT_TRUE(tn::parse_u128("340282366920938463463374607431768211455"));
  EXPECT_FALSE(tn::parse_u128("340282366920938463463374607431768211456"));
  EXPECT_FALSE(tn::parse_u128("-1"));
}

TEST(TokenHelpers, DigitWordsPerLanguage) {
  EXPECT_EQ(tn::en_digit_words("12-34"), (std::vector<std::string_view>{"one", "two", "three", "four"}));
  EXPECT_EQ(tn::en_digits_to_words("12-34"), "one two three four");
  EXPECT_EQ(tn::de_digits_to_words("(0)7"), "null sieben");
  EXPECT_EQ(tn::en_digit_words("a1b"), (std::vector<std::string_view>{"one"}));
  EXPECT_TRUE(tn::en_digit_words("abc").empty());
  EXPECT_EQ(tn::en_digits_to_words(""), "");
  EXPECT_EQ(tn::en_digits_to_words("\xE0\xA5\xA7\xEF\xBC\x91" "5"), "five");  // Devanagari and full-width skipped
  EXPECT_EQ(itn::join_words(tn::ja_digit_words("007"), " "), "zero zero nana");
  EXPECT_EQ(tn::es_digits_to_words("19"), "uno nueve");
  EXPECT_EQ(tn::fr_digits_to_words("05"), "zero cinq");
  EXPECT_EQ(tn::hi_digits_to_words("36"), "teen chhah");
  EXPECT_EQ(tn::zh_digits_to_words("24"), "er si");
}

TEST(TokenHelpers, DigitGroupsAndSplitting) {
  // Space, period and hyphen end a group; slash, plus and the no-break space are dropped without
  // ending it, so 12/34 is the one group 1234. Empty groups are left out.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"(555) 123-4567", {"555", "123", "4567"}}, {"555.123.4567", {"555", "123", "4567"}},
      {"1--2", {"1", "2"}}, {"1 555 0100", {"1", "555", "0100"}}, {"12/34", {"1234"}},
      {"1+2 3", {"12", "3"}}, {"", {}}, {"abc", {}}, {"555\xC2\xA0" "1234", {"5551234"}}};
  for (const auto& [text, groups] : cases) EXPECT_EQ(tn::digit_groups(text), groups) << text;
  EXPECT_EQ(tn::split_at("1.2.3.4", '.').size(), 4u);
  // Empty pieces are kept: n separators give n + 1 pieces, so the last period adds an empty fifth
  // one.
  EXPECT_EQ(tn::split_at("1.2.3.4.", '.').size(), 5u);
  EXPECT_EQ(tn::split_at("a..b", '.'), (std::vector<std::string_view>{"a", "", "b"}));
  EXPECT_EQ(tn::split_at("", '.'), (std::vector<std::string_view>{""}));
  EXPECT_EQ(tn::split_at_trimmed(" a / b ", '/'), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(tn::ascii_lower("HTTPS \xC3\x89"), "https \xC3\x89");
  EXPECT_EQ(tn::ascii_upper("uk \xC3\xA9"), "UK \xC3\xA9");
}

}  // namespace
}  // namespace textnorm
