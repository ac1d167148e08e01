#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>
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

// ASCII texts and texts with other characters (which take ICU's rules) cut
// line ends the same way; one text after another, and on another thread,
// gives each its own clusters.
TEST(Unicode, GraphemeClustersOfLineEndsAndSuccessiveTexts) {
  using Clusters = std::vector<std::string>;
  const std::pair<const char*, Clusters> cases[] = {
      {"a\r\nb", {"a", "\r\n", "b"}},
      {"\n\r", {"\n", "\r"}},
      {"\r\r\n\r", {"\r", "\r\n", "\r"}},
      {"x\ty ", {"x", "\t", "y", " "}},
      {"\xC3\xA9\r\n\r", {"\xC3\xA9", "\r\n", "\r"}},
      {"\n\r\xC3\xA9", {"\n", "\r", "\xC3\xA9"}},
      {"e\u0301\u0301\u0301 \u00e9", {"e\u0301\u0301\u0301", " ", "\u00e9"}},
      {"e\u0301a", {"e\u0301", "a"}},
  };
  for (const auto& [text, clusters] : cases) EXPECT_EQ(unicode::graphemeClusters(text), clusters) << text;
  Clusters other;
  std::thread([&] { other = unicode::graphemeClusters("\u00e9e\u0301"); }).join();
  EXPECT_EQ(other, (Clusters{"\u00e9", "e\u0301"}));
}

TEST(Unicode, NormalisationAndFolding) {
  EXPECT_EQ(unicode::normalizeNfc("e\u0301"), "\u00e9");
  EXPECT_EQ(unicode::normalizeNfkc("\uFB01"), "fi");
  EXPECT_EQ(unicode::foldCase("Stra\u00dfe \u0130"), "strasse i\u0307");
  // Full-width Latin becomes ASCII, half-width Katakana (with its voiced
  // mark) becomes full width; a ligature outside the width forms stays.
  EXPECT_EQ(unicode::foldWidth("\uFF21\uFF42\uFF11\u3000\uFF76\uFF9E\uFB01"), "Ab1 \u30AC\uFB01");
}

TEST(Unicode, DecompositionAndRootUpperCasing) {
  EXPECT_EQ(unicode::normalizeNfd("\u00e9\u1e69"), "e\u0301s\u0323\u0307");
  EXPECT_EQ(unicode::normalizeNfd("\uFB01"), "\uFB01");  // compatibility forms stay
  // Full upper-casing: ß grows to SS; the root locale has no Turkish dotted I.
  EXPECT_EQ(unicode::toUpper("stra\u00dfe i \u00e9"), "STRASSE I \u00c9");
  EXPECT_EQ(unicode::toUpper("\u01c6"), "\u01c4");
}

TEST(Unicode, CompatibilityDecomposition) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\u00c9t\u00e9", "E\u0301te\u0301"},  // canonical decompositions too
      {"\uFB01", "fi"},                       // a ligature, which NFD keeps
      {"\u00b2\u2460", "21"},                // superscript and circled digits
      {"\uFF21\u3000", "A "},                // full width
      {"\u00a8", " \u0308"},                  // a spacing diaeresis
      {"\uAC00", "\u1100\u1161"},             // a Hangul syllable
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& [text, decomposed] : cases) EXPECT_EQ(unicode::normalizeNfkd(text), decomposed) << text;
}

TEST(Unicode, QuickNfcAnswersYesOnlyForTextAlreadyComposed) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"plain ASCII", true},
      {"caf\u00e9 \u00df\u0143", true},  // precomposed, below U+0300
      {"\uD55C\uAE00", true},            // precomposed Hangul
      {"\u4F60\u597D\u3002", true},
      {"cafe\u0301", false},              // a combining acute can compose
      {"\u1100\u1161", false},           // conjoining jamo compose
      {"\u0340", false},                  // never in NFC
      {"a\u0316\u0334", false},           // combining classes out of order
  };
  for (const auto& [text, quick] : cases) {
    EXPECT_EQ(unicode::isQuickNfc(text), quick) << text;
    if (quick) {
      EXPECT_EQ(unicode::normalizeNfc(text), text) << text;
    }
  }
}

TEST(Unicode, LowercaseCharacterChangesWhenUpperCasedOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a", true},
      {"z", true},
      {"\u00df", true},        // upper-cases to SS
      {"e\u0301", true},       // one character of two scalars
      {"\u00e9", true},
      {"\u03c2", true},        // final sigma
      {"\u0131", true},        // dotless i
      {"A", false},
      {"\u00c9", false},
      {"1", false},
      {" ", false},
      {"\u01c5", false},       // title case changes both ways
      {"\u4F60", false},       // no case at all
      {"\u00aa", false},       // lower-case by property, but has no upper case
      {"", false},
  };
  for (const auto& [character, lower] : cases) EXPECT_EQ(unicode::isLowercaseCharacter(character), lower) << character;
}

TEST(Unicode, CharacterPropertiesPerScalar) {
  struct Case {
    char32_t scalar;
    bool whiteSpace, alphabetic, diacritic, emoji, emojiPresentation, spaceSeparator, whitespaceOrNewline;
  };
  const std::vector<Case> cases = {
      {U' ', true, false, false, false, false, true, true},
      {U'\t', true, false, false, false, false, false, true},
      {U'\n', true, false, false, false, false, false, true},
      {U'\u0085', true, false, false, false, false, false, true},
      {U'\u00a0', true, false, false, false, false, true, true},
      {U'\u2028', true, false, false, false, false, false, true},
      {U'\u200B', false, false, false, false, false, false, false},  // zero-width space is Cf
      {U'a', false, true, false, false, false, false, false},
      {U'\u0345', false, true, true, false, false, false, false},  // combining ypogegrammeni
      {U'\u0301', false, false, true, false, false, false, false},
      {U'^', false, false, true, false, false, false, false},
      {U'#', false, false, false, true, false, false, false},
      {U'5', false, false, false, true, false, false, false},
      {U'\u263A', false, false, false, true, false, false, false},  // text-style smiley
      {U'\U0001F600', false, false, false, true, true, false, false},
      {U'\u4e00', false, true, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.scalar));
    EXPECT_EQ(unicode::isWhiteSpace(c.scalar), c.whiteSpace);
    EXPECT_EQ(unicode::isAlphabetic(c.scalar), c.alphabetic);
    EXPECT_EQ(unicode::isDiacritic(c.scalar), c.diacritic);
    EXPECT_EQ(unicode::isEmoji(c.scalar), c.emoji);
    EXPECT_EQ(unicode::isEmojiPresentation(c.scalar), c.emojiPresentation);
    EXPECT_EQ(unicode::isSpaceSeparator(c.scalar), c.spaceSeparator);
    EXPECT_EQ(unicode::isWhitespaceOrNewline(c.scalar), c.whitespaceOrNewline);
  }
}

TEST(Unicode, NumericTypeAndValue) {
  struct Case {
    char32_t scalar;
    unicode::NumericType type;
    std::optional<double> value;
  };
  const std::vector<Case> cases = {
      {U'7', unicode::NumericType::decimal, 7},
      {U'\u0663', unicode::NumericType::decimal, 3},  // Arabic-Indic three
      {U'\u00b2', unicode::NumericType::digit, 2},    // superscript two
      {U'\u00bd', unicode::NumericType::numeric, 0.5},
      {U'\u2167', unicode::NumericType::numeric, 8},  // Roman numeral eight
      {U'\u4e94', unicode::NumericType::numeric, 5},  // CJK five
      {U'x', unicode::NumericType::none, std::nullopt},
      {U'-', unicode::NumericType::none, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode::numericType(c.scalar), c.type) << static_cast<unsigned>(c.scalar);
    EXPECT_EQ(unicode::numericValue(c.scalar), c.value) << static_cast<unsigned>(c.scalar);
  }
}

TEST(Unicode, StrictValidationAndLossyDecodingByMaximalSubparts) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  const std::string r = "\uFFFD";
  const std::vector<Case> cases = {
      {"", true, ""},
      {"plain \u00e9\u20ac\U0001F600", true, "plain \u00e9\u20ac\U0001F600"},
      {"\uFFFD", true, "\uFFFD"},           // the replacement character itself is well-formed
      {"a\x80z", false, "a" + r + "z"},     // lone continuation
      {"\xC0\x80", false, r + r},           // overlong lead is no start at all
      {"\xE2\x82", false, r},               // cut-off three-byte sequence: one subpart
      {"\xE2\x82z", false, r + "z"},
      {"\xF0\x9F\x98", false, r},           // cut-off four-byte sequence
      {"\xF0\x9F\x98\x80\xF0\x9F", false, "\U0001F600" + r},
      {"\xED\xA0\x80", false, r + r + r},   // surrogate: ED takes 80..9F only
      {"\xE0\x80\x80", false, r + r + r},   // overlong three-byte form
      {"\xF4\x90\x80\x80", false, r + r + r + r},  // past U+10FFFF
      {"\xF5\x80", false, r + r},
      {"\xE1\x80\xE1\x80\x80", false, r + "\u1000"},
      // Past and inside runs of eight ASCII bytes.
      {"abcdefghij\u00e9klmnopqrstuvw", true, "abcdefghij\u00e9klmnopqrstuvw"},
      {"abcdefgh\x80ijklmnop", false, "abcdefgh" + r + "ijklmnop"},
      {"abcdefghijklmno\xC3", false, "abcdefghijklmno" + r},
      {"\xF0\x8F\xBF\xBF", false, r + r + r + r},  // overlong four-byte form
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", true, "\uFFFF\U0010FFFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode::isValidUtf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(unicode::decodeUtf8Lossy(c.bytes), c.lossy) << ::testing::PrintToString(c.bytes);
  }
}

TEST(Unicode, GraphemeBoundariesAreByteOffsetsOfTheText) {
  EXPECT_EQ(unicode::graphemeClusterBoundaries(""), (std::vector<std::size_t>{0}));
  // "e" + acute (3 bytes), family emoji with joiners (11 bytes), CR LF, "x".
  const std::string text = "e\u0301\U0001F469\u200D\U0001F4BB\r\nx";
  EXPECT_EQ(unicode::graphemeClusterBoundaries(text), (std::vector<std::size_t>{0, 3, 14, 16, 17}));
  // Ill-formed bytes: the cut-off sequence is one character, the stray
  // continuation another.
  EXPECT_EQ(unicode::graphemeClusterBoundaries("a\xE2\x82z\x80"), (std::vector<std::size_t>{0, 1, 3, 4, 5}));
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

TEST(Unicode, NfcQuickCheckAndCombiningClass) {
  struct Case {
    char32_t scalar;
    unicode::QuickCheck check;
    int combiningClass;
  };
  const std::vector<Case> cases = {
      {U'a', unicode::QuickCheck::yes, 0},
      {U'\u00E9', unicode::QuickCheck::yes, 0},     // precomposed e with acute
      {U'\u0301', unicode::QuickCheck::maybe, 230},  // combining acute: may join the letter before
      {U'\u0323', unicode::QuickCheck::maybe, 220},  // combining dot below
      {U'\u212B', unicode::QuickCheck::no, 0},       // the Angstrom sign is never in NFC
      {U'\u0340', unicode::QuickCheck::no, 230},
      {U'\u05B0', unicode::QuickCheck::yes, 10},     // a Hebrew point that composes with nothing
      {U'\u2581', unicode::QuickCheck::yes, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode::nfcQuickCheck(c.scalar), c.check) << std::hex << static_cast<unsigned>(c.scalar);
    EXPECT_EQ(unicode::canonicalCombiningClass(c.scalar), c.combiningClass) << std::hex << static_cast<unsigned>(c.scalar);
  }
}

TEST(UnicodeSeparators, LineAndParagraphSeparatorsAreTheirOwnCategories) {
  struct Case {
    char32_t scalar;
    bool line;
    bool paragraph;
  };
  const Case cases[] = {
      {U'\u2028', true, false}, {U'\u2029', false, true}, {U' ', false, false},
      {U'\n', false, false},    {U'\u0085', false, false}, {U'a', false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.scalar));
    EXPECT_EQ(unicode::isLineSeparator(c.scalar), c.line);
    EXPECT_EQ(unicode::isParagraphSeparator(c.scalar), c.paragraph);
  }
}

TEST(UnicodeLowerCase, AsciiAndOtherTextLowerCaseByTheRootMapping) {
  EXPECT_EQ(unicode::toLower("HeLLo, World 42!"), "hello, world 42!");
  EXPECT_EQ(unicode::toLower(""), "");
  EXPECT_EQ(unicode::toLower("\u00C9T\u00C9"), "\u00E9t\u00E9");
  EXPECT_EQ(unicode::toLower("I\u0130"), "ii\u0307");  // no Turkish dotless i
}
