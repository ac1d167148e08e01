/*
 * Checks how a text is cut into ranges for synthesis and how FstTextNormalizer deals with the
 * library beneath it. The splitter takes grapheme clusters and returns half-open index ranges into
 * them, tested first with fixed tables and then with random texts that must satisfy general
 * properties. Most normalizer tests install a ScopedFakeLibrary for the length of a scope and then
 * read fakeLedger to see which inputs arrived and whether the returned strings were released. The
 * Hindi test goes to the real library instead.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "Dezerezizi/TtsFrontEnd/SynthesisText.h"
#include "Dezerezizi/tests/Tts/FakeTextNormLibrary.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {
namespace {

using Ranges = std::vector<CharacterRange>;

std::vector<std::string> charactersOf(std::string_view text) { return platform::unicode::graphemeClusters(text); }

// The limit and the returned indices count grapheme clusters, not bytes, so a piece cannot be used
// as an offset into the text itself.
Ranges split(std::string_view text, std::int64_t limit) {
  const auto characters = charactersOf(text);
  return splitSynthesisText(characters, limit, synthesisBreakCharacters());
}

TEST(SplitSynthesisText, CutsAfterTheLastBlankOrBreakOfEachWindow) {
  struct Case {
    std::string name;
    std::string text;
    std::int64_t limit;
    Ranges pieces;
  };
  // Take "abcde, fghij klmno" with limit 10. The first window is "abcde, fgh", whose last blank is
  // at 6, so the cut falls after it and trimming leaves {0, 6}. The next window starts at 7 and
  // has its last blank at 12, which gives {7, 12}, and the rest is {13, 18}. A break character
  // stays with the piece before it, while a blank at a cut is dropped. A window without a usable
  // cut is cut hard at the limit.
  const std::vector<Case> cases = {
      {"exactly the limit, blanks around", "  abc def  ", 11, {{2, 9}}},
      {"limit 10 on 18 characters", "abcde, fghij klmno", 10, {{0, 6}, {7, 12}, {13, 18}}},
      {"a 25-character word", std::string(25, 'w'), 10, {{0, 10}, {10, 20}, {20, 25}}},
      {"a break first in its window is no cut", "abcd ,efghijk", 5, {{0, 4}, {5, 10}, {10, 13}}},
      {"cut after a break character", "one,two,three", 6, {{0, 4}, {4, 8}, {8, 13}}},
      {"every break character", "a\u2026b\u2014c/d!e?f", 2, {{0, 2}, {2, 4}, {4, 6}, {6, 8}, {8, 10}, {10, 11}}},
      {"blanks only, short", " \t\n ", 10, {}},
      {"blanks only, long", std::string(30, ' '), 7, {}},
      {"empty", "", 5, {}},
      {"limit 1", "ab c", 1, {{0, 1}, {1, 2}, {3, 4}}},
      // U+037E is canonically a semicolon; U+00B7 is no break character.
      {"canonical equivalent of a break", "ab\u037Ecde", 4, {{0, 3}, {3, 6}}},
      {"other punctuation", "ab\u00B7cde", 4, {{0, 4}, {4, 6}}},
      // A combining mark makes one character with its base.
      {"combining marks count once", "e\u0301e\u0301e\u0301 x", 4, {{0, 3}, {4, 5}}},
      {"tab at a cut", "abc\tdefg", 4, {{0, 3}, {4, 8}}},
      {"tabs only", "\t\t", 1, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.text, c.limit), c.pieces) << c.name;
}

TEST(SplitSynthesisText, AnEmptyBreakSetCutsOnlyAtBlanks) {
  const auto characters = charactersOf("one,two,three");
  // Without break characters the commas count as ordinary letters, so the 13 characters are cut
  // hard at 6 and 12. The same text and limit with the default set gives {0, 4}, {4, 8}, {8, 13}
  // in the table above.
  EXPECT_EQ(splitSynthesisText(characters, 6, TtsCharacterSet{}), (Ranges{{0, 6}, {6, 12}, {12, 13}}));
}

TEST(SplitSynthesisText, ALimitBelowOneIsRefusedNamingIt) {
  const auto characters = charactersOf("text");
  // The negative limits would become huge values if they were converted to an unsigned size before
  // the check, and would then pass as valid.
  for (std::int64_t limit : {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min()}) {
    try {
      splitSynthesisText(characters, limit, synthesisBreakCharacters());
      // Without this a call that returns normally would run no assertion, and the test would pass.
      ADD_FAILURE() << "accepted " << limit;
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find("maxLength"), std::string::npos) << error.what();
    }
  }
}

// Says which characters may be missing between pieces. It is enough that the first code point is
// white space, even if a combining mark follows it in the same cluster; otherwise every code point
// must be white space or a line break. Decoding moves the position on, which is why the loop
// starts again at 0.
bool isBlankOrTrimmable(const std::string& character) {
  std::size_t at = 0;
  if (platform::unicode::isWhiteSpace(platform::unicode::decodeNextLossy(character, at))) return true;
  for (at = 0; at < character.size();) {
    if (!platform::unicode::isWhitespaceOrNewline(platform::unicode::decodeNextLossy(character, at))) return false;
  }
  return true;
}

// Stricter than the test above, since every code point of the cluster has to be white space or a
// line break. A piece may neither begin nor end with such a character.
bool isTrimmable(const std::string& character) {
  for (std::size_t at = 0; at < character.size();) {
    if (!platform::unicode::isWhitespaceOrNewline(platform::unicode::decodeNextLossy(character, at))) return false;
  }
  return true;
}

TEST(SplitSynthesisText, RandomTextsKeepEveryPieceWithinTheLimitAndCoverTheText) {
  // The fixed seed repeats the same texts on each run with the same standard library, so the round
  // number in a failure message is enough to find the case again.
  std::mt19937 random(20240611);
  // The plain space is listed three times to be picked more often, three times in eight. The pair
  // \r\n forms a single grapheme cluster and so counts as one character.
  const std::vector<std::string> blanks = {" ", " ", " ", "\t", "\n", "\u00a0", "\u3000", "\r\n"};
  const std::vector<std::string> breaks = {",", ".", ";", ":", "!", "?", "\u2026", "\u2014", "/"};
  const std::vector<std::string> marked = {"e\u0301", "a\u0308\u0323", "\U0001F44D\U0001F3FD", "\u00e9"};
  const auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int tokens = std::uniform_int_distribution<int>(0, 40)(random);
    for (int t = 0; t < tokens; ++t) {
      switch (std::uniform_int_distribution<int>(0, 5)(random)) {
        case 0:
        case 1: text += std::string(std::uniform_int_distribution<std::size_t>(1, 9)(random), 'a' + t % 26); break;
        case 2: text += pick(blanks); break;
        case 3: text += pick(breaks); break;
        // Thirty letters in a row are longer than most of the limits drawn below, which forces
        // hard cuts inside a word.
        case 4: text += std::string(30, 'z'); break;
        default: text += pick(marked); break;
      }
    }
    const std::int64_t limit = std::uniform_int_distribution<std::int64_t>(1, 40)(random);
    const auto characters = charactersOf(text);
    const auto pieces = splitSynthesisText(characters, limit, synthesisBreakCharacters());
    SCOPED_TRACE("round " + std::to_string(round) + " limit " + std::to_string(limit));
    // End of the last piece seen so far. Everything between it and the start of the next piece was
    // dropped by the splitter.
    std::size_t covered = 0;
    for (const auto& piece : pieces) {
      // The range checks are ASSERTs and come first because the lines after them index characters
      // with start and end - 1; an empty or overlong piece would read out of bounds.
      ASSERT_LT(piece.start, piece.end);
      ASSERT_LE(piece.end - piece.start, static_cast<std::size_t>(limit));
      ASSERT_LE(piece.end, characters.size());
      ASSERT_GE(piece.start, covered) << "pieces out of order or overlapping";
      EXPECT_FALSE(isTrimmable(characters[piece.start]));
      EXPECT_FALSE(isTrimmable(characters[piece.end - 1]));
      for (std::size_t i = covered; i < piece.start; ++i) {
        ASSERT_TRUE(isBlankOrTrimmable(characters[i])) << "lost character " << i << " '" << characters[i] << "'";
      }
      covered = piece.end;
    }
    // The tail after the last piece needs its own check. When there are no pieces at all, this
    // loop covers the whole text.
    for (std::size_t i = covered; i < characters.size(); ++i) {
      ASSERT_TRUE(isBlankOrTrimmable(characters[i])) << "lost trailing character " << i;
    }
  }
}

using testing::fakeLedger;
using testing::ScopedFakeLibrary;
using Language = FstTextNormalizer::Language;

TEST(FstTextNormalizer, LanguageCodesBothWays) {
  const std::vector<std::pair<Language, std::string>> codes = {
      {Language::english, "en"}, {Language::mandarin, "zh"}, {Language::japanese, "ja"}, {Language::french, "fr"},
      {Language::spanish, "es"}, {Language::german, "de"},   {Language::hindi, "hi"},
  };
  ScopedFakeLibrary fake(testing::markerLibrary);
  for (const auto& [language, code] : codes) {
    EXPECT_EQ(FstTextNormalizer::rawValue(language), code);
    EXPECT_EQ(FstTextNormalizer::languageFromRawValue(code), language);
    EXPECT_EQ(FstTextNormalizer::normalize("say MARKER", language), "say marked");
    EXPECT_EQ(fakeLedger().languages.back(), code);
  }
  // The lookup is exact: upper case is not folded, and a code outside the list gives no language.
  EXPECT_EQ(FstTextNormalizer::languageFromRawValue("EN"), std::nullopt);
  EXPECT_EQ(FstTextNormalizer::languageFromRawValue("it"), std::nullopt);
  // One call for each of the seven languages above, and one string to give back for each call.
  EXPECT_EQ(fakeLedger().handedOut, 7);
  EXPECT_EQ(fakeLedger().released, 7);
  EXPECT_EQ(fakeLedger().foreignReleases, 0);
}

TEST(FstTextNormalizer, NoAnswerGivesTheExactInputBack) {
  ScopedFakeLibrary fake(testing::nullLibrary);
  // Blanks at both ends make a trimmed copy visible, both in the fallback answer and in what the
  // library was given.
  const std::string text = "  I have 23 apples.\t\n";
  EXPECT_EQ(FstTextNormalizer::normalize(text, Language::english), text);
  EXPECT_EQ(fakeLedger().inputs, (std::vector<std::string>{text}));
}

TEST(FstTextNormalizer, EveryReturnedStringIsReleasedOnce) {
  // One library answers with the same text and the other with a changed one, so the release must
  // not depend on whether the text changed. Expecting five in both passes relies on each
  // ScopedFakeLibrary starting with a fresh ledger.
  for (const auto* library : {&testing::unchangedLibrary, &testing::markerLibrary}) {
    ScopedFakeLibrary fake(*library);
    for (int i = 0; i < 5; ++i) FstTextNormalizer::normalize("a MARKER " + std::to_string(i), Language::german);
    EXPECT_EQ(fakeLedger().handedOut, 5);
    EXPECT_EQ(fakeLedger().released, 5);
    EXPECT_TRUE(fakeLedger().outstanding.empty());
    EXPECT_EQ(fakeLedger().foreignReleases, 0);
  }
}

TEST(FstTextNormalizer, TextWithANulByteNeverReachesTheLibrary) {
  ScopedFakeLibrary fake(testing::markerLibrary);
  // The explicit length is needed, since a string built from the literal alone would stop at the
  // NUL. The library takes C strings and would see only the first MARKER, so the whole text is
  // returned unread.
  const std::string text("MARKER\0MARKER", 13);
  EXPECT_EQ(FstTextNormalizer::normalize(text, Language::english), text);
  EXPECT_TRUE(fakeLedger().inputs.empty());
}

TEST(FstTextNormalizer, HindiGetsTheLibrarysOwnAnswer) {
  const std::string text = "\u092e\u0947\u0930\u0947 \u092a\u093e\u0938 23 \u0938\u0947\u092c \u0939\u0948\u0902 \u20b9500";
  const auto& real = TextNormLibrary::real();
  // The expected words come from the real library at run time, so the test holds the wrapper to
  // passing the answer on, not to a certain wording.
  const auto expected = real.take(real.fstNormalize(text.c_str(), "hi"));
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(FstTextNormalizer::normalize(text, Language::hindi), *expected);
}

}  // namespace
}  // namespace dezerezizi
