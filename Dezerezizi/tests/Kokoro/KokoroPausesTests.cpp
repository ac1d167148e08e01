/*
 * Checks the four steps that turn punctuation into pauses: spans finds runs of pause characters in
 * the phonemes, apply fits token durations to them and returns the frames to quiet, silence writes
 * those frames into the F0 and N curves, and splitInHalf cuts the text after a run. Ranges are
 * half open, and token 0 is padding ahead of the first scalar, so token numbers run one above
 * scalar offsets until an unknown scalar is skipped. apply changes the durations in place, and
 * silence is given the changed ones. Worked tables cover the edge cases, and a slower reference
 * checks apply and silence on random input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Dezerezizi/Kokoro/KokoroAnePauses.h"
#include "Dezerezizi/Kokoro/KokoroAneVocab.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"

namespace dezerezizi {
namespace {

namespace P = KokoroAnePauses;
using P::Range;
using P::Span;

const KokoroAneVocab& pauseVocab() {
  static const KokoroAneVocab vocab(
      KokoroAneVocab::Map{{"a", 1}, {"b", 2}, {",", 3}, {" ", 4}, {".", 5}, {";", 6}, {"c", 7}});
  return vocab;
}

// A Span lists its token range, its frames and its scalar range. In "a, b" the comma is scalar 1
// and token 2 and the space after it joins the run, giving tokens 2 to 4 and scalars 1 to 3. In
// "a;,b." only the comma at offset 2 has both a source entry and a pause. A pause of -4 becomes 0
// frames.
TEST(KokoroAnePausesTest, RunsOfPauseCharacters) {
  const P::PauseTable table = {{",", 12}, {".", 5}, {";", 9}};
  const P::SourceCharacters source = {{0, "a"}, {2, ","}, {5, "b"}};
  const P::SourceCharacters onlyA = {{0, "a"}};
  const struct {
    std::string phonemes;
    const P::SourceCharacters* source;
    P::PauseTable pauses;
    std::vector<Span> spans;
  } cases[] = {
      {"a, b", nullptr, {{",", 12}}, {Span{{2, 4}, 12, {1, 3}}}},
      {"a.;", nullptr, table, {Span{{2, 4}, 9, {1, 3}}}},         // one run, the larger pause, at the end
      {"a , b", nullptr, table, {Span{{3, 5}, 12, {2, 4}}}},      // whitespace never opens a run
      {"a\u4e2d,b", nullptr, table, {Span{{2, 3}, 12, {2, 3}}}},  // unknown scalars make no token
      {"a,b", &onlyA, table, {}},                                 // offset 1 has no source entry
      {"a;,b.", &source, table, {Span{{3, 4}, 12, {2, 3}}}},
      {"a, b", nullptr, {}, {}},
      {"a,", nullptr, {{",", -4}}, {Span{{2, 3}, 0, {1, 2}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(P::spans(c.phonemes, pauseVocab(), c.source, c.pauses), c.spans) << c.phonemes;
  }
  // A source Character is looked up before the scalar's own.
  const P::SourceCharacters period = {{1, "."}};
  // The comma's own pause is 12; the period named by its source entry gives 5 instead.
  EXPECT_EQ(P::spans("a,", pauseVocab(), &period, table), (std::vector<Span>{Span{{2, 3}, 5, {1, 2}}}));
}

// In the first case tokens 3 and 4 last 2 + 3 = 5 frames and need 10, so the first of them takes
// the missing 5. The run then covers frames 3 to 13, and the range leaves out one frame at each
// end: 4 to 12. A shortened run yields no range, and no token drops below one frame.
TEST(KokoroAnePausesTest, FittingDurations) {
  const struct {
    std::vector<Span> spans;
    std::vector<std::int32_t> durations, fitted;
    std::vector<Range> ranges;
  } cases[] = {
      {{Span{{3, 5}, 10, {}}}, {1, 1, 1, 2, 3, 1}, {1, 1, 1, 7, 3, 1}, {{4, 12}}},
      {{Span{{3, 5}, 2, {}}}, {1, 1, 1, 2, 3, 1}, {1, 1, 1, 1, 1, 1}, {}},
      {{Span{{1, 3}, 4, {}}}, {40, 5, 1, 1}, {40, 3, 1, 1}, {}},               // excess 2 from token 1
      {{Span{{2, 2}, 9, {}}, Span{{3, 9}, 9, {}}}, {1, 1, 1}, {1, 1, 1}, {}},  // empty and outside: skipped
      {{Span{{1, 2}, 3, {}}}, {1, 1, 1}, {1, 3, 1}, {{2, 3}}},
      {{Span{{1, 2}, 2, {}}}, {1, 1, 1}, {1, 2, 1}, {}},  // start 2, end 2: no range
  };
  for (const auto& c : cases) {
    auto durations = c.durations;
    EXPECT_EQ(P::apply(c.spans, durations), c.ranges);
    EXPECT_EQ(durations, c.fitted);
  }
  // A run starting at frame 40 and ending at frame 52.
  std::vector<std::int32_t> durations = {40, 1, 1, 1};
  // The 10 missing frames go to token 1, and trimming one frame from each end of 40 to 52 leaves
  // 41 to 51.
  EXPECT_EQ(P::apply(std::vector<Span>{Span{{1, 3}, 12, {}}}, durations), (std::vector<Range>{{41, 51}}));
}

// 149 tokens of one frame cannot divide 300 values evenly. The curves are compared afterwards
// because the refusal must come before any write.
TEST(KokoroAnePausesTest, SilencingChecksShapesFirst) {
  std::vector<float> f0(300, 1.0f), n(300, 2.0f);
  std::vector<std::int32_t> durations(149, 1);
  try {
    P::silence(f0, n, {}, durations);
    FAIL();
  } catch (const KokoroAneError& error) {
    EXPECT_EQ(error.kind(), KokoroAneError::Kind::unexpectedOutputShape);
    EXPECT_EQ(error.stage(), "prosody");
    EXPECT_EQ(error.secondText(), "F0/N at a multiple of 149 frames");
    EXPECT_EQ(error.thirdText(), "F0 300, N 300");
  }
  EXPECT_EQ(f0, std::vector<float>(300, 1.0f));
  EXPECT_EQ(n, std::vector<float>(300, 2.0f));
  std::vector<float> shorter(299, 0.0f), empty;
  std::vector<std::int32_t> ones(3, 1);
  // Three frames do divide 300, so here only the unequal curve lengths can cause the refusal.
  // Empty curves are refused too, although 0 is a multiple of 3.
  EXPECT_THROW(P::silence(f0, shorter, {}, ones), KokoroAneError);
  EXPECT_THROW(P::silence(empty, empty, {}, ones), KokoroAneError);
  std::vector<std::int32_t> none;
  EXPECT_THROW(P::silence(f0, n, {}, none), KokoroAneError);
}

// Four frames over eight values make two values a frame, so range 1 to 3 covers values 2 to 6. The
// padding values sort to 1, 2, 5, 7, and index 4 / 2 picks 5, where the lower median would be 2.
TEST(KokoroAnePausesTest, BoundaryLevelIsTheUpperMedian) {
  // f = 2: padding frames give N values 5, 1 (head) and 7, 2 (tail).
  std::vector<float> n = {5, 1, 3, 3, 3, 3, 7, 2};
  std::vector<float> f0(8, 100.0f);
  const std::vector<std::int32_t> durations = {1, 2, 1};
  P::silence(f0, n, std::vector<Range>{{1, 3}}, durations);
  EXPECT_EQ(f0, (std::vector<float>{100, 100, 0, 0, 0, 0, 100, 100}));
  EXPECT_EQ(n, (std::vector<float>{5, 1, 5, 5, 5, 5, 7, 2}));
}

// The runs end at scalars 4 and 8, both two away from the middle at 6, and the earlier one wins.
// Source offsets in the second piece are counted from the cut: 4 becomes 0 and 11 becomes 7.
TEST(KokoroAnePausesTest, SplittingAtTheRunNearestTheMiddle) {
  const std::string twelve = "aaaabbbbcccc";
  const std::vector<Span> spans = {Span{{}, 0, {2, 4}}, Span{{}, 0, {5, 8}}};
  const P::SourceCharacters source = {{1, "x"}, {4, "y"}, {11, "z"}};
  const auto pieces = P::splitInHalf(twelve, spans, &source);
  ASSERT_TRUE(pieces);
  EXPECT_EQ((*pieces)[0], (P::Piece{"aaaa", P::SourceCharacters{{1, "x"}}}));
  EXPECT_EQ((*pieces)[1], (P::Piece{"bbbbcccc", P::SourceCharacters{{0, "y"}, {7, "z"}}}));
  const auto plain = P::splitInHalf("ab,\u0259d", std::vector<Span>{Span{{}, 0, {2, 3}}}, nullptr);
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)[0], (P::Piece{"ab,", std::nullopt}));
  EXPECT_EQ((*plain)[1], (P::Piece{"\u0259d", std::nullopt}));
  const P::SourceCharacters outside = {{0, "q"}};
  // With a source given, a piece without entries gets an empty map, not nullopt.
  EXPECT_EQ((*P::splitInHalf("ab,d", std::vector<Span>{Span{{}, 0, {2, 3}}}, &outside))[1].sourceCharacters,
            P::SourceCharacters{});
  // The only run ends the text, so a cut there would leave the second piece empty.
  EXPECT_FALSE(P::splitInHalf("ab,", std::vector<Span>{Span{{}, 0, {2, 3}}}, nullptr));
  EXPECT_FALSE(P::splitInHalf("ab", {}, nullptr));
}

// The fitting and silencing written frame by frame, to compare against.
struct Reference {
  std::vector<std::int32_t> durations;
  std::vector<bool> silent;  // per frame
};

// Takes the durations by value, so the caller can still hand the unfitted ones to apply.
Reference referenceFit(const std::vector<Span>& spans, std::vector<std::int32_t> durations) {
  std::vector<std::pair<std::int64_t, std::int64_t>> lengthened;
  for (const Span& span : spans) {
    const auto lo = span.tokens.lower, hi = span.tokens.upper;
    if (lo == hi || hi > static_cast<std::int64_t>(durations.size())) continue;
    std::int64_t sum = 0;
    for (auto i = lo; i < hi; ++i) sum += durations[i];
    // At least one frame per token, so while excess remains some token still has a frame to spare.
    const std::int64_t target = std::max<std::int64_t>(span.frames, hi - lo);
    if (sum < target) {
      durations[lo] += static_cast<std::int32_t>(target - sum);
      lengthened.emplace_back(lo, hi);
      continue;
    }
    // Take one frame at a time from the earliest token that can spare one.
    for (std::int64_t excess = sum - target; excess > 0; --excess) {
      for (auto i = lo; i < hi; ++i) {
        if (durations[i] > 1) {
          --durations[i];
          break;
        }
      }
    }
  }
  std::int64_t total = 0;
  for (auto d : durations) total += d;
  std::vector<bool> silent(static_cast<std::size_t>(total), false);
  for (const auto& [lo, hi] : lengthened) {
    // Frame positions are summed only after every span is fitted, since changing one run moves all
    // the frames behind it.
    std::int64_t first = 0,
                 last = 0;  // first frame of token lo, one past the last of token hi - 1
    for (std::int64_t i = 0; i < lo; ++i) first += durations[i];
    for (std::int64_t i = 0; i < hi; ++i) last += durations[i];
    for (auto frame = first + 1; frame < last - 1; ++frame) silent[frame] = true;
  }
  return {durations, silent};
}

TEST(KokoroAnePausesTest, MatchesAFrameByFrameReference) {
  // The fixed seed lets a reported trial number be run again.
  std::mt19937 random(119);
  for (int trial = 0; trial < 1000; ++trial) {
    const int tokens = 3 + static_cast<int>(random() % 30);
    std::vector<std::int32_t> durations(tokens);
    for (auto& d : durations) d = 1 + static_cast<std::int32_t>(random() % 6);
    std::vector<Span> spans;
    for (int lo = 1; lo < tokens - 1;) {
      lo += static_cast<int>(random() % 5);
      // hi can reach tokens + 1, one past the durations, so some spans must be skipped by both
      // sides. Starting at 1 keeps the head padding out of every span.
      const int hi = std::min(lo + 1 + static_cast<int>(random() % 3), tokens + 1 - static_cast<int>(random() % 2));
      if (lo >= hi) break;
      spans.push_back(Span{{lo, hi}, static_cast<std::int32_t>(random() % 25), {}});
      lo = hi + 1;
    }
    // Must come before apply, which overwrites durations.
    const Reference expected = referenceFit(spans, durations);
    const auto ranges = P::apply(spans, durations);
    ASSERT_EQ(durations, expected.durations) << "trial " << trial;

    const int f = 1 + static_cast<int>(random() % 3);
    std::int64_t total = 0;
    for (auto d : durations) total += d;
    std::vector<float> f0(static_cast<std::size_t>(total * f)), n(f0.size());
    for (std::size_t k = 0; k < f0.size(); ++k) {
      f0[k] = 50.0f + static_cast<float>(random() % 100);
      n[k] = static_cast<float>(random() % 1000) / 10.0f;
    }
    // The level is read from N before silence runs, as a span may reach into the last token and
    // its frames would then be overwritten.
    std::vector<float> edges(n.begin(), n.begin() + durations.front() * f);
    edges.insert(edges.end(), n.end() - durations.back() * f, n.end());
    std::sort(edges.begin(), edges.end());
    const float level = edges[edges.size() / 2];
    std::vector<float> f0Expected = f0, nExpected = n;
    for (std::size_t k = 0; k < f0.size(); ++k) {
      // Dividing by f maps a value to its frame: with f = 3, values 6 to 8 belong to frame 2.
      if (expected.silent[k / static_cast<std::size_t>(f)]) {
        f0Expected[k] = 0;
        nExpected[k] = level;
      }
    }
    P::silence(f0, n, ranges, durations);
    ASSERT_EQ(f0, f0Expected) << "trial " << trial;
    ASSERT_EQ(n, nExpected) << "trial " << trial;
  }
}

}  // namespace
}  // namespace dezerezizi
