/*
 * Checks the text normaliser with rows of input and expected output, each run through the whole of
 * PhononTextNormalizer::normalize, so a row shows what all the rules together make of a text.
 * Beyond the rows, one test compares the accent folding table with a list of ranges in both
 * directions, one feeds in bytes that are not UTF-8, and one calls the normaliser from eight
 * threads and compares the results with later calls on the main thread.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Dezerezizi/Phonon/PhononTextNormalizer.h"
#include "Dezerezizi/tests/Phonon/PhononTestSupport.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {
namespace {

using testing::expectNormalized;

// A closing quote at the very end is dropped while an opening one stays, so the guillemets around
// "fine" leave only the first. A text that is nothing but a quote keeps it. The long dashes part
// words with a space, but U+2010 joins them as a hyphen.
TEST(PhononNormalizer, QuotesAndDashesBecomeAsciiAndClosingQuotesGoAtTheEnd) {
  expectNormalized({
      {"He said \u201Cstop.\u201D", "He said \"stop."},
      {"He left.'", "He left."},
      {"He left.\u2019", "He left."},
      {"'Yes,' she said", "'Yes,' she said"},
      {"'", "'"},
      {"it\u2019s \u00ABfine\u00BB", "it's \"fine"},
      {"a\u2014b", "a b"},
      {"a\u2013b", "a b"},
      {"a\u2010b", "a-b"},
  });
}

// Filled stars are the score, and empty ones add "out of" with the total. A half star counts in
// both: three filled, one empty and a half read as 3 point 5 out of 5. The half also ends the
// rating, so an empty star after it starts a new one.
TEST(PhononNormalizer, StarRatings) {
  expectNormalized({
      {"Rated \u2605\u2605\u2605\u2606\u2606 overall", "Rated 3 out of 5 stars overall"},
      {"\u2605", "1 stars"},
      {"\u2606", "0 out of 1 stars"},
      {"\u2605\u2605\u2605\u2605\u00BD", "4 point 5 stars"},
      {"\u2605\u2605\u2605\u2606\u00BD", "3 point 5 out of 5 stars"},
      {"\u2605\u00BD\u2606", "1 point 5 stars 0 out of 1 stars"},
  });
}

// The singular needs the whole number to be 1, with or without a minus: 21 and 0.1 end in 1 and
// still take "degrees". A C right after the sign means Celsius only when no letter follows it.
TEST(PhononNormalizer, DegreesAndNumberSigns) {
  expectNormalized({
      {"It was 25\u00B0C", "It was 25 degrees Celsius"},
      {"1\u00B0F today", "1 degree Fahrenheit today"},
      {"1\u00B0", "1 degree"},
      {"-1\u00B0", "minus 1 degree"},
      {"21\u00B0", "21 degrees"},
      {"0.1\u00B0", "0 point 1 degrees"},
      {"30\u00B0Cx", "30 degrees Cx"},
      {"N\u00B0 5", "Number 5"},
      {"n.\u00BA 3", "number 3"},
      {"No\u00B0", "No degrees"},
      {"a\u00BA", "a\u00BA"},
  });
}

// A run of superscripts is read as one exponent, so 2 with a raised 1 and 0 is to the power of 10.
// A raised digit with no base directly before it becomes a plain digit.
TEST(PhononNormalizer, ExponentsSubscriptsGreekAndMathematicalWords) {
  expectNormalized({
      {"\u03C0r\u00B2", "pi r squared"},
      {"E=mc\u00B2", "E equals mc squared"},
      {"\u00B2", "2"},
      {"2\u00B9\u2070", "2 to the power of 10"},
      {"x\u00B3", "x cubed"},
      {"10\u207B\u00B9", "10 to the power of minus 1"},
      {"(a+b)\u00B2", ", a plus b, squared"},
      {"a \u00B2", "a 2"},
      {"H\u2082O", "H2O"},
      {"\u03A3 \u03C2 \u03A9", "sigma sigma omega"},
      {"3\u00D72", "3 times 2"},
      {"x\u2260y", "x is not equal to y"},
      {"\u00B15", "plus or minus 5"},
      {"~5 km", "about 5 km"},
      {"~ok", "~ok"},
      {"dial *67", "dial star 67"},
      {"a*b", "a b"},
      {"I \u2764\uFE0F it", "I love it"},
  });
}

TEST(PhononNormalizer, LatinLettersBeyondLatin1AreFolded) {
  expectNormalized({
      {"h\u0159\u00E1t", "hr\u00E1t"},
      {"\u0141\u00F3d\u017A", "\u0141\u00F3dz"},
      {"\u00CC\u00D2\u00DD\u00EC\u00F2\u00FD\u00FF", "IOYioyy"},
      {"\u00C0\u00E9\u00F1\u00FC", "\u00C0\u00E9\u00F1\u00FC"},
  });
}

TEST(PhononNormalizer, PunctuationAndSeparators) {
  expectNormalized({
      {"wait ...", "wait."},
      {"wait\u2026", "wait."},
      {"Really?!", "Really?!"},
      {"Price: 5 \u20AC", "Price, 5 euros"},
      {"10:30", "10:30"},
      {"Note: see (below); done", "Note, see, below, done"},
      {"(a)", ", a,"},
      {"a [b] {c} \u2022 d \u2192 e", "a b c d e"},
  });
}

TEST(PhononNormalizer, WhitespaceEmojiAndControlsDisappear) {
  expectNormalized({
      {"", ""},
      {"   \t\n ", ""},
      {" \U0001F600 \U0001F389\u200D\uFE0F ", ""},
      {"a  \t b\n\nc", "a b c"},
      {"ok \U0001F44D\U0001F3FD done", "ok done"},
      {"a\x01" "b", "a b"},
  });
}

TEST(PhononNormalizer, InvalidBytesBecomeReplacementCharacters) {
  // The literal is cut before the b because a hex escape takes in every hex digit that follows, b
  // included.
  const std::string out = PhononTextNormalizer::normalize("a\xFF" "b \xE2\x82");
  EXPECT_TRUE(platform::unicode::isValidUtf8(out));
  // The cut-off sequence E2 82 gives two replacement characters, one for each byte.
  EXPECT_EQ(out, "a\uFFFDb \uFFFD\uFFFD");
}

// The ranges whose precomposed letters lose their accent.
constexpr std::pair<char32_t, char32_t> foldingRanges[] = {
    {0x00CC, 0x00CC}, {0x00D2, 0x00D2}, {0x00DD, 0x00DD}, {0x00EC, 0x00EC}, {0x00F2, 0x00F2},
    {0x00FD, 0x00FD}, {0x00FF, 0x010F}, {0x0112, 0x0125}, {0x0128, 0x0130}, {0x0134, 0x0137},
    {0x0139, 0x013E}, {0x0143, 0x0148}, {0x014C, 0x0151}, {0x0154, 0x0165}, {0x0168, 0x017E},
    {0x01A0, 0x01A1}, {0x01AF, 0x01B0}, {0x01CD, 0x01DC}, {0x01DE, 0x01E1}, {0x01E6, 0x01ED},
    {0x01F0, 0x01F0}, {0x01F4, 0x01F5}, {0x01F8, 0x01FB}, {0x0200, 0x021B}, {0x021E, 0x021F},
    {0x0226, 0x0233}, {0x1E00, 0x1E99}, {0x1EA0, 0x1EF9},
};

bool inFoldingRanges(char32_t c) {
  for (const auto& [first, last] : foldingRanges) {
    if (c >= first && c <= last) return true;
  }
  return false;
}

TEST(PhononNormalizer, FoldingTableHoldsExactlyTheListedRanges) {
  const auto& table = PhononTextNormalizer::latinFolding();
  // The lengths of the ranges add up to 442, so a change to foldingRanges needs a new number here.
  EXPECT_EQ(table.size(), 442u);
  for (const auto& [key, base] : table) {
    EXPECT_TRUE(inFoldingRanges(key)) << std::hex << static_cast<unsigned>(key);
    EXPECT_TRUE((base >= U'A' && base <= U'Z') || (base >= U'a' && base <= U'z'));
  }
  for (const auto& [first, last] : foldingRanges) {
    for (char32_t c = first; c <= last; ++c) {
      EXPECT_TRUE(table.contains(c)) << std::hex << static_cast<unsigned>(c);
    }
  }
  const std::vector<std::pair<char32_t, char32_t>> pairs = {
      {U'\u0100', U'A'}, {U'\u010D', U'c'}, {U'\u0159', U'r'}, {U'\u00FF', U'y'}};
  for (const auto& [key, base] : pairs) {
    ASSERT_TRUE(table.contains(key));
    EXPECT_EQ(table.at(key), base);
  }
  for (char32_t kept : {U'\u0141', U'\u0110', U'\u0126', U'\u00D8', U'\u0152', U'\u00E9', U'\u00C0'}) {
    EXPECT_FALSE(table.contains(kept)) << std::hex << static_cast<unsigned>(kept);
  }
}

TEST(PhononNormalizer, ConcurrentCallsGiveTheSameOutputs) {
  const std::vector<std::string> texts = {
      "It costs $5 million, call +1 555 123 4567.", "Rated \u2605\u2605\u2605\u2606\u2606 overall",
      "h\u0159\u00E1t \u0141\u00F3d\u017A", "john.doe@example.org, https://www.example.com/sale-2",
      "E=mc\u00B2 at 25\u00B0C", "Lt. Col. sooooo and/or C++"};
  // The threads are the first callers, so the one-time tables are built
  // under contention.
  std::vector<std::vector<std::string>> results(8);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    // Each thread appends only to its own vector, and results is not resized while they run, so no
    // lock is needed and the references stay valid.
    threads.emplace_back([&texts, &result] {
      for (int round = 0; round < 20; ++round) {
        for (const auto& text : texts) result.push_back(PhononTextNormalizer::normalize(text));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t t = 0; t < texts.size(); ++t) {
    const std::string expected = PhononTextNormalizer::normalize(texts[t]);
    for (const auto& result : results) {
      ASSERT_EQ(result.size(), 20 * texts.size());
      // Each round appends the six texts in order, so the outputs of text t stand at t, t + 6, t +
      // 12 and so on.
      for (std::size_t r = t; r < result.size(); r += texts.size()) EXPECT_EQ(result[r], expected);
    }
  }
}

}  // namespace
}  // namespace dezerezizi
