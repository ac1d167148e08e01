/*
 * Checks how a final 儿 is treated: takesErhua decides from the word and the characters before it
 * whether the 儿 colours the preceding syllable, and mergeSuffixes then folds a marked er into its
 * host syllable. The fold can also keep a parallel list of flags aligned with the syllables.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Dezerezizi/TtsLanguages/Mandarin/MandarinErhua.h"
#include "Dezerezizi/tests/TtsLanguages/Mandarin/MandarinTestText.h"

namespace dezerezizi {
namespace {

using Syllable = MandarinPinyinNormalizer::Syllable;
using Chars = std::vector<std::string>;

TEST(MandarinErhuaTest, TakesErhuaByTheWordLists) {
  struct Case {
    const char* word;
    const char* preceding;
    bool expected;
  };
  // A word that is just 儿 is judged with the text before it: after 我的女 it completes 女儿 and stays a
  // full syllable, after 这 it is erhua, and with nothing before it there is no host. The
  // traditional 兒 follows the same rules.
  const Case cases[] = {
      {"女儿", "", false},  {"小孩儿", "", true},  {"婴幼儿", "", false}, {"胡同兒", "", true}, {"儿", "我的女", false},
      {"儿", "这", true},   {"儿", "", false},     {"小院", "", false},   {"", "这", false},    {"兒", "女", false},
      {"小院儿", "", true}, {"侄孙儿", "", false}, {"大孙儿", "", false}, {"儿", "小院", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MandarinErhua::takesErhua(testing::characterStrings(c.word), testing::characterStrings(c.preceding)),
              c.expected)
        << c.word << " after " << c.preceding;
}

TEST(MandarinErhuaTest, WordListsHoldTheirWords) {
  EXPECT_EQ(MandarinErhua::mustErhua().size(), 8u);
  EXPECT_EQ(MandarinErhua::notErhua().size(), 43u);
}

TEST(MandarinErhuaTest, MergeSuffixesFoldsMarkedErOnly) {
  const Syllable er{"er", 2, false, true};
  struct Case {
    const char* name;
    std::vector<Syllable> in;
    std::vector<Syllable> out;
    std::vector<std::size_t> removed;
  };
  // An er folds only if it is marked and its host is neither empty nor another er. Removed indices
  // refer to the input list and come in descending order, so {3, 1} can be erased one after the
  // other from a parallel list without shifting.
  const Case cases[] = {
      {"single er", {er}, {er}, {}},
      {"unmarked er", {{"ma", 3}, {"er", 2}}, {{"ma", 3}, {"er", 2}}, {}},
      {"marked er", {{"hua", 1}, er}, {{"hua", 1, true, false}}, {1}},
      {"two marked er", {er, er}, {er, er}, {}},
      {"empty host", {{"", 1}, er}, {{"", 1}, er}, {}},
      {"two folds", {{"na", 3}, er, {"zhe", 4}, er}, {{"na", 3, true, false}, {"zhe", 4, true, false}}, {3, 1}},
  };
  for (const Case& c : cases) {
    auto list = c.in;
    EXPECT_EQ(MandarinErhua::mergeSuffixes(list), c.removed) << c.name;
    EXPECT_EQ(list, c.out) << c.name;
  }
}

TEST(MandarinErhuaTest, MergeSuffixesKeepsFlagsInStep) {
  std::vector<Syllable> list{{"hua", 1}, {"er", 2, false, true}, {"ma", 3}};
  std::vector<bool> flags{false, true, false};
  EXPECT_EQ(MandarinErhua::mergeSuffixes(list, flags), std::vector<std::size_t>{1});
  EXPECT_EQ(list, (std::vector<Syllable>{{"hua", 1, true, false}, {"ma", 3}}));
  // The flag of the removed er moves to the next syllable: {false, true, false} becomes {false,
  // true}, where a plain erase would lose the true.
  EXPECT_EQ(flags, (std::vector<bool>{false, true}));

  std::vector<Syllable> last{{"hua", 1}, {"er", 2, false, true}};
  std::vector<bool> lastFlags{false, true};
  MandarinErhua::mergeSuffixes(last, lastFlags);
  // With no syllable after the er, its flag is dropped.
  EXPECT_EQ(lastFlags, std::vector<bool>{false});

  // The list now holds two syllables, so a single flag is a length mismatch.
  std::vector<bool> short_{false};
  EXPECT_THROW(MandarinErhua::mergeSuffixes(list, short_), std::invalid_argument);
}

}  // namespace
}  // namespace dezerezizi
