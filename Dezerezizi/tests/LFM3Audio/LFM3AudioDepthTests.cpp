// Depth decoding over the scripted decoder (codebook k of a hidden state
// whose symbol is s takes code 80 s + k + the number of slots decided
// before its pass, by a logit margin of 40), its tie and probe variants,
// and the sampling pieces on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "Dezerezizi/LFM3Audio/LFM3AudioDepthDecoder.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioError.h"
#include "Dezerezizi/tests/LFM3Audio/LFM3AudioTestSupport.h"
#include "platform/onnxrt/Core/DataType.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
namespace fs = std::filesystem;
namespace depth = LFM3AudioDepth;
using platform::ml::Model;
using platform::onnxrt::floatToHalf;
using platform::onnxrt::halfToFloat;
using Order = std::array<std::int32_t, 12>;

namespace {

// Checks depth decoding from the noise draw up to whole twelve-code frames, comparing exact values
// wherever the scripted models make them predictable. The helpers build a decoder from two
// functions of one compiled model plus a synthetic table, a hidden state that selects the script's
// answer, and the frame this should give. A decode test draws an order and noise from a seed, or
// takes fixed ones, and passes them with the hidden state and the seen counts to the decoder. The
// sampling, history and embedding tests need no model, so a failure there points at the arithmetic
// alone.
constexpr float depthInf = std::numeric_limits<float>::infinity();

// Depends on both row and column, so that reading a neighbouring row or a shifted column changes
// the sum. Values are multiples of 1/16 up to 1.0, which a half float holds exactly; row 1, column
// 1004 gives 1035 % 17 = 15, hence 0.9375.
float depthPattern(std::int64_t row, std::int64_t i) {
  return i >= 1004 ? static_cast<float>((row * 31 + i) % 17) * 0.0625f : 0.0f;
}

// Decided rows hold 1 at 1000; every row a small pattern from 1004 on.
const LFM3AudioHalfTable& depthTables() {
  // Built on first use and then shared by every decoder in these tests, since filling all the rows
  // is slow to repeat.
  static const LFM3AudioHalfTable tables = [] {
    std::vector<std::uint16_t> values(static_cast<std::size_t>(depth::tableRows * depth::slotWidth), 0);
    for (std::int64_t row = 0; row < depth::tableRows; ++row) {
      std::uint16_t* at = values.data() + row * depth::slotWidth;
      if (row < depth::flatSize) at[1000] = floatToHalf(1.0f);
      for (std::int64_t i = 1004; i < depth::slotWidth; ++i) at[i] = floatToHalf(depthPattern(row, i));
    }
    return LFM3AudioHalfTable::of(std::move(values));
  }();
  return tables;
}

// Loads the same file twice, once for each of its two functions. Other folders let the failure
// tests use broken models through the same path.
LFM3AudioDepthDecoder depthDecoder(const std::string& name = "DepthDecoder-fp16", LFM3AudioSpeechSampling sampling = {},
                                   const fs::path& folder = lfm3ModelsDir() / "scripted" / "depth" / "coreml") {
  const fs::path path = folder / (name + ".mlmodelc");
  return LFM3AudioDepthDecoder(Model::load(path, {.functionName = "depth_in"}),
                               Model::load(path, {.functionName = "depth_pass"}), depthTables(), sampling);
}

// A hidden state naming symbol s (one-hot), its end value given.
std::vector<std::uint16_t> depthHidden(int symbol, float end = 0.0f) {
  // The positions are read back by the probe test: the end value at 2047 shows up in slot column
  // 1001, and the 0.5 at 1003 gets the codebook number added.
  std::vector<std::uint16_t> h(depth::hiddenSize, 0);
  h[static_cast<std::size_t>(symbol)] = floatToHalf(1.0f);
  h[2047] = floatToHalf(end);
  h[1003] = floatToHalf(0.5f);
  return h;
}

// Codes of the scripted decoder: each round adds the four decided before.
LFM3AudioFrame depthExpected(int symbol, const Order& order) {
  // A pass decides four codebooks, so position i in the order has 4 * (i / 4) decided before it.
  // For symbol 3, codebook 11 comes last in the identity order and gets 240 + 11 + 8 = 259, but
  // first in the reversed order and gets 251.
  LFM3AudioFrame codes{};
  for (int i = 0; i < 12; ++i) codes[static_cast<std::size_t>(order[i])] = 80 * symbol + order[i] + 4 * (i / 4);
  return codes;
}

// Counts and noise for a whole frame are flat: code c of codebook k sits at k * 2017 + c.
const std::vector<std::int32_t> depthNoCounts(depth::flatSize, 0);
const std::vector<std::uint16_t> depthNoNoise(depth::flatSize, 0);
constexpr Order depthIdentity{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr Order depthReversed{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};

// One codebook's logits and noise: zeros with the given values.
struct DepthRow {
  std::vector<std::uint16_t> logits = std::vector<std::uint16_t>(depth::vocab, 0);
  std::vector<std::uint16_t> noise = std::vector<std::uint16_t>(depth::vocab, 0);
  std::vector<std::int32_t> counts = std::vector<std::int32_t>(depth::vocab, 0);
  std::vector<float> row = std::vector<float>(depth::vocab), selection = std::vector<float>(depth::vocab);

  // The sampler gets bare pointers without lengths, so each buffer must hold a full vocabulary. It
  // writes the penalised and scaled logits into row, which the tests read afterwards; counts are
  // only nonzero where a test sets them.
  std::int32_t sample(const LFM3AudioSpeechSampling& sampling) {
    return LFM3AudioDepthDecoder::sample(logits.data(), noise.data(), counts.data(), sampling, row.data(),
                                         selection.data());
  }
};

}  // namespace

TEST(LFM3AudioDepthNoise, SplitMixAndTheFramesDrawsFollowTheGenerator) {
  std::uint64_t state = 0;
  EXPECT_EQ(lfm3SplitMix64(state), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(lfm3SplitMix64(state), 0x6E789E6AA1B965F4ull);

  std::uint64_t rng = 42, replay = 42;
  std::vector<float> uniforms(3);  // resized
  const auto draw = drawDepthNoise(rng, uniforms);
  // SplitMix64 adds this constant once per draw, so the final state counts the draws: 11 to
  // shuffle twelve codebooks, then 12102 for 24204 noise values at two per draw.
  EXPECT_EQ(rng, 42 + (11 + 12102) * 0x9E3779B97F4A7C15ull);
  ASSERT_EQ(uniforms.size(), static_cast<std::size_t>(depth::flatSize));
  ASSERT_EQ(draw.noise.size(), static_cast<std::size_t>(depth::flatSize));
  // Sorting back to 0 ... 11 proves that the order is a permutation, whatever the seed.
  auto sorted = draw.order;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, depthIdentity);
  // Skips the shuffle's draws, which come before the noise; swapping the two would change every
  // frame for a given seed.
  for (int i = 0; i < 11; ++i) lfm3SplitMix64(replay);
  for (std::size_t i = 0; i < 6; i += 2) {
    const std::uint64_t x = lfm3SplitMix64(replay);
    // One 64-bit draw feeds two neighbouring values: bits 40 to 63 the first, bits 16 to 39 the
    // second. The low 16 bits are unused.
    const float a = (static_cast<float>(x >> 40) + 0.5f) * (1.0f / 16777216.0f);
    const float b = (static_cast<float>((x >> 16) & 0xFFFFFF) + 0.5f) * (1.0f / 16777216.0f);
    // On return the buffer holds Gumbel values, not uniforms. Adding such noise to logits and
    // taking the largest samples from their softmax.
    EXPECT_EQ(uniforms[i], -std::log(-std::log(a)));
    EXPECT_EQ(uniforms[i + 1], -std::log(-std::log(b)));
    // The decoder's noise is the same value rounded to half precision.
    EXPECT_EQ(draw.noise[i], floatToHalf(uniforms[i]));
  }
  // The state carries over: one seed fixes every frame.
  std::uint64_t again = 42;
  std::vector<float> scratch;
  EXPECT_EQ(drawDepthNoise(again, scratch).noise, draw.noise);
  const auto second = drawDepthNoise(again, scratch);
  EXPECT_NE(second.noise, draw.noise);
}

TEST(LFM3AudioDepthSampling, ThePenaltyScalesSeenLogitsTowardsZeroAndAway) {
  DepthRow r;
  r.logits[3] = floatToHalf(2.0f);
  r.logits[4] = floatToHalf(-2.0f);
  r.logits[5] = floatToHalf(2.0f);
  r.counts[3] = r.counts[4] = 1;
  // At temperature 0 the row keeps its penalised logits undivided, which is why the unseen code 5
  // still reads exactly 2.0 below.
  r.sample({.temperature = 0.0f, .topK = 128, .penalty = 1.1f, .window = 4096});
  EXPECT_FLOAT_EQ(r.row[3], 2.0f / 1.1f);
  EXPECT_NEAR(r.row[3], 1.818f, 1e-3);
  // A negative logit is multiplied by the penalty, as dividing it would make a seen code more
  // likely.
  EXPECT_FLOAT_EQ(r.row[4], -2.2f);
  EXPECT_EQ(r.row[5], 2.0f);
  // Penalty 1.0 leaves the counts without effect; temperature 0.5 doubles.
  r.sample({.temperature = 0.5f, .topK = 0, .penalty = 1.0f, .window = 4096});
  EXPECT_EQ(r.row[3], 4.0f);
  EXPECT_EQ(r.row[4], -4.0f);
}

TEST(LFM3AudioDepthSampling, TopKCutsOnlyBetweenOneAndTheVocabularyLess1) {
  struct Case {
    std::int64_t topK;
    std::int32_t code;
  };
  DepthRow r;
  r.logits[5] = floatToHalf(3.0f);
  r.noise[9] = floatToHalf(10.0f);
  // The cut compares values and does not count codes. With topK 1 the threshold is 3.0 and only
  // code 5 remains; with topK 2 it is 0.0, so every zero logit ties with it, code 9 stays in and
  // its noise of 10 beats 3.
  for (const auto& c : std::vector<Case>{{2017, 9}, {0, 9}, {-1, 9}, {5000, 9}, {2016, 9}, {1, 5}, {2, 9}}) {
    EXPECT_EQ(r.sample({.temperature = 1.0f, .topK = c.topK, .penalty = 1.1f, .window = 4096}), c.code) << c.topK;
  }
  // Temperature 0 takes the first largest and ignores the noise.
  r.logits[7] = floatToHalf(3.0f);
  EXPECT_EQ(r.sample({.temperature = 0.0f, .topK = 128, .penalty = 1.1f, .window = 4096}), 5);
  // Equal noisy scores go to the lower code; a NaN never passes.
  DepthRow ties;
  ties.noise[3] = ties.noise[7] = floatToHalf(1.0f);
  // The large noise on this code would win if the NaN were let through to the comparison.
  ties.logits[1] = 0x7E00;  // NaN
  ties.noise[1] = floatToHalf(20.0f);
  EXPECT_EQ(ties.sample({}), 3);
  DepthRow none;
  std::fill(none.logits.begin(), none.logits.end(), floatToHalf(-depthInf));
  // With every logit at minus infinity nothing beats the starting value, and the result is still a
  // valid code, 0.
  EXPECT_EQ(none.sample({.temperature = 1.0f, .topK = 0, .penalty = 1.0f, .window = 1}), 0);
}

TEST(LFM3AudioDepthSampling, KthLargestEqualsASortWithInfinities) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pick(0, 9);
  for (int round = 0; round < 60; ++round) {
    const std::int64_t count = 1 + round * 37 % 2017;
    std::vector<float> values(static_cast<std::size_t>(count));
    for (auto& v : values) {
      const int kind = pick(random);
      // Only ten finite values from -2.0 to 2.5 occur, plus both infinities, so the longer inputs
      // are full of duplicates.
      v = kind == 0 ? depthInf : kind == 1 ? -depthInf : static_cast<float>(pick(random) - 4) * 0.5f;
    }
    auto sorted = values;
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    // The first rank, the middle, the last and one that varies with the length; each stays within
    // 1 ... count, even for a single value.
    for (const std::int64_t k : {std::int64_t{1}, count / 2 + 1, count, std::int64_t{128} % count + 1}) {
      // Each call gets its own copy because the function is handed a mutable buffer and may
      // reorder it.
      auto buffer = values;
      EXPECT_EQ(kthLargest(buffer.data(), count, k), sorted[static_cast<std::size_t>(k - 1)]) << count << " " << k;
    }
    auto low = values, high = values;
    // Ranks outside the range are clamped: 0 acts as 1, and anything past the end as the last.
    EXPECT_EQ(kthLargest(low.data(), count, 0), sorted.front());
    EXPECT_EQ(kthLargest(high.data(), count, count + 5), sorted.back());
  }
  EXPECT_EQ(kthLargest(nullptr, 0, 1), -depthInf);
  std::vector<float> withNaN{1.0f, std::nanf(""), 3.0f};
  // A NaN ranks below every number and comes back as minus infinity, so the third largest of these
  // is not 1.
  EXPECT_EQ(kthLargest(withNaN.data(), 3, 3), -depthInf);
}

TEST(LFM3AudioPresenceHistory, KeepsTheLastWindowOfFrames) {
  LFM3AudioPresenceHistory history;
  LFM3AudioFrame first{}, later{};
  first.fill(7);
  later.fill(9);
  later[11] = 2016;
  history.record(first);
  // Together with the first frame this fills the window exactly, so nothing has been dropped yet.
  for (int i = 0; i < 4095; ++i) history.record(later);
  EXPECT_EQ(history.counts[7], 1);
  EXPECT_EQ(history.counts[11 * 2017 + 7], 1);
  history.record(later);  // the 4097th
  EXPECT_EQ(history.counts[7], 0);
  EXPECT_EQ(history.counts[11 * 2017 + 7], 0);
  EXPECT_EQ(history.counts[9], 4096);
  EXPECT_EQ(history.counts[11 * 2017 + 2016], 4096);
  EXPECT_EQ(history.ring.size(), 4096u);
  // The newest frame took the oldest one's place at index 0, and the head moved on to the next to
  // be replaced.
  EXPECT_EQ(history.head, 1);

  LFM3AudioPresenceHistory off;
  // A window of 0 switches the history off: recording neither stores nor counts.
  off.window = 0;
  off.record(first);
  EXPECT_TRUE(off.ring.empty());
  EXPECT_EQ(off.counts[7], 0);
  EXPECT_EQ(presenceMask(std::vector<std::int32_t>{0, 1, 3}),
            (std::vector<std::uint16_t>{0, floatToHalf(1.0f), floatToHalf(1.0f)}));
}

TEST(LFM3AudioCodebookEmbedding, AFrameEmbedsAsTheSumOfItsTwelveRows) {
  std::vector<std::uint16_t> values(static_cast<std::size_t>(depth::flatSize * depth::hiddenSize), 0);
  // Covers the first and last codes, and code 5 in two codebooks, which must pick two different
  // rows.
  LFM3AudioFrame frame{5, 0, 2015, 2016, 1, 2, 3, 4, 5, 6, 7, 2016};
  for (std::int64_t k = 0; k < 12; ++k) {
    const std::int64_t row = k * 2017 + frame[static_cast<std::size_t>(k)];
    values[static_cast<std::size_t>(row * 2048 + k)] = floatToHalf(1.5f);
    values[static_cast<std::size_t>(row * 2048 + 2047)] = floatToHalf(0.25f);
  }
  // A row not in the frame.
  values[static_cast<std::size_t>((2017 + 5) * 2048)] = floatToHalf(100.0f);
  const LFM3AudioCodebookEmbedding embedding{LFM3AudioHalfTable::of(std::move(values))};
  const auto row = embedding.embed(frame);
  ASSERT_EQ(row.size(), 2048u);
  // Column 0 also shows that codebook 1's row for code 5 stayed out; it would make 101.5.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(halfToFloat(row[static_cast<std::size_t>(i)]), 1.5f) << i;
  EXPECT_EQ(halfToFloat(row[12]), 0.0f);
  // All twelve rows share this column, so 12 * 0.25 = 3.0 fails if one is left out or added twice.
  EXPECT_EQ(halfToFloat(row[2047]), 3.0f);
}

TEST(LFM3AudioDepthDecoder, CodesFollowTheSymbolAndEarlierRoundsChangeLaterOnes) {
  auto greedy = depthDecoder("DepthDecoder-fp16", {.temperature = 0.0f, .topK = 128, .penalty = 1.1f, .window = 4096});
  std::uint64_t rng = 3;
  std::vector<float> scratch;
  // Real noise is passed to the greedy decoder on purpose, since temperature 0 must ignore it.
  const auto loud = drawDepthNoise(rng, scratch);
  for (const auto& order : {depthIdentity, depthReversed, Order{4, 0, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11}}) {
    EXPECT_EQ(greedy.decode(depthHidden(3), order, loud.noise, depthNoCounts), depthExpected(3, order));
  }
  // Guards the loop above: if both orders gave equal codes, it could not tell whether later passes
  // see earlier decisions.
  EXPECT_NE(depthExpected(3, depthIdentity), depthExpected(3, depthReversed));
  // Sampled with noise and the penalty: the margin of 40 decides alike.
  auto sampled = depthDecoder();
  // Marks every code as seen, so the penalty reaches the winner as well as its rivals.
  std::vector<std::int32_t> seen(depth::flatSize, 1);
  for (std::uint64_t seed : {1u, 99u}) {
    std::uint64_t state = seed;
    const auto draw = drawDepthNoise(state, scratch);
    EXPECT_EQ(sampled.decode(depthHidden(17), draw.order, draw.noise, seen), depthExpected(17, draw.order));
  }
  LFM3AudioFrame end{};
  end.fill(2016);
  EXPECT_EQ(sampled.decode(depthHidden(2, 1.0f), depthIdentity, depthNoNoise, depthNoCounts), end);
}

TEST(LFM3AudioDepthDecoder, EqualLogitsRepeatUnderOneSeedAndDifferAcrossSeeds) {
  auto tie = depthDecoder("DepthDecoder-tie");
  // The seed is taken by value, so the draw advances a copy and each call starts afresh.
  auto frameOf = [&](std::uint64_t seed) {
    std::vector<float> scratch;
    const auto draw = drawDepthNoise(seed, scratch);
    return tie.decode(depthHidden(5), draw.order, draw.noise, depthNoCounts);
  };
  const auto once = frameOf(11);
  EXPECT_EQ(frameOf(11), once);
  EXPECT_NE(frameOf(12), once);
  EXPECT_NE(frameOf(13), once);
}

TEST(LFM3AudioDepthDecoder, SlotsAddTheDecidedCodesTableRows) {
  auto probe = depthDecoder("DepthDecoder-probe", {.temperature = 0.0f, .topK = 128, .penalty = 1.0f, .window = 4096});
  const auto h = depthHidden(9, 0.75f);
  const auto codes = probe.decode(h, depthReversed, depthNoNoise, depthNoCounts);
  // The slots are the decoder's own tensor and show what the last pass was given.
  const auto* slots = probe.slots().data<std::uint16_t>();
  // The last pass: codebooks 11 ... 4 decided, 3 ... 0 not yet.
  for (std::int64_t k = 0; k < 12; ++k) {
    const bool decided = k >= 4;
    // Undecided codebooks share row 24204, the first after the 12 * 2017 code rows, which has no 1
    // at column 1000.
    const std::int64_t row = decided ? k * 2017 + codes[static_cast<std::size_t>(k)] : 24204;
    for (std::int64_t i = 0; i < 1024; ++i) {
      float din = i == 1001 ? halfToFloat(h[2047]) : halfToFloat(h[static_cast<std::size_t>(i)]);
      if (i == 1003) din += static_cast<float>(k);
      const float table = (i == 1000 && decided ? 1.0f : 0.0f) + depthPattern(row, i);
      ASSERT_EQ(slots[k * 1024 + i], floatToHalf(din + table)) << k << " " << i;
    }
  }
}

TEST(LFM3AudioDepthDecoder, WrongHiddenSizesAndBrokenModelsAreReported) {
  auto decoder = depthDecoder();
  const std::vector<std::uint16_t> short_(2047, 0);
  EXPECT_EQ(lfm3FailureOf([&] { decoder.decode(short_, depthIdentity, depthNoNoise, depthNoCounts); }),
            LFM3AudioError::processingFailed("depth decoder hidden size 2047"));
  const fs::path broken = lfm3ModelsDir() / "broken" / "depth";
  for (const std::string name : {"h", "din", "slots", "logits"}) {
    // Building the decoder is enough to fail here; no decode is needed to find a missing tensor.
    EXPECT_EQ(lfm3FailureOf([&] { depthDecoder("DepthDecoder-no-" + name, {}, broken); }),
              LFM3AudioError::invalidModel("missing tensor " + name));
  }
  EXPECT_EQ(lfm3FailureOf([&] { depthDecoder("DepthDecoder-shapes", {}, broken); }),
            LFM3AudioError::invalidModel("unexpected depth decoder shapes"));
  const fs::path scripted = lfm3ModelsDir() / "scripted" / "depth" / "coreml" / "DepthDecoder-fp16.mlmodelc";
  EXPECT_EQ(lfm3FailureOf([&] {
              LFM3AudioDepthDecoder(Model::load(scripted, {.functionName = "depth_in"}),
                                    Model::load(scripted, {.functionName = "depth_pass"}),
                                    LFM3AudioHalfTable::of(std::vector<std::uint16_t>(1024, 0)), {});
            }),
            LFM3AudioError::invalidModel("unexpected depth decoder shapes"));
  // Codebook 0 appears twice and 3 not at all, which would leave one code undecided.
  Order twice = depthIdentity;
  twice[3] = 0;
  EXPECT_EQ(lfm3FailureOf([&] { decoder.decode(depthHidden(1), twice, depthNoNoise, depthNoCounts); }),
            LFM3AudioError::processingFailed("depth decoder order is not a permutation"));
}
