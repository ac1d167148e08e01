// The keyword alignment: the worked examples, the rules of repeated tokens
// and wildcards, and agreement with a brute-force enumeration of every
// alignment on small random matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <set>
#include <utility>

#include "Dezerezizi/Vocabulary/CtcDPAlgorithm.h"

using namespace dezerezizi;

namespace {

using Frames = std::vector<std::vector<float>>;
using Match = CtcDPAlgorithm::Match;
constexpr float NEG = CtcDPAlgorithm::impossible;

// Rows of log-probabilities over `classes` classes: each frame's named
// class with its probability, the rest sharing what is left.
Frames rows(std::size_t classes, const std::vector<std::pair<std::size_t, double>>& peaks) {
  Frames out;
  for (const auto& [cls, p] : peaks) {
    std::vector<float> row(classes, static_cast<float>(std::log((1 - p) / static_cast<double>(classes - 1))));
    row[cls] = static_cast<float>(std::log(p));
    out.push_back(row);
  }
  return out;
}

float ln(double p) { return static_cast<float>(std::log(p)); }

TEST(CtcDPAlgorithm, ExpandedSymbolsPutBlanksAroundEveryKeywordSymbol) {
  using S = CtcDPAlgorithm::ExpandedSymbol;
  const std::vector<std::int64_t> tokens{7, -1, 7};
  EXPECT_EQ(CtcDPAlgorithm::expandedSymbols(tokens),
            (std::vector<S>{{S::Kind::blank, 0}, {S::Kind::token, 7}, {S::Kind::blank, 0}, {S::Kind::wildcard, 0},
                            {S::Kind::blank, 0}, {S::Kind::token, 7}, {S::Kind::blank, 0}}));
  EXPECT_EQ(CtcDPAlgorithm::nonWildcardCount(tokens), 2u);
  EXPECT_EQ(CtcDPAlgorithm::nonWildcardCount(std::vector<std::int64_t>{-1, -1}), 0u);
  EXPECT_EQ(CtcDPAlgorithm::expandedSymbols({}), (std::vector<S>{{S::Kind::blank, 0}}));
}

TEST(CtcDPAlgorithm, TwentyFrameExampleHasOnePeak) {
  // Token 1 at 0.98 on frames 10 to 12, the blank 0.98 elsewhere, every
  // other class 0.01.
  Frames frames;
  for (int t = 0; t < 20; ++t) {
    const bool keyword = t >= 10 && t <= 12;
    frames.push_back({ln(keyword ? 0.01 : 0.98), ln(keyword ? 0.98 : 0.01), ln(0.01)});
  }
  const std::vector<std::int64_t> tokens{1};
  const auto alignment = CtcDPAlgorithm::align(frames, tokens, 0);
  ASSERT_EQ(alignment.scores.size(), 21u);
  for (std::size_t i : {11u, 12u, 13u}) {
    EXPECT_EQ(alignment.scores[i], ln(0.98)) << i;
    EXPECT_EQ(alignment.startFrames[i], static_cast<std::int64_t>(i) - 1) << i;
    EXPECT_EQ(alignment.endFrames[i], static_cast<std::int64_t>(i)) << i;
  }
  // Frame 13 is won by the final blank: the span stays the keyword's.
  EXPECT_FLOAT_EQ(alignment.scores[14], 2 * ln(0.98));
  EXPECT_EQ(alignment.startFrames[14], 12);
  EXPECT_EQ(alignment.endFrames[14], 13);
  EXPECT_EQ(alignment.scores[0], NEG);
  EXPECT_EQ(CtcDPAlgorithm::findMatches(frames, tokens, false, 0, -100.0f),
            (std::vector<Match>{{ln(0.98), 12, 13}}));
  EXPECT_TRUE(CtcDPAlgorithm::findMatches(frames, tokens, false, 0, -0.01f).empty());
}

TEST(CtcDPAlgorithm, ARepeatedTokenNeedsABlankBetween) {
  // Classes: blank 0, k 1, m 2. k on three adjacent frames.
  const Frames kkk = rows(3, {{1, 0.9}, {1, 0.9}, {1, 0.9}});
  const std::vector<std::int64_t> repeated{1, 1};
  const auto a = CtcDPAlgorithm::align(kkk, repeated, 0);
  EXPECT_LE(a.scores[2], CtcDPAlgorithm::dead);  // two frames cannot hold k, blank, k
  EXPECT_FLOAT_EQ(a.scores[3], ln(0.9) + ln(0.05) + ln(0.9));
  EXPECT_EQ(a.startFrames[3], 0);
  EXPECT_EQ(a.endFrames[3], 3);
  // Different tokens may run on adjacent frames.
  const Frames km = rows(3, {{1, 0.9}, {2, 0.9}});
  const auto b = CtcDPAlgorithm::align(km, std::vector<std::int64_t>{1, 2}, 0);
  EXPECT_FLOAT_EQ(b.scores[2], 2 * ln(0.9));
  EXPECT_EQ(b.startFrames[2], 0);
  EXPECT_EQ(b.endFrames[2], 2);
}

TEST(CtcDPAlgorithm, AWildcardTakesFramesOfItsOwnForFree) {
  // k, anything, m: the wildcard takes the middle frame, entered straight
  // from k; the score is divided by the two real tokens.
  const Frames frames = rows(4, {{1, 0.9}, {3, 0.97}, {2, 0.8}});
  const std::vector<std::int64_t> tokens{1, -1, 2};
  const auto alignment = CtcDPAlgorithm::align(frames, tokens, 0);
  EXPECT_FLOAT_EQ(alignment.scores[3], ln(0.9) + ln(0.8));
  EXPECT_EQ(CtcDPAlgorithm::findMatches(frames, tokens, false, 0, -100.0f),
            (std::vector<Match>{{(ln(0.9) + ln(0.8)) / 2, 0, 3}}));
  // On adjacent frames the wildcard still needs one: nothing fits two.
  const Frames adjacent = rows(4, {{1, 0.9}, {2, 0.8}});
  EXPECT_LE(CtcDPAlgorithm::align(adjacent, tokens, 0).scores[2], CtcDPAlgorithm::dead);
}

TEST(CtcDPAlgorithm, TwoWildcardsPayForTheBlankBetweenThem) {
  const Frames frames = rows(3, {{0, 0.3}, {0, 0.4}, {0, 0.5}});
  const std::vector<std::int64_t> tokens{-1, -1};
  const auto alignment = CtcDPAlgorithm::align(frames, tokens, 0);
  EXPECT_LE(alignment.scores[2], CtcDPAlgorithm::dead);
  EXPECT_FLOAT_EQ(alignment.scores[3], ln(0.4));
  // Divided by 1, not by 0.
  EXPECT_EQ(CtcDPAlgorithm::findMatches(frames, tokens, false, 0, -100.0f), (std::vector<Match>{{ln(0.4), 0, 3}}));
}

TEST(CtcDPAlgorithm, OutOfRangeIdsAndTooFewFrames) {
  const Frames frames = rows(3, {{1, 0.5}, {0, 0.9}, {2, 0.9}, {0, 0.9}});
  // A token past the row is impossible at every frame.
  EXPECT_TRUE(CtcDPAlgorithm::findMatches(frames, std::vector<std::int64_t>{3}, true, 0, -1e30f).empty());
  // A blank past the row costs nothing: the final blank keeps k's score.
  const auto free = CtcDPAlgorithm::align(frames, std::vector<std::int64_t>{1}, 7);
  EXPECT_EQ(free.scores[4], ln(0.5));
  EXPECT_EQ(free.startFrames[4], 0);
  EXPECT_EQ(free.endFrames[4], 1);
  // T = K - 1: each symbol needs a frame, whatever the threshold.
  EXPECT_TRUE(CtcDPAlgorithm::findMatches(frames, std::vector<std::int64_t>{1, 0, 2, 0, 1}, false, 0, NEG).empty());
  EXPECT_TRUE(CtcDPAlgorithm::findMatches({}, std::vector<std::int64_t>{1}, false, 0, NEG).empty());
  EXPECT_TRUE(CtcDPAlgorithm::findMatches(frames, {}, false, 0, NEG).empty());
  // No tokens: every entry 0; no frames: one impossible entry.
  const auto none = CtcDPAlgorithm::align(frames, {}, 0);
  EXPECT_EQ(none.scores, std::vector<float>(5, 0.0f));
  const auto empty = CtcDPAlgorithm::align({}, std::vector<std::int64_t>{1}, 0);
  EXPECT_EQ(empty.scores, std::vector<float>{NEG});
  EXPECT_EQ(empty.startFrames, std::vector<std::int64_t>{0});
}

TEST(CtcDPAlgorithm, TouchingPeaksMergeOnlyWhenAsked) {
  // k m on frames 2-3 and k _ m on frames 4-6: spans [2, 4) and [4, 7).
  const Frames frames = rows(3, {{0, 0.9}, {0, 0.9}, {1, 0.9}, {2, 0.9}, {1, 0.8}, {0, 0.9}, {2, 0.8}, {0, 0.9}});
  const std::vector<std::int64_t> tokens{1, 2};
  const float first = (ln(0.9) + ln(0.9)) / 2;
  const float second = (ln(0.8) + ln(0.9) + ln(0.8)) / 2;
  EXPECT_EQ(CtcDPAlgorithm::findMatches(frames, tokens, false, 0, -2.0f),
            (std::vector<Match>{{first, 2, 4}, {second, 4, 7}}));
  EXPECT_EQ(CtcDPAlgorithm::findMatches(frames, tokens, true, 0, -2.0f), (std::vector<Match>{{first, 2, 7}}));
}

TEST(CtcDPAlgorithm, MergingKeepsTheBetterStartAndTheLaterEnd) {
  struct Case {
    std::vector<Match> in;
    std::vector<Match> out;
  };
  const Case cases[] = {
      {{{-3, 10, 20}, {-2, 15, 25}}, {{-2, 15, 25}}},
      {{{-3, 10, 20}, {-4, 15, 25}}, {{-3, 10, 25}}},
      {{{-4, 15, 25}, {-3, 10, 20}}, {{-3, 10, 25}}},         // sorted by start first
      {{{-3, 10, 20}, {-3, 20, 30}}, {{-3, 10, 30}}},         // a tie keeps the earlier start
      {{{-3, 10, 20}, {-1, 21, 30}}, {{-3, 10, 20}, {-1, 21, 30}}},
      {{{-5, 0, 4}, {-1, 2, 3}, {-2, 4, 9}}, {{-1, 2, 9}}},  // a chain
  };
  for (const Case& c : cases) EXPECT_EQ(CtcDPAlgorithm::mergeOverlappingMatches(c.in), c.out);
}

// --- Against every alignment ---------------------------------------------------

// Small deterministic pseudo-random numbers.
struct Lcg {
  std::uint32_t state;
  std::uint32_t next() { return state = state * 1664525u + 1013904223u; }
  std::uint32_t below(std::uint32_t n) { return (next() >> 8) % n; }
  float logProbability() { return -(0.05f + static_cast<float>(below(1 << 16)) * (6.0f / 65536.0f)); }
};

struct Best {
  std::optional<float> score;                        // none: no path
  std::set<std::pair<std::int64_t, std::int64_t>> spans;  // of every best path
};

// Every path: a start frame, then per frame a stay, an advance or an
// allowed skip through blank, keyword symbol, blank, ..., ending in the
// last symbol or the final blank; summed in frame order, as the frames
// come.
std::vector<Best> enumerate(const Frames& frames, const std::vector<std::int64_t>& tokens, std::int64_t blank) {
  const auto symbols = CtcDPAlgorithm::expandedSymbols(tokens);
  using Kind = CtcDPAlgorithm::ExpandedSymbol::Kind;
  const std::size_t states = symbols.size();
  std::vector<Best> best(frames.size() + 1);
  const auto emission = [&](std::size_t s, const std::vector<float>& row) -> std::optional<float> {
    const auto& symbol = symbols[s];
    const auto lookup = [&](std::int64_t id) -> std::optional<float> {
      if (id >= 0 && id < static_cast<std::int64_t>(row.size())) return row[static_cast<std::size_t>(id)];
      return std::nullopt;
    };
    if (symbol.kind == Kind::wildcard) return 0.0f;
    if (symbol.kind == Kind::blank) return lookup(blank).value_or(0.0f);
    return lookup(symbol.id);
  };
  std::function<void(std::size_t, std::size_t, float, std::int64_t, std::int64_t)> walk =
      [&](std::size_t t, std::size_t s, float score, std::int64_t start, std::int64_t end) {
        const auto e = emission(s, frames[t]);
        if (!e) return;
        score += *e;
        if (symbols[s].kind != Kind::blank) end = static_cast<std::int64_t>(t) + 1;
        if (s + 2 >= states) {
          Best& b = best[t + 1];
          if (!b.score || score > *b.score) b = {score, {}};
          if (score == *b.score) b.spans.insert({start, end});
        }
        if (t + 1 == frames.size()) return;
        walk(t + 1, s, score, start, end);
        if (s + 1 < states) walk(t + 1, s + 1, score, start, end);
        if (s + 2 < states) {
          const auto& to = symbols[s + 2];
          const auto& from = symbols[s];
          const bool allowed = (to.kind == Kind::token && !(from.kind == Kind::token && from.id == to.id)) ||
                               (to.kind == Kind::wildcard && from.kind != Kind::wildcard);
          if (allowed) walk(t + 1, s + 2, score, start, end);
        }
      };
  for (std::size_t start = 0; start < frames.size(); ++start) walk(start, 1, 0.0f, static_cast<std::int64_t>(start), 0);
  return best;
}

struct Trial {
  Frames frames;
  std::vector<std::int64_t> tokens;
  std::int64_t blank;
};

Trial randomTrial(Lcg& rng) {
  Trial trial;
  const std::size_t classes = 4;
  const std::size_t frameCount = 1 + rng.below(7);
  for (std::size_t t = 0; t < frameCount; ++t) {
    std::vector<float> row(rng.below(8) == 0 ? 2 : classes);  // now and then a shorter row
    for (float& v : row) v = rng.logProbability();
    trial.frames.push_back(row);
  }
  const std::size_t count = 1 + rng.below(3);
  const std::int64_t choices[] = {-1, 0, 1, 2, 3, 5};
  for (std::size_t k = 0; k < count; ++k) trial.tokens.push_back(choices[rng.below(6)]);
  const std::int64_t blanks[] = {0, 0, 1, 3, 6};
  trial.blank = blanks[rng.below(5)];
  return trial;
}

TEST(CtcDPAlgorithm, AlignEqualsTheBestOfEveryAlignment) {
  Lcg rng{12345};
  for (int n = 0; n < 3000; ++n) {
    const Trial trial = randomTrial(rng);
    SCOPED_TRACE(n);
    const auto alignment = CtcDPAlgorithm::align(trial.frames, trial.tokens, trial.blank);
    const auto best = enumerate(trial.frames, trial.tokens, trial.blank);
    for (std::size_t i = 1; i <= trial.frames.size(); ++i) {
      SCOPED_TRACE(i);
      if (!best[i].score) {
        EXPECT_LE(alignment.scores[i], CtcDPAlgorithm::dead);
        continue;
      }
      EXPECT_EQ(alignment.scores[i], *best[i].score);
      EXPECT_TRUE(best[i].spans.count({alignment.startFrames[i], alignment.endFrames[i]}))
          << alignment.startFrames[i] << "-" << alignment.endFrames[i];
    }
  }
}

TEST(CtcDPAlgorithm, FindMatchesEqualsThePeaksOfEveryAlignment) {
  Lcg rng{777};
  int compared = 0;
  for (int n = 0; n < 3000; ++n) {
    const Trial trial = randomTrial(rng);
    const auto best = enumerate(trial.frames, trial.tokens, trial.blank);
    const std::size_t frames = trial.frames.size();
    const std::size_t k = trial.tokens.size();
    // Only where every entry's best path is unique (a leading wildcard
    // lets the start slide for free).
    bool unique = true;
    for (const Best& b : best) unique = unique && b.spans.size() <= 1;
    if (!unique) continue;
    ++compared;
    SCOPED_TRACE(n);
    const std::size_t counted = CtcDPAlgorithm::nonWildcardCount(trial.tokens);
    const float divisor = counted ? static_cast<float>(counted) : 1.0f;
    const auto v = [&](std::size_t i) { return best[i].score ? *best[i].score / divisor : NEG; };
    const float threshold = -4.0f;
    std::vector<Match> expected;
    if (frames >= k) {
      for (std::size_t i = k; i <= frames; ++i) {
        const float left = i > k ? v(i - 1) : NEG;
        const float right = i < frames ? v(i + 1) : NEG;
        if (best[i].score && left <= v(i) && right < v(i) && threshold <= v(i)) {
          expected.push_back({v(i), best[i].spans.begin()->first, best[i].spans.begin()->second});
        }
      }
      // A real best is always a peak, so without peaks nothing reaches the
      // threshold.
    }
    EXPECT_EQ(CtcDPAlgorithm::findMatches(trial.frames, trial.tokens, false, trial.blank, threshold), expected);
    EXPECT_EQ(CtcDPAlgorithm::findMatches(trial.frames, trial.tokens, true, trial.blank, threshold),
              CtcDPAlgorithm::mergeOverlappingMatches(expected));
  }
  EXPECT_GT(compared, 2000);
}

// The batched forms (eight lists to a vector where the processor allows)
// give every list exactly what it gets alone, NaN and infinities included.
bool sameFloat(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

TEST(CtcDPAlgorithm, ManyListsAtOnceEqualEachListAlone) {
  Lcg rng{4242};
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE(trial);
    Frames frames(1 + rng.below(90));
    for (auto& row : frames) {
      row.resize(rng.below(10) == 0 ? 3 : 6);
      for (float& v : row) v = rng.logProbability();
      if (rng.below(30) == 0) row[rng.below(static_cast<std::uint32_t>(row.size()))] = NAN;
      if (rng.below(30) == 0) row[0] = -INFINITY;
      if (rng.below(40) == 0) row[1] = 2.0f;  // not a log-probability: still the same sums
    }
    // Enough lists of one length to fill more than a vector, and others.
    std::vector<std::vector<std::int64_t>> lists;
    const std::int64_t choices[] = {-1, 0, 1, 2, 3, 4, 5, 9, -7};
    const std::size_t count = 1 + rng.below(20);
    for (std::size_t k = 0; k < count; ++k) {
      std::vector<std::int64_t> tokens(rng.below(4) == 0 ? 0 : 1 + rng.below(k % 2 ? 2 : 4));
      for (auto& t : tokens) t = choices[rng.below(9)];
      lists.push_back(tokens);
    }
    const std::int64_t blank = rng.below(3) == 0 ? 11 : rng.below(6);
    std::vector<float> thresholds;
    for (std::size_t k = 0; k < count; ++k) thresholds.push_back(-1.0f - static_cast<float>(rng.below(8)));
    const auto many = CtcDPAlgorithm::alignMany(frames, lists, blank);
    ASSERT_EQ(many.size(), lists.size());
    for (std::size_t k = 0; k < lists.size(); ++k) {
      const auto one = CtcDPAlgorithm::align(frames, lists[k], blank);
      ASSERT_EQ(many[k].scores.size(), one.scores.size()) << k;
      for (std::size_t i = 0; i < one.scores.size(); ++i) {
        EXPECT_TRUE(sameFloat(many[k].scores[i], one.scores[i])) << k << " at " << i;
        EXPECT_EQ(many[k].startFrames[i], one.startFrames[i]) << k << " at " << i;
        EXPECT_EQ(many[k].endFrames[i], one.endFrames[i]) << k << " at " << i;
      }
      for (const bool merge : {false, true}) {
        const auto alone = CtcDPAlgorithm::findMatches(frames, lists[k], merge, blank, thresholds[k]);
        const auto together = CtcDPAlgorithm::findMatchesMany(frames, lists, merge, blank, thresholds)[k];
        ASSERT_EQ(together.size(), alone.size()) << k;
        for (std::size_t m = 0; m < alone.size(); ++m) {
          EXPECT_TRUE(sameFloat(together[m].score, alone[m].score));
          EXPECT_EQ(together[m].startFrame, alone[m].startFrame);
          EXPECT_EQ(together[m].endFrame, alone[m].endFrame);
        }
      }
    }
  }
}

}  // namespace
