// Greedy decoding, the prefix beam search with and without a language
// model (against every alignment summed by brute force), and the
// word-piece join.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "Dezerezizi/Vocabulary/ARPALanguageModel.h"
#include "Dezerezizi/Vocabulary/CtcBeamSearch.h"

using namespace dezerezizi;

namespace {

// The log of probability zero: adding a finite score leaves it unchanged, and its exponential is
// 0, so a path through it adds nothing to a sum.
constexpr float impossible = -std::numeric_limits<float>::infinity();
using Frames = std::vector<std::vector<float>>;

// Frames that make the given token most likely, frame by frame.
Frames framesFor(const std::vector<int>& best, std::size_t v, float high = -0.1f, float low = -5.0f) {
  // Each token must lie in 0 to v - 1, since the row is indexed without a check. The rows are not
  // normalised: with v = 4 the default scores give about 0.905 + 3 × 0.0067 = 0.925.
  Frames frames;
  for (const int token : best) {
    std::vector<float> row(v, low);
    row[static_cast<std::size_t>(token)] = high;
    frames.push_back(row);
  }
  return frames;
}

TEST(CtcBeamSearch, DecodePiecesJoinsWordsAndSkipsMissingIds) {
  const CtcPieceVocabulary vocabulary{{0, "\xe2\x96\x81hel"}, {1, "lo"}, {2, "\xe2\x96\x81world"}, {3, "\t"},
                                      {4, "\xe3\x80\x80"},    {5, "\n"}};
  struct Case {
    std::vector<std::int64_t> ids;
    std::string text;
  };
  // The word marker turns into a space, and the leading one is trimmed: "▁hel" + "lo" + "▁world"
  // gives "hello world". Repeated ids are kept, as {2, 2} shows, because collapsing belongs to the
  // decoders and not to the join.
  const Case cases[] = {
      {{0, 1, 2}, "hello world"},
      {{0, 9, 1, -4, 2}, "hello world"},  // ids with no piece
      {{}, ""},
      {{3, 0, 1, 4}, "hello"},            // a tab and an ideographic space trimmed
      {{0, 5}, "hel\n"},                  // a line feed is not trimmed
      {{2, 2}, "world world"},
  };
  for (const Case& c : cases) EXPECT_EQ(decodePieces(c.ids, vocabulary), c.text);
}

TEST(CtcBeamSearch, GreedyCollapsesRepeatsDropsBlanksAndPrefersTheLowerIdOnTies) {
  const CtcPieceVocabulary vocabulary{{0, "a"}, {1, "b"}, {2, "c"}};
  const int blank = 3;
  // The blank at frame 2 separates two runs of token 0, so "a" appears twice; the first two frames
  // alone collapse to one.
  EXPECT_EQ(ctcGreedyDecode(framesFor({0, 0, blank, 0, 1}, 4), vocabulary, blank), "aab");
  // Equal highest scores: the lower id; an empty frame is passed over and
  // does not split a repeat.
  const Frames ties{{-1, -0.5f, -0.5f, -2}, {}, {-3, -0.2f, -0.2f, -0.2f}, {-1, -1, -0.5f, -0.5f}};
  // Frame by frame the winners are 1, none, 1 and 2. The two 1s collapse across the empty frame,
  // and in the last frame token 2 ties with blank 3 and wins by its lower id.
  EXPECT_EQ(ctcGreedyDecode(ties, vocabulary, blank), "bc");
  EXPECT_EQ(ctcGreedyDecode(Frames{}, vocabulary, blank), "");

  // The array form reads through strides: a transposed view of the same
  // scores gives the same text.
  const Frames frames = framesFor({0, blank, 2, 2, 1}, 4);
  std::vector<float> columnMajor(5 * 4);
  for (std::size_t t = 0; t < 5; ++t) {
    for (std::size_t k = 0; k < 4; ++k) columnMajor[k * 5 + t] = frames[t][k];
  }
  // Entry (0, t, k) sits at offset t + 5k, which matches how columnMajor was filled. The stride of
  // 20 belongs to an axis of length 1, so it never moves the offset.
  const platform::ml::MultiArray view(columnMajor.data(), {1, 5, 4}, platform::ml::MultiArrayDataType::float32,
                                      {20, 1, 5});
  EXPECT_EQ(ctcGreedyDecode(view, vocabulary, blank), "acb");
  EXPECT_EQ(ctcPrefixBeamSearch(view, vocabulary, nullptr, 4, blank, 3, 0, 0), "acb");
  // Without the leading axis of length 1 the array is two-dimensional, and both decoders are
  // expected to give empty text for it.
  const platform::ml::MultiArray flat(columnMajor.data(), {5, 4}, platform::ml::MultiArrayDataType::float32, {4, 1});
  EXPECT_EQ(ctcGreedyDecode(flat, vocabulary, blank), "");
  EXPECT_EQ(ctcPrefixBeamSearch(flat, vocabulary, nullptr, 4, blank, 3, 0, 0), "");
}

TEST(CtcBeamSearch, OneFrameGivesItsBestTokenAndWidthsOfZeroGiveNothing) {
  const CtcPieceVocabulary vocabulary{{0, "a"}, {1, "b"}, {2, "c"}};
  const Frames one{{-2.0f, -0.3f, -1.5f, -1.0f}};  // blank 3 below token 1
  EXPECT_EQ(ctcPrefixBeamSearch(one, vocabulary, nullptr, 1, 3, 1, 0, 0), "b");
  // The blank path gives the empty prefix a score of -1.0. A wider beam may keep it, but "b" at
  // -0.3 still ranks first.
  EXPECT_EQ(ctcPrefixBeamSearch(one, vocabulary, nullptr, 8, 3, 8, 0, 0), "b");

  const Frames frames = framesFor({0, 3, 1, 2}, 4);
  struct Case {
    int beamWidth, tokenCandidates;
    std::string text;
  };
  // A zero or negative width or candidate count gives empty text. A single candidate or a single
  // beam is enough for "abc", because each frame has one clear winner.
  const Case cases[] = {{0, 3, ""}, {-2, 3, ""}, {4, 0, ""}, {4, -1, ""}, {4, 1, "abc"}, {1, 3, "abc"}};
  for (const Case& c : cases) {
    EXPECT_EQ(ctcPrefixBeamSearch(frames, vocabulary, nullptr, c.beamWidth, 3, c.tokenCandidates, 0, 0), c.text)
        << c.beamWidth << " " << c.tokenCandidates;
  }
  EXPECT_EQ(ctcPrefixBeamSearch(Frames{}, vocabulary, nullptr, 4, 3, 3, 0, 0), "");
  // The number of classes comes from the first frame, so an empty first frame gives empty text
  // even though a later one has scores.
  EXPECT_EQ(ctcPrefixBeamSearch(Frames{{}, {-1, -1}}, vocabulary, nullptr, 4, 3, 3, 0, 0), "");
}

// Every alignment of the frames, collapsed, with its probability summed.
std::map<std::vector<std::int64_t>, double> everyAlignment(const Frames& frames, std::size_t v, int blank) {
  // Keyed by collapsed prefix, so different paths with the same text add up. The loop visits v^T
  // paths, at most 4^6 = 4096 for the sizes used below.
  std::map<std::vector<std::int64_t>, double> total;
  std::vector<std::size_t> path(frames.size(), 0);
  for (;;) {
    double logP = 0;
    std::vector<std::int64_t> prefix;
    // Empty before the first frame, so the first token never counts as a repeat.
    std::optional<std::size_t> previous;
    for (std::size_t t = 0; t < frames.size(); ++t) {
      logP += frames[t][path[t]];
      if (static_cast<int>(path[t]) != blank && path[t] != previous) prefix.push_back(static_cast<std::int64_t>(path[t]));
      // Updated on blanks too; otherwise a, blank, a would collapse to a single a.
      previous = path[t];
    }
    total[prefix] += std::exp(logP);
    // Counts like an odometer with frame 0 as the fastest digit. For two frames and v = 2 the
    // paths run 00, 10, 01, 11; the next carry passes the last digit and ends the loop.
    std::size_t t = 0;
    while (t < path.size() && ++path[t] == v) path[t++] = 0;
    if (t == path.size()) break;
  }
  return total;
}

TEST(CtcBeamSearch, AWideEnoughBeamFindsTheMostProbableCollapsedPrefix) {
  std::uint32_t state = 20261217;
  const auto uniform = [&] {
    state = state * 1664525u + 1013904223u;
    // Keeps the upper 24 bits, as the low bits of a generator modulo a power of two repeat
    // quickly. The result lies in [0, 1).
    return static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
  };
  const CtcPieceVocabulary vocabulary{{0, "a"}, {1, "b"}, {2, "c"}, {3, "d"}};
  for (int trial = 0; trial < 60; ++trial) {
    const std::size_t t = 1 + trial % 6;
    const std::size_t v = 2 + trial % 3;
    const int blank = trial % static_cast<int>(v);
    Frames frames(t, std::vector<float>(v));
    for (auto& row : frames) {
      double sum = 0;
      std::vector<double> weights(v);
      // The floor of 0.05 keeps every logarithm finite, and the product of two draws makes small
      // weights more common, so the rows are uneven.
      for (auto& w : weights) sum += (w = 0.05 + uniform() * uniform() * 4);
      for (std::size_t k = 0; k < v; ++k) row[k] = static_cast<float>(std::log(weights[k] / sum));
    }
    const auto exact = everyAlignment(frames, v, blank);
    double bestP = 0;
    for (const auto& [prefix, p] : exact) bestP = std::max(bestP, p);

    // Neither limit can prune here: there are at most 4096 paths and 4 classes. The search must
    // therefore match the exhaustive sum.
    const auto beam = ctcPrefixBeamSearchBest(frames, vocabulary, {nullptr, 100000, blank, 100, 0, 0});
    ASSERT_TRUE(beam);
    SCOPED_TRACE("trial " + std::to_string(trial));
    EXPECT_EQ(beam->lmScore, 0.0f);
    ASSERT_TRUE(exact.count(beam->prefix));
    // Compares probabilities and not prefixes, because float rounding may swap two prefixes that
    // are almost equally likely. The next check covers the score the beam summed itself.
    EXPECT_NEAR(exact.at(beam->prefix), bestP, bestP * 1e-4);
    EXPECT_NEAR(std::exp(static_cast<double>(beam->acousticScore())), bestP, bestP * 1e-4);
    EXPECT_EQ(ctcPrefixBeamSearch(frames, vocabulary, nullptr, 100000, blank, 100, 0, 0),
              decodePieces(beam->prefix, vocabulary));
  }
}

TEST(CtcBeamSearch, ABlankOutsideTheFrameMakesBlankPathsImpossible) {
  const CtcPieceVocabulary vocabulary{{0, "a"}, {1, "b"}, {2, "c"}};
  // Token 1 twice: without a blank between, the collapse keeps one.
  const Frames frames = framesFor({1, 1, 0, 2}, 3);
  // One id just past the row, one far past it and one negative: none can be looked up in a frame.
  for (const int blank : {3, 7, -1}) {
    const auto beam = ctcPrefixBeamSearchBest(frames, vocabulary, {nullptr, 16, blank, 3, 0, 0});
    ASSERT_TRUE(beam);
    EXPECT_EQ(beam->pBlank, impossible);
    EXPECT_EQ(decodePieces(beam->prefix, vocabulary), "bac");
  }
  // Every token id stays a candidate: the lowest-scoring one can still win.
  const Frames low{{-9, -9, -0.5f}};
  EXPECT_EQ(ctcPrefixBeamSearch(low, vocabulary, nullptr, 1, 3, 3, 0, 0), "c");
}

TEST(CtcBeamSearch, AShortFrameCountsItsMissingScoresAsImpossible) {
  const CtcPieceVocabulary vocabulary{{0, "a"}, {1, "b"}, {2, "c"}};
  // V = 4 from the first frame; the second frame lacks tokens 2 and 3.
  const Frames frames{{-0.1f, -5, -5, -5}, {-0.2f, -6}};
  const auto beam = ctcPrefixBeamSearchBest(frames, vocabulary, {nullptr, 8, 3, 3, 0, 0});
  ASSERT_TRUE(beam);
  EXPECT_EQ(decodePieces(beam->prefix, vocabulary), "a");
  // a then a, or blank then a; a then blank is impossible.
  EXPECT_NEAR(beam->acousticScore(), std::log(std::exp(-0.3) + std::exp(-5.2)), 1e-6);
}

TEST(CtcBeamSearch, AnIdMissingFromTheVocabularyAddsNoText) {
  const CtcPieceVocabulary vocabulary{{0, "\xe2\x96\x81" "a"}, {2, "c"}};
  const Frames frames = framesFor({0, 3, 1, 3, 2}, 4);
  EXPECT_EQ(ctcPrefixBeamSearch(frames, vocabulary, nullptr, 4, 3, 3, 0, 0), "ac");
  ARPALanguageModel model;
  model.unigrams["ac"] = {-1.0f, 0};
  const auto beam = ctcPrefixBeamSearchBest(frames, vocabulary, {&model, 4, 3, 3, 0.5f, 0.25f});
  ASSERT_TRUE(beam);
  EXPECT_EQ(beam->prefix, (std::vector<std::int64_t>{0, 1, 2}));
  // The missing piece is an empty piece: the word is still "ac".
  EXPECT_EQ(beam->wordPieces, (std::vector<std::string>{"a", "", "c"}));
  // One word, one term: 0.25 + 0.5 × -1 = -0.25. A lookup under any spelling other than "ac" would
  // miss the only unigram.
  EXPECT_FLOAT_EQ(beam->lmScore, 0.25f + 0.5f * -1.0f);
}

class CtcBeamSearchWithModel : public ::testing::Test {
 protected:
  void SetUp() override {
    model_.unigrams["hello"] = {-2.0f, -0.5f};
    model_.unigrams["world"] = {-3.0f, 0};
    model_.unigrams["word"] = {-1.0f, 0};
    // The bigram's -0.25 is far from the -3 of "world" alone, so a score shows which entry was
    // used.
    model_.bigrams["hello"]["world"] = {-0.25f, 0};
  }
  const std::string marker = "\xe2\x96\x81";
  // 0 ▁hel, 1 lo, 2 ▁wor, 3 ld, 4 d; blank 5.
  CtcPieceVocabulary vocabulary_{{0, marker + "hel"}, {1, "lo"}, {2, marker + "wor"}, {3, "ld"}, {4, "d"}};
  ARPALanguageModel model_;
};

TEST_F(CtcBeamSearchWithModel, OneWordEarnsExactlyOneTermAtTheEnd) {
  const Frames frames = framesFor({0, 0, 5, 1, 1, 5}, 6);
  const float weight = 0.7f, bonus = 1.5f;
  const auto beam = ctcPrefixBeamSearchBest(frames, vocabulary_, {&model_, 4, 5, 2, weight, bonus});
  ASSERT_TRUE(beam);
  EXPECT_EQ(decodePieces(beam->prefix, vocabulary_), "hello");
  // 1.5 + 0.7 × -2 = 0.1, added once although "hello" spans two pieces and several frames. No
  // second word begins, so prevWord stays empty.
  EXPECT_EQ(beam->lmScore, bonus + weight * model_.logProbability("hello"));
  EXPECT_EQ(beam->wordPieces, (std::vector<std::string>{"hel", "lo"}));
  EXPECT_FALSE(beam->prevWord);
}

TEST_F(CtcBeamSearchWithModel, AWordIsScoredWhenTheNextWordStartsWithItsBigram) {
  const Frames frames = framesFor({0, 1, 5, 2, 3}, 6);
  const float weight = 0.5f, bonus = 0.125f;
  const auto beam = ctcPrefixBeamSearchBest(frames, vocabulary_, {&model_, 8, 5, 3, weight, bonus});
  ASSERT_TRUE(beam);
  EXPECT_EQ(decodePieces(beam->prefix, vocabulary_), "hello world");
  // Only the start of a new word moves the finished one into prevWord; scoring "world" at the end
  // leaves "hello" there.
  EXPECT_EQ(beam->prevWord, std::optional<std::string>("hello"));
  // "hello" at the start of "▁wor", then "world" after "hello" at the end.
  const float expected = (0.0f + (bonus + weight * model_.logProbability("hello"))) +
                         (bonus + weight * model_.logProbability("world", "hello"));
  // "hello" gives 0.125 + 0.5 × -2 = -0.875 and "world" gives 0.125 + 0.5 × -0.25 = 0, so the
  // total is -0.875. With the unigram for "world" it would be -2.25.
  EXPECT_FLOAT_EQ(beam->lmScore, expected);
  EXPECT_FLOAT_EQ(model_.logProbability("world", "hello"), -0.25f);
}

TEST_F(CtcBeamSearchWithModel, TheModelCanOutweighTheAcousticsOfAWord) {
  // "▁wor" then either "ld" or "d": the acoustics favour "world" a little,
  // the model favours "word" by two natural-log units.
  const Frames frames{{-5, -5, -0.1f, -5, -5, -5}, {-5, -5, -5, -0.9f, -1.1f, -5}};
  // Acoustically "world" has -0.1 - 0.9 = -1.0 and "word" -1.2. At weight 1 the model makes them
  // -4.0 and -2.2, which reverses the order; at weight 0, or with no model, the acoustics decide.
  EXPECT_EQ(ctcPrefixBeamSearch(frames, vocabulary_, nullptr, 8, 5, 5, 1.0f, 0), "world");
  EXPECT_EQ(ctcPrefixBeamSearch(frames, vocabulary_, &model_, 8, 5, 5, 0.0f, 0), "world");
  EXPECT_EQ(ctcPrefixBeamSearch(frames, vocabulary_, &model_, 8, 5, 5, 1.0f, 0), "word");
}

TEST(CtcBeamSearchLogAddExp, AddsInProbabilityAndKeepsImpossibleSides) {
  EXPECT_FLOAT_EQ(CtcBeam::logAddExp(std::log(0.25f), std::log(0.5f)), std::log(0.75f));
  EXPECT_EQ(CtcBeam::logAddExp(impossible, -3.0f), -3.0f);
  EXPECT_EQ(CtcBeam::logAddExp(-2.0f, impossible), -2.0f);
  // Subtracting one infinity from the other would give NaN, so this case cannot go through the
  // usual difference of the two scores.
  EXPECT_EQ(CtcBeam::logAddExp(impossible, impossible), impossible);
  // exp(-1000) underflows to zero, so adding plain probabilities would lose both sides.
  EXPECT_FLOAT_EQ(CtcBeam::logAddExp(-1000.0f, -1000.0f), -1000.0f + std::log(2.0f));
  CtcBeam start;
  // A new beam is the empty prefix with probability one, whose log is 0; starting from impossible
  // would make every extension impossible too.
  EXPECT_EQ(start.totalScore(), 0.0f);
  EXPECT_FALSE(start.lastToken());
}

}  // namespace
