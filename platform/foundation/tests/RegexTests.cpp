/*
 * Checks a regular expression wrapper over ICU that takes UTF-8 text and answers with byte ranges
 * into it. Matches hold ranges and not text, so the searched text is passed again to cut a group
 * out. A compiled pattern is constant and is shared between threads in the last test.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/foundation/Text/Regex.h"

namespace rx = platform::regex;

namespace {
std::vector<std::string> wholeMatches(const rx::Regex& regex, std::string_view text) {
  std::vector<std::string> out;
  for (const auto& m : regex.allMatches(text)) out.emplace_back(m.groupText(text, 0));
  return out;
}
}  // namespace

TEST(Regex, MatchesAreUtf8ByteRangesInOrder) {
  const rx::Regex digits("\\d+");
  const std::string text = "\u00e9t\u00e9 12, \U0001F600 345 \u0663\u0664";
  const auto matches = digits.allMatches(text);
  // The accented letters take two bytes each, so the first number starts at 5 + 1 = 6. A comma, a
  // space, a four-byte emoji and another space then bring the second to 8 + 7 = 15. Counted in
  // UTF-16 units they would start at 4 and 11.
  ASSERT_EQ(matches.size(), 3u);
  EXPECT_EQ(matches[0].range(), (rx::Range{6, 8}));
  EXPECT_EQ(matches[1].range(), (rx::Range{15, 18}));
  EXPECT_EQ(matches[2].groupText(text, 0), "\u0663\u0664");  // \d is any decimal digit
  EXPECT_EQ(digits.firstMatch(text)->range(), matches[0].range());
  EXPECT_FALSE(digits.firstMatch("none here").has_value());
}

TEST(Regex, GroupThatTookNoPartDiffersFromAnEmptyOne) {
  const rx::Regex regex("(a)|(b)(c?)");
  EXPECT_EQ(regex.groupCount(), 3u);
  const auto matches = regex.allMatches("ab");
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0].group(1), (rx::Range{0, 1}));
  EXPECT_FALSE(matches[0].group(2).has_value());
  EXPECT_FALSE(matches[0].group(3).has_value());
  EXPECT_FALSE(matches[1].group(1).has_value());
  EXPECT_EQ(matches[1].group(2), (rx::Range{1, 2}));
  EXPECT_EQ(matches[1].group(3), (rx::Range{2, 2}));  // took part, matched nothing
  EXPECT_EQ(matches[1].groupText("ab", 3), "");
  // A number beyond the last group gives no value, just like a group that took no part.
  EXPECT_FALSE(matches[1].group(9).has_value());
}

TEST(Regex, CaseInsensitiveAndMultiLineOptions) {
  EXPECT_EQ(wholeMatches(rx::Regex("<sub>"), "<SUB> <sub>"), (std::vector<std::string>{"<sub>"}));
  EXPECT_EQ(wholeMatches(rx::Regex("<sub>", {.caseInsensitive = true}), "<SUB> <sub>"),
            (std::vector<std::string>{"<SUB>", "<sub>"}));
  // Without the option ^ holds only at the start of the text, so the word after the newline is not
  // found.
  EXPECT_EQ(wholeMatches(rx::Regex("^\\w+"), "one\ntwo"), (std::vector<std::string>{"one"}));
  EXPECT_EQ(wholeMatches(rx::Regex("^\\w+", {.multiLine = true}), "one\ntwo"),
            (std::vector<std::string>{"one", "two"}));
}

TEST(Regex, LookBehindEmptyMatchesAndIllFormedText) {
  const rx::Regex number("(?<![A-Za-z0-9.,:])([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9])");
  // The look-behind rejects the 8 in x8 and the 5 in 1.5, and the look-aheads reject the 9 in 9y
  // and the 1 in 1.5. The 10 cannot shrink to 1, since a digit may not follow.
  EXPECT_EQ(wholeMatches(number, "7 x8 9y 1.5 10"), (std::vector<std::string>{"7", "10"}));
  // An empty pattern matches once between every two characters.
  EXPECT_EQ(rx::Regex("").allMatches("\u00e9a").size(), 3u);
  // A cut-off sequence is one U+FFFD: ranges around it stay on its edges.
  const std::string broken = "1\xE2\x82" "2";
  const auto matches = rx::Regex("[0-9]|\uFFFD").allMatches(broken);
  ASSERT_EQ(matches.size(), 3u);
  EXPECT_EQ(matches[1].range(), (rx::Range{1, 3}));
  EXPECT_EQ(matches[2].range(), (rx::Range{3, 4}));
}

TEST(Regex, BadPatternIsATypedError) {
  try {
    rx::Regex("(unclosed");
    FAIL() << "compiled";
  } catch (const rx::RegexError& error) {
    EXPECT_EQ(error.pattern(), "(unclosed");
    EXPECT_EQ(error.errorName(), "U_REGEX_MISMATCHED_PAREN");
    EXPECT_NE(std::string(error.what()).find("(unclosed"), std::string::npos);
  }
}

TEST(Regex, OnePatternServesManyThreadsAtOnce) {
  const rx::Regex regex("(\\w+)@(\\w+)");
  std::string text;
  for (int i = 0; i < 200; ++i) text += "user" + std::to_string(i) + "@host ";
  std::vector<std::size_t> counts(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < counts.size(); ++t) {
    // Each thread adds to its own slot, so the counts need no lock; the vector must keep its size
    // while they run. The index is captured by value because the loop goes on changing it.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) counts[t] += regex.allMatches(text).size();
    });
  }
  for (auto& thread : threads) thread.join();
  for (auto count : counts) EXPECT_EQ(count, 200u * 20u);
}
