#include <gtest/gtest.h>

#include "Dezerezizi/ASR/AsrManager.h"

using namespace dezerezizi;
using M = AsrManager;
using Texts = std::vector<std::string>;
using Frames = std::vector<std::int64_t>;

namespace {

const std::string m = "\u2581";

TEST(SeamWordMatching, WordRules) {
  EXPECT_EQ(M::wordKey(Texts{m + "Don", "\u2019", "t", "."}), "don't");
  EXPECT_EQ(M::wordKey(Texts{m + "\"Hello", "!"}), "hello");
  EXPECT_EQ(M::wordKey(Texts{m + "..."}), "");
  EXPECT_TRUE(M::startsWord({m + "-", "ish"}, 0));
  EXPECT_FALSE(M::startsWord({m + ",", "ish"}, 0));
  EXPECT_FALSE(M::startsWord({m + "-", m + "ish"}, 0));
  EXPECT_FALSE(M::startsWord({"ish"}, 0));
  EXPECT_TRUE(M::startsWord({" word"}, 0));
  // Don ’ t stays one word; a comma or a new mark ends it; a trailing
  // apostrophe without letters after it ends it too.
  EXPECT_EQ(M::wordEnd({m + "Don", "\u2019", "t", ",", m + "go"}, 0), 3u);
  EXPECT_EQ(M::wordEnd({m + "go", "ing", m + "on"}, 0), 2u);
  EXPECT_EQ(M::wordEnd({m + "dogs", "'", m + "toys"}, 0), 1u);
  EXPECT_EQ(M::wordEnd({m + "well", "-", "known"}, 0), 3u);
  EXPECT_EQ(M::tokenTextWithoutWordMark(m + m + " a"), "a");
  EXPECT_FALSE(M::tokenTextWithoutWordMark("<unk>"));
  EXPECT_FALSE(M::tokenTextWithoutWordMark(m));
  EXPECT_TRUE(M::isPunctuationOnly(m + " ?! "));
  EXPECT_FALSE(M::isPunctuationOnly(m));
  EXPECT_FALSE(M::isPunctuationOnly("a."));

  EXPECT_EQ(M::wordsWithFrames({m + "a", "b", m + "c", ",", m + "d"}, {1, 2, 3, 4, 5}, 4),
            (std::vector<M::WordEntry>{{"ab", 1, 0}, {"c", 3, 2}}));
  const std::vector<M::WordEntry> words{{"go", 3, 0}, {"go", 20, 2}, {"on", 25, 4}};
  EXPECT_EQ(M::findPreviousWord(words, "go", 18, 5), 1u);
  EXPECT_EQ(M::findPreviousWord(words, "go", 4, 5), 0u);
  EXPECT_FALSE(M::findPreviousWord(words, "go", 10, 5));
  EXPECT_EQ(M::firstWord({"ing", m + "Don", "\u2019", "t", m + "go"}), (Texts{m + "Don", "\u2019", "t"}));
  EXPECT_TRUE(M::firstWord({"ing", ","}).empty());
}

TEST(SeamWordMatching, SimilarWords) {
  EXPECT_TRUE(M::areSimilarWords("walk", "walking"));
  EXPECT_TRUE(M::areSimilarWords("house", "horse"));   // distance 1
  EXPECT_TRUE(M::areSimilarWords("house", "hoxxe"));   // distance 2 of 5
  EXPECT_FALSE(M::areSimilarWords("house", "hxxxe"));  // distance 3 of 5
  EXPECT_FALSE(M::areSimilarWords("", "a"));
  EXPECT_TRUE(M::areSimilarWords("a", "a"));
}

TEST(SeamWordMatching, BoundariesAndMidWordStarts) {
  EXPECT_EQ(M::wordBoundaryIndex({m + "a", "b", m + "c"}, {}, AsrModelVersion::v3), 2u);
  EXPECT_EQ(M::wordBoundaryIndex({m + "a", "b"}, {}, AsrModelVersion::v3), 0u);
  EXPECT_EQ(M::wordBoundaryIndex({"a", "b", "c", "d"}, {10, 40, 45, 50}, AsrModelVersion::tdtJa), 1u);
  EXPECT_EQ(M::wordBoundaryIndex({"a", "b"}, {10}, AsrModelVersion::tdtJa), 0u);
  EXPECT_TRUE(M::startsMidWord({"", "<unk>", "ing"}, AsrModelVersion::v3));
  EXPECT_FALSE(M::startsMidWord({"", m + "go"}, AsrModelVersion::v3));
  EXPECT_FALSE(M::startsMidWord({"<unk>"}, AsrModelVersion::v3));
  EXPECT_FALSE(M::startsMidWord({"ing"}, AsrModelVersion::tdtJa));
  // The sliding-window recogniser's name for the rule; no version is not Japanese.
  EXPECT_TRUE(continuesPreviousWord({"<unk>", "ld"}, std::nullopt));
  EXPECT_FALSE(continuesPreviousWord({" ld"}, std::nullopt));
  EXPECT_FALSE(continuesPreviousWord({}, AsrModelVersion::v3));
  EXPECT_FALSE(continuesPreviousWord({"ld"}, AsrModelVersion::tdtJa));
  const std::vector<M::KeptToken> kept{{5, 10}, {6, 12}};
  EXPECT_TRUE(M::tokensMatchKept(0, 2, kept, {5, 6}, {11, 20}, 10));
  EXPECT_FALSE(M::tokensMatchKept(0, 2, kept, {5, 6}, {11, 23}, 10));
  EXPECT_TRUE(M::tokensMatchKept(1, 1, kept, {}, {}, 10));
}

TEST(SeamWordMatching, SeamOverlapTrim) {
  // Previous: "the quick brown" (frames 10, 14, 18), boundary at "brown".
  const std::vector<std::int64_t> prevIds{1, 2, 3};
  const Frames prevFrames{10, 14, 18};
  const Texts prevTexts{m + "the", m + "quick", m + "brown"};
  struct Case {
    std::string name;
    std::int64_t boundary;
    std::vector<std::int64_t> newIds;
    Frames newFrames;
    Texts newTexts;
    std::pair<std::size_t, std::size_t> expected;
  };
  const Case cases[] = {
      {"boundary 0", 0, {3, 4}, {18, 40}, {m + "brown", m + "fox"}, {0, 0}},
      {"unequal lists", 2, {3, 4}, {18}, {m + "brown", m + "fox"}, {0, 0}},
      // The new window decodes "brown" again at the same time, then goes on:
      // its repeat of the previous tail is dropped.
      {"repeated tail", 2, {3, 4}, {18, 40}, {m + "brown", m + "fox"}, {0, 1}},
      // It decodes "quick brown" again: the previous words match, the new
      // copies are dropped as repeats of kept tokens.
      {"repeated words", 2, {2, 3, 4}, {14, 18, 40}, {m + "quick", m + "brown", m + "fox"}, {0, 2}},
      // A new window that does not extend past the old one keeps it whole.
      {"no extension", 2, {3}, {18}, {m + "brown"}, {0, 1}},
      // A longer form of the tail word replaces it.
      {"tail extended", 2, {9, 4}, {18, 40}, {m + "browner", m + "fox"}, {1, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(M::seamOverlapTrim(prevIds, prevFrames, prevTexts, c.boundary, c.newIds, c.newFrames, c.newTexts, {}, {},
                                 0, 5, 10),
              c.expected)
        << c.name;
  }
  // Indices past a list never crash: every length mismatch answers (0, 0).
  EXPECT_EQ(M::seamOverlapTrim(prevIds, prevFrames, prevTexts, 5, {1}, {1}, {m + "a"}, {}, {}, 0, 5, 10),
            (std::pair<std::size_t, std::size_t>{0, 0}));
  EXPECT_EQ(M::seamOverlapTrim(prevIds, prevFrames, Texts{m + "the"}, 1, {1}, {1}, {m + "a"}, {}, {}, 0, 5, 10),
            (std::pair<std::size_t, std::size_t>{0, 0}));
}

}  // namespace
