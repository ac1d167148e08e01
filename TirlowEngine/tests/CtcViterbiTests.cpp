#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "TirlowEngine/Analysis/CtcViterbi.h"

namespace {

using tirlow::CTCViterbi;
using Spans = std::vector<CTCViterbi::Span>;
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

// The best path by trying every class sequence that collapses to the
// tokens: its score and the frames of each token.
struct BruteForce {
  double score = -std::numeric_limits<double>::infinity();
  Spans spans;
};

BruteForce bruteForce(const std::vector<float>& values, int frames, int classes, const std::vector<std::int64_t>& tokens,
                      std::int64_t blank) {
  BruteForce best;
  std::vector<int> path(frames, 0);
  for (;;) {
    Spans spans(tokens.size());
    std::size_t k = 0;
    bool valid = true;
    double score = 0;
    for (int t = 0; t < frames && valid; ++t) {
      score += values[t * classes + path[t]];
      if (path[t] == blank) continue;
      const bool startsToken = t == 0 || path[t - 1] != path[t];
      if (startsToken) {
        if (k >= tokens.size() || tokens[k] != path[t]) valid = false;
        else spans[k++] = {t, t};
      } else {
        spans[k - 1].last = t;
      }
    }
    if (valid && k == tokens.size() && score > best.score) best = {score, spans};
    int t = frames - 1;
    while (t >= 0 && ++path[t] == classes) path[t--] = 0;
    if (t < 0) break;
  }
  return best;
}

// The likelihood of the tokens over every class sequence that collapses to
// them.
double bruteForceLikelihood(const std::vector<float>& values, int frames, int classes,
                            const std::vector<std::int64_t>& tokens, std::int64_t blank) {
  double sum = 0;
  std::vector<int> path(frames, 0);
  for (;;) {
    std::vector<std::int64_t> collapsed;
    double score = 0;
    for (int t = 0; t < frames; ++t) {
      score += values[t * classes + path[t]];
      if (path[t] != blank && (t == 0 || path[t - 1] != path[t])) collapsed.push_back(path[t]);
    }
    if (collapsed == tokens) sum += std::exp(score);
    int t = frames - 1;
    while (t >= 0 && ++path[t] == classes) path[t--] = 0;
    if (t < 0) break;
  }
  return std::log(sum);
}

TEST(CtcViterbi, LikelihoodEqualsBruteForceOnSmallRandomMatrices) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> logit(-6.0f, 0.0f);
  int compared = 0;
  for (int trial = 0; trial < 200; ++trial) {
    const int classes = 2 + trial % 3;
    const int frames = 1 + trial % 6;
    const int length = 1 + trial % 3;
    std::vector<std::int64_t> tokens;
    for (int i = 0; i < length; ++i) tokens.push_back(1 + static_cast<int>(random() % (classes - 1)));
    std::vector<float> values(frames * classes);
    for (auto& v : values) v = logit(random);
    const double expected = bruteForceLikelihood(values, frames, classes, tokens, 0);
    const double found = CTCViterbi::logLikelihood(values, classes, tokens, 0);
    if (std::isinf(expected)) {
      EXPECT_EQ(found, -std::numeric_limits<double>::infinity()) << "trial " << trial;
      continue;
    }
    EXPECT_NEAR(found, expected, 1e-6) << "trial " << trial;
    ++compared;
  }
  EXPECT_GT(compared, 100);
}

TEST(CtcViterbi, LikelihoodOfInvalidInputIsMinusInfinity) {
  const std::vector<float> four(4, -1.0f);
  struct Case {
    std::vector<float> values;
    std::int64_t classes;
    std::vector<std::int64_t> tokens;
    std::int64_t blank;
  };
  const Case cases[] = {
      {four, 2, {}, 0},      // no tokens
      {four, 2, {1}, 2},     // blank = classes
      {four, 2, {-1}, 0},    // token -1
      {four, 2, {0}, 0},     // the blank as a token
      {four, 0, {1}, 0},     // no classes
      {four, 2, {1, 1}, 0},  // A, A needs three frames
      {{-1, minusInfinity, -1, minusInfinity}, 2, {1}, 0},  // the token impossible everywhere
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CTCViterbi::logLikelihood(c.values, c.classes, c.tokens, c.blank), -std::numeric_limits<double>::infinity());
  }
  // A, A over three frames has one path: A, blank, A.
  EXPECT_NEAR(CTCViterbi::logLikelihood(std::vector<float>(6, -1.0f), 2, std::vector<std::int64_t>{1, 1}, 0), -3.0, 1e-9);
}

TEST(CtcViterbi, EqualsBruteForceOnSmallRandomMatrices) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> logit(-6.0f, 0.0f);
  int compared = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const int classes = 2 + trial % 3;
    const int frames = 1 + trial % 7;
    const int length = 1 + trial % 3;
    std::vector<std::int64_t> tokens;
    for (int i = 0; i < length; ++i) tokens.push_back(1 + static_cast<int>(random() % (classes - 1)));
    std::vector<float> values(frames * classes);
    for (auto& v : values) v = logit(random);
    if (trial % 5 == 0) values[random() % values.size()] = minusInfinity;
    const BruteForce expected = bruteForce(values, frames, classes, tokens, 0);
    const auto spans = CTCViterbi::align(values, frames, classes, tokens, 0);
    if (std::isinf(expected.score)) {
      EXPECT_FALSE(spans.has_value()) << "trial " << trial;
      continue;
    }
    ASSERT_TRUE(spans.has_value()) << "trial " << trial;
    EXPECT_EQ(*spans, expected.spans) << "trial " << trial;
    ++compared;
  }
  EXPECT_GT(compared, 150);
}

TEST(CtcViterbi, EdgeCases) {
  // One frame, one token: the path ends on the token.
  EXPECT_EQ(CTCViterbi::align(std::vector<float>{-1.0f, -2.0f}, 1, 2, std::vector<std::int64_t>{1}, 0), (Spans{{0, 0}}));
  EXPECT_FALSE(CTCViterbi::align(std::vector<float>{-1.0f, minusInfinity}, 1, 2, std::vector<std::int64_t>{1}, 0));

  // A, A needs a blank between; A, B can skip it.
  const std::vector<float> three(3 * 3, -1.0f);
  EXPECT_FALSE(CTCViterbi::align(three, 2, 3, std::vector<std::int64_t>{1, 1}, 0));
  EXPECT_EQ(CTCViterbi::align(three, 3, 3, std::vector<std::int64_t>{1, 1}, 0), (Spans{{0, 0}, {2, 2}}));
  EXPECT_EQ(CTCViterbi::align(three, 2, 3, std::vector<std::int64_t>{1, 2}, 0), (Spans{{0, 0}, {1, 1}}));

  // Ending on the final blank or on the last token with equal scores ends
  // on the blank: the token keeps only frame 0.
  EXPECT_EQ(CTCViterbi::align(std::vector<float>{-1.0f, -1.0f, -1.0f, -1.0f}, 2, 2, std::vector<std::int64_t>{1}, 0),
            (Spans{{0, 0}}));

  // Invalid input.
  const std::vector<float> four(4, -1.0f);
  EXPECT_FALSE(CTCViterbi::align(four, 2, 2, std::vector<std::int64_t>{1}, 2));    // blank = classes
  EXPECT_FALSE(CTCViterbi::align(four, 2, 2, std::vector<std::int64_t>{-1}, 0));   // token -1
  EXPECT_FALSE(CTCViterbi::align(std::vector<float>(3, -1.0f), 2, 2, std::vector<std::int64_t>{1}, 0));  // T*C-1
  EXPECT_FALSE(CTCViterbi::align(four, 2, 2, std::vector<std::int64_t>{}, 0));
  EXPECT_FALSE(CTCViterbi::align(four, 0, 2, std::vector<std::int64_t>{1}, 0));
  EXPECT_TRUE(CTCViterbi::align(std::vector<float>(5, -1.0f), 2, 2, std::vector<std::int64_t>{1}, 0));  // extra ignored

  // A token's class at minus infinity everywhere: no path.
  EXPECT_FALSE(CTCViterbi::align(std::vector<float>{-1, minusInfinity, -1, minusInfinity, -1, minusInfinity}, 3, 2,
                                 std::vector<std::int64_t>{1}, 0));
  // A NaN candidate never replaces a number: the leading blank's NaN
  // stays out of the path.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(CTCViterbi::align(std::vector<float>{nan, -1, -1, -1}, 2, 2, std::vector<std::int64_t>{1}, 0),
            (Spans{{0, 0}}));
}

TEST(CtcViterbi, SpansAreContiguousOrderedAndCoverTheToken) {
  // Frames: blank, A, A, blank, B, B, blank.
  const float hi = -0.1f, lo = -5.0f;
  const std::vector<float> values = {hi, lo, lo, lo, hi, lo, lo, hi, lo, hi, lo, lo,
                                     lo, lo, hi, lo, lo, hi, hi, lo, lo};
  EXPECT_EQ(CTCViterbi::align(values, 7, 3, std::vector<std::int64_t>{1, 2}, 0), (Spans{{1, 2}, {4, 5}}));
}

TEST(CtcViterbi, FirstFramesFromRows) {
  const std::vector<std::vector<float>> rows = {{-0.1f, -5, -5}, {-5, -0.1f, -5}, {-5, -5, -0.1f}};
  EXPECT_EQ(CTCViterbi::firstFrames(rows, std::vector<std::int64_t>{1, 2}, 0), (std::vector<std::int64_t>{1, 2}));
  EXPECT_TRUE(CTCViterbi::firstFrames({}, std::vector<std::int64_t>{1}, 0).empty());
  EXPECT_TRUE(CTCViterbi::firstFrames({{}}, std::vector<std::int64_t>{1}, 0).empty());
  EXPECT_TRUE(CTCViterbi::firstFrames({{-1, -1}, {-1}}, std::vector<std::int64_t>{1}, 0).empty());
  EXPECT_TRUE(CTCViterbi::firstFrames({{-1, -1}}, std::vector<std::int64_t>{1, 1}, 0).empty());
}

}  // namespace
