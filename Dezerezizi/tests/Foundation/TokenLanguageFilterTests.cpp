/*
 * Exercises the text side of transcription: which tokens fit a script, how a fitting token is
 * picked from the top candidates, the language codes, constants derived from the audio settings,
 * edit distance and the parsing of vocabulary ids. The token filter builds on the script test:
 * filterTopK passes over candidates whose text does not fit the wanted script and returns the best
 * one left with its probability. The edit distance is also compared with a plain full-table
 * version written in the test. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "Dezerezizi/Foundation/ASRConstants.h"
#include "Dezerezizi/Foundation/StringUtils.h"
#include "Dezerezizi/Foundation/TokenLanguageFilter.h"

using namespace dezerezizi;

namespace {
// One expectation per script, each judged separately, so a text can fit all three, some or none.
struct FitCase {
  const char* label;
  std::string text;
  bool latin;
  bool cyrillic;
  bool greek;
};
}  // namespace

TEST(TokenLanguageFilter, ScriptTableByCase) {
  // A text fits only if all its characters do, so a single Cyrillic letter in a Latin word fails
  // every script. Digits, common punctuation, currency signs and the word marker fit everywhere,
  // control characters nowhere. The combining acute alone fits Latin and Greek but not Cyrillic,
  // which is why a Cyrillic letter carrying it fits none of the three.
  const FitCase cases[] = {
      {"marker and Cyrillic", "\u2581\u043f\u0440\u0438", false, true, false},
      {"marker and ASCII letters", "\u2581hello", true, false, false},
      {"marker only", "\u2581", true, true, true},
      {"two markers only", "\u2581\u2581", true, true, true},
      {"empty", "", true, true, true},
      {"euro and digit", "\u20ac5", true, true, true},
      {"digit and comma", "5,", true, true, true},
      {"rupee sign (currency outside every block)", "\u20b9", true, true, true},
      {"tab", "\t", false, false, false},
      {"C1 control", "\u0085", false, false, false},
      {"e acute", "\u00e9", true, false, false},
      {"s comma below", "\u0219", true, false, false},
      {"alpha with tonos", "\u03ac", false, false, true},
      {"Greek extended", "\u1f00", false, false, true},
      {"Latin extended additional", "\u1ea1", true, false, false},
      {"e with combining acute", "e\u0301", true, false, false},
      {"combining acute alone", "\u0301", true, false, true},
      {"Cyrillic with combining acute", "\u0430\u0301", false, false, false},
      {"CJK", "\u4e2d", false, false, false},
      {"Latin word with Cyrillic letter", "ca\u0442", false, false, false},
      {"malformed byte", "a\xFF", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TokenLanguageFilter::isCompatible(c.text, Script::latin), c.latin) << c.label;
    EXPECT_EQ(TokenLanguageFilter::isCompatible(c.text, Script::cyrillic), c.cyrillic) << c.label;
    EXPECT_EQ(TokenLanguageFilter::isCompatible(c.text, Script::greek), c.greek) << c.label;
  }
  // The raw tests treat the word marker like any other scalar.
  EXPECT_TRUE(TokenLanguageFilter::hasNonLatinCharacter("\u2581a"));
  // An empty text has no character that could be outside Latin.
  EXPECT_FALSE(TokenLanguageFilter::hasNonLatinCharacter(""));
}

TEST(TokenLanguageFilter, FilterTopKPicksTheBestFittingTokenWithItsSoftmaxProbability) {
  const Vocabulary vocabulary = {{10, "\u2581\u043f\u0440\u0438"}, {20, "\u2581the"}, {30, "\u4e2d"}, {40, "\u2581and"}};
  // The highest score belongs to the Cyrillic token 10, so Latin has to fall through to token 20.
  // Token 40 would fit as well but is not among the candidates.
  const int ids[] = {10, 20, 30};
  const float logits[] = {5.0f, 4.0f, 3.0f};
  const auto choice = TokenLanguageFilter::filterTopK(ids, logits, vocabulary, Script::latin);
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->tokenId, 20);
  // The softmax runs over all three candidates, the rejected ones included: e^-1 / (1 + e^-1 +
  // e^-2) = 0.368 / 1.503 = 0.245. Taken over the fitting tokens alone it would be 1, which would
  // hide that the model preferred another script.
  const double expected = std::exp(-1.0) / (1 + std::exp(-1.0) + std::exp(-2.0));
  EXPECT_NEAR(choice->probability, expected, 1e-6);
  EXPECT_NEAR(choice->probability, 0.245, 1e-3);
}

TEST(TokenLanguageFilter, FilterTopKTiesUnknownIdsAndNoCandidates) {
  const Vocabulary vocabulary = {{1, "a"}, {2, "b"}, {3, "\u4e2d"}, {4, "\u2581"}};
  {
    const int ids[] = {3, 2, 1};
    // Tokens 2 and 1 tie at 2.0, and the one listed first wins, not the one with the smaller id.
    const float logits[] = {9.0f, 2.0f, 2.0f};
    EXPECT_EQ(TokenLanguageFilter::filterTopK(ids, logits, vocabulary, Script::latin)->tokenId, 2);
  }
  {
    // Id 99 is not in the vocabulary, so there is no text to judge. It is skipped despite its
    // higher score.
    const int ids[] = {99, 1};
    const float logits[] = {9.0f, 1.0f};
    EXPECT_EQ(TokenLanguageFilter::filterTopK(ids, logits, vocabulary, Script::latin)->tokenId, 1);
  }
  {
    const int ids[] = {99, 3};
    const float logits[] = {9.0f, 1.0f};
    // One candidate is unknown and the other does not fit, so the result is empty rather than a
    // fallback to the top score.
    EXPECT_EQ(TokenLanguageFilter::filterTopK(ids, logits, vocabulary, Script::latin), std::nullopt);
  }
  {
    // A marker-only token is a candidate in any script; lists of unequal
    // length use the shorter one.
    const int ids[] = {4, 1, 2};
    // The third id has no score and drops out. Of the other two, "a" is not Greek, which leaves
    // the bare marker.
    const float logits[] = {0.5f, 0.25f};
    EXPECT_EQ(TokenLanguageFilter::filterTopK(ids, logits, vocabulary, Script::greek)->tokenId, 4);
    EXPECT_EQ(TokenLanguageFilter::filterTopK(std::span<const int>(), logits, vocabulary, Script::latin), std::nullopt);
  }
  {
    const int ids[] = {1, 2};
    // With an infinite score the softmax would compute infinity minus infinity, which is not a
    // number. The token is still chosen, but its probability is reported as 0 so that no NaN
    // reaches the caller.
    const float logits[] = {INFINITY, 1.0f};
    const auto choice = TokenLanguageFilter::filterTopK(ids, logits, vocabulary, Script::latin);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->tokenId, 1);
    EXPECT_EQ(choice->probability, 0.0f);
  }
}

TEST(Language, CodesScriptsAndOrder) {
  // The size and both ends of the list are pinned, so adding or reordering languages has to be
  // reflected here.
  ASSERT_EQ(allLanguages().size(), 28u);
  EXPECT_EQ(allLanguages().front(), Language::english);
  EXPECT_EQ(allLanguages().back(), Language::greek);
  EXPECT_EQ(languageFromCode("el"), Language::greek);
  EXPECT_EQ(script(*languageFromCode("el")), Script::greek);
  EXPECT_EQ(languageFromCode("xx"), std::nullopt);
  // Codes are matched exactly: upper case is not folded.
  EXPECT_EQ(languageFromCode("EN"), std::nullopt);
  // The round trip would fail if two languages shared a code, because the lookup can return only
  // one of them.
  for (auto language : allLanguages()) EXPECT_EQ(languageFromCode(code(language)), language);
  EXPECT_EQ(code(Language::bosnian), "bs");
  EXPECT_EQ(script(Language::bosnian), Script::latin);
  EXPECT_EQ(script(Language::russian), Script::cyrillic);
  EXPECT_EQ(script(Language::serbian), Script::cyrillic);
  EXPECT_EQ(code(Language::ukrainian), "uk");
}

TEST(ASRConstants, PunctuationIdsAndDerivedCounts) {
  const Vocabulary vocabulary = {
      {1, "\u2581."}, {2, "\u2581\u2581."}, {3, " ?"}, {4, "!"}, {5, "\u2581\u3002"}, {6, "\u2581,"}, {7, "..."}, {8, "  ?"}};
  // At most one leading marker or space is removed, and what remains must be a single
  // sentence-ending mark. That drops 2 and 8 (two leading characters), 6 (a comma) and 7 (three
  // characters), while the ideographic full stop of 5 counts.
  EXPECT_EQ(ASRConstants::punctuationTokenIds(vocabulary), (std::set<std::int64_t>{1, 3, 4, 5}));
  EXPECT_EQ(ASRConstants::minimumSampleCount(16000), 4800);
  // The minimum is 0.3 seconds at either rate: 0.3 * 44100 = 13230.
  EXPECT_EQ(ASRConstants::minimumSampleCount(44100), 13230);
  EXPECT_EQ(ASRConstants::encoderFrameCount(0), 0);
  EXPECT_EQ(ASRConstants::encoderFrameCount(1280), 1);
  // A started frame counts as a whole one. At 1280 samples per frame, one sample more already
  // needs a second frame.
  EXPECT_EQ(ASRConstants::encoderFrameCount(1281), 2);
  EXPECT_EQ(ASRConstants::maxModelSamples, ASRConstants::sampleRate * 15);
  EXPECT_EQ(ASRConstants::samplesPerEncoderFrame, ASRConstants::melHopLength * ASRConstants::encoderSubsampling);
}

TEST(StringUtils, LevenshteinOverCharactersAndElements) {
  EXPECT_EQ(StringUtils::levenshteinDistance("kitten", "sitting"), 3u);
  EXPECT_EQ(StringUtils::levenshteinDistance("", "abc"), 3u);
  EXPECT_EQ(StringUtils::levenshteinDistance("abc", ""), 3u);
  EXPECT_EQ(StringUtils::levenshteinDistance("same", "same"), 0u);
  // A letter with a combining mark is one character, equal to its
  // precomposed form; a marked and an unmarked letter differ by one.
  EXPECT_EQ(StringUtils::levenshteinDistance("cafe\u0301", "caf\u00e9"), 0u);
  EXPECT_EQ(StringUtils::levenshteinDistance("cafe\u0301", "cafe"), 1u);
  EXPECT_EQ(StringUtils::levenshteinDistance("\u043f\u0440\u0438", "\u043f\u0440\u043e"), 1u);
  // Elements are compared as wholes, so the distance works on any sequence: here one number is
  // deleted.
  EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<int>{1, 2, 3}, std::vector<int>{1, 3}), 1u);
  // One word is replaced and one is added. The letters inside the words do not matter.
  EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<std::string>{"the", "cat"}, std::vector<std::string>{"a", "cat", "sat"}),
            2u);
  // Against the whole table, on both sides of the length the row is kept on
  // the stack for, either way round.
  const auto table = [](const std::vector<int>& a, const std::vector<int>& b) {
    // Cell (i, j) holds the distance between the first i elements of a and the first j of b.
    // Keeping the whole table costs memory but is simple enough to serve as the reference.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    // Reducing i elements to nothing takes i deletions, and the first row counts insertions in the
    // same way.
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
      for (std::size_t j = 1; j <= b.size(); ++j) {
        // The cheapest of a deletion, an insertion, and a replacement that costs nothing when the
        // two elements are equal.
        d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      }
    }
    return d[a.size()][b.size()];
  };
  // The fixed seed gives the same sequences on every run, so a failure can be repeated.
  std::mt19937 random(41);
  // Alphabets of a few and of many elements (every element of a text
  // distinct, or none shared).
  for (const int letters : {3, 50, 1000}) {
    for (const auto& [m, n] :
         std::vector<std::pair<int, int>>{{5, 9}, {63, 2}, {40, 63}, {64, 64}, {3, 130}, {200, 90}, {1, 1}, {65, 64}}) {
      std::vector<int> a(static_cast<std::size_t>(m)), b(static_cast<std::size_t>(n));
      for (int& x : a) x = static_cast<int>(random() % letters);
      for (int& x : b) x = static_cast<int>(random() % letters);
      EXPECT_EQ(StringUtils::levenshteinDistance(a, b), table(a, b)) << m << " " << n << " of " << letters;
      // The distance is symmetric, so swapping the arguments must give the same number even where
      // the lengths differ greatly, as with 3 and 130.
      EXPECT_EQ(StringUtils::levenshteinDistance(b, a), table(a, b)) << n << " " << m << " of " << letters;
    }
  }
}

TEST(StringUtils, SignedDecimalIdsOfVocabularyFiles) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  // The whole text must be one optional sign followed by ASCII digits, with no spaces around it.
  // Both ends of the 64-bit range are accepted and one step beyond either is refused. The lowest
  // value has no positive counterpart in 64 bits, so reading the digits as a positive signed
  // number and negating afterwards would lose it.
  const Case cases[] = {
      {"12", 12},
      {"+12", 12},
      {"-3", -3},
      {"007", 7},
      {"-0", 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"abc", std::nullopt},
      {"1.5", std::nullopt},
      {"12a", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-3", std::nullopt},
      {"--3", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // an Arabic-Indic digit is no ASCII digit
  };
  for (const Case& c : cases) EXPECT_EQ(StringUtils::parseSignedDecimal(c.text), c.value) << c.text;
}
