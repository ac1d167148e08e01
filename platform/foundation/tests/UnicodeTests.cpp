#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/foundation/Text/Unicode.h"

namespace unicode = platform::unicode;

TEST(Unicode, DecodesScalarsAndReplacesMalformedBytesOneAtATime) {
  struct Case {
    std::string text;
    std::vector<char32_t> scalars;
  };
  const std::vector<Case> cases = {
      {"a\u00e9\u20ac\U0001F600", {U'a', U'\u00e9', U'\u20ac', U'\U0001F600'}},
      {"\xC0\x80", {unicode::replacementCharacter, unicode::replacementCharacter}},  // overlong
      {"\xED\xA0\x80", {unicode::replacementCharacter, unicode::replacementCharacter, unicode::replacementCharacter}},
      {"\xE2\x82", {unicode::replacementCharacter, unicode::replacementCharacter}},  // cut off
      {"\xF4\x90\x80\x80x", {unicode::replacementCharacter, unicode::replacementCharacter, unicode::replacementCharacter,
                             unicode::replacementCharacter, U'x'}},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    std::vector<char32_t> got;
    for (std::size_t at = 0; at < c.text.size();) got.push_back(unicode::decodeNext(c.text, at));
    EXPECT_EQ(got, c.scalars) << c.text;
  }
  std::string round;
  for (char32_t s : {U'a', U'\u00e9', U'\u20ac', U'\U0001F600'}) unicode::appendUtf8(round, s);
  EXPECT_EQ(round, "a\u00e9\u20ac\U0001F600");
}

TEST(Unicode, CurrencySymbolsByGeneralCategory) {
  for (char32_t c : {U'$', U'\u00a3', U'\u20ac', U'\u20b9'}) EXPECT_TRUE(unicode::isCurrencySymbol(c)) << int(c);
  for (char32_t c : {U'a', U'1', U'%', U'\u0301'}) EXPECT_FALSE(unicode::isCurrencySymbol(c)) << int(c);
}

TEST(Unicode, GraphemeClustersKeepCombiningMarksAndEmojiSequences) {
  EXPECT_EQ(unicode::graphemeClusters("e\u0301a"), (std::vector<std::string>{"e\u0301", "a"}));
  EXPECT_EQ(unicode::graphemeClusters("\U0001F469\u200D\U0001F4BBx"),
            (std::vector<std::string>{"\U0001F469\u200D\U0001F4BB", "x"}));
  EXPECT_EQ(unicode::graphemeClusters("\r\n"), (std::vector<std::string>{"\r\n"}));
  EXPECT_TRUE(unicode::graphemeClusters("").empty());
}

TEST(Unicode, NormalisationAndFolding) {
  EXPECT_EQ(unicode::normalizeNfc("e\u0301"), "\u00e9");
  EXPECT_EQ(unicode::normalizeNfkc("\uFB01"), "fi");
  EXPECT_EQ(unicode::foldCase("Stra\u00dfe \u0130"), "strasse i\u0307");
  // Full-width Latin becomes ASCII, half-width Katakana (with its voiced
  // mark) becomes full width; a ligature outside the width forms stays.
  EXPECT_EQ(unicode::foldWidth("\uFF21\uFF42\uFF11\u3000\uFF76\uFF9E\uFB01"), "Ab1 \u30AC\uFB01");
}

TEST(Unicode, GeneralCategoriesOfOneScalar) {
  // Each scalar with the tests that hold for it; every other test is false.
  enum Test { control, format, mark, number, digit, math, space, alnum, upper, lower };
  struct Case {
    char32_t scalar;
    std::vector<Test> holds;
  };
  const Case cases[] = {
      {U'a', {alnum, lower}},
      {U'Q', {alnum, upper}},
      {U'\u0130', {alnum, upper}},           // capital I with dot above
      {U'\u01C5', {alnum}},                  // title-case Dž: neither upper nor lower
      {U'\u2167', {number, alnum, upper}},   // Roman numeral eight: Nl, yet upper-case
      {U'\u02B0', {alnum, lower}},           // modifier letter small h
      {U'7', {number, digit, alnum}},
      {U'\u0663', {number, digit, alnum}},   // Arabic-Indic three
      {U'\u00BD', {number, alnum}},          // one half: No
      {U'\u0301', {mark, alnum}},            // combining acute
      {U'\u0903', {mark, alnum}},            // Devanagari visarga: Mc
      {U'\t', {control}},
      {U'\u007F', {control}},
      {U'\u200B', {format}},                 // zero-width space
      {U'\u00AD', {format}},                 // soft hyphen
      {U'+', {math}},
      {U'\u2212', {math}},                   // minus sign
      {U'$', {}},
      {U' ', {space}},
      {U'\u00A0', {space}},
      {U'\u3000', {space}},
      {U'\u2028', {}},                       // line separator is Zl, not Zs
      {U'-', {}},
      {U'\'', {}},
  };
  for (const Case& c : cases) {
    const auto has = [&](Test t) { return std::find(c.holds.begin(), c.holds.end(), t) != c.holds.end(); };
    SCOPED_TRACE(static_cast<unsigned>(c.scalar));
    EXPECT_EQ(unicode::isControl(c.scalar), has(control));
    EXPECT_EQ(unicode::isFormat(c.scalar), has(format));
    EXPECT_EQ(unicode::isMark(c.scalar), has(mark));
    EXPECT_EQ(unicode::isNumber(c.scalar), has(number));
    EXPECT_EQ(unicode::isDecimalDigit(c.scalar), has(digit));
    EXPECT_EQ(unicode::isMathSymbol(c.scalar), has(math));
    EXPECT_EQ(unicode::isSpaceSeparator(c.scalar), has(space));
    EXPECT_EQ(unicode::isAlphanumeric(c.scalar), has(alnum));
    EXPECT_EQ(unicode::isUppercase(c.scalar), has(upper));
    EXPECT_EQ(unicode::isLowercase(c.scalar), has(lower));
  }
}
