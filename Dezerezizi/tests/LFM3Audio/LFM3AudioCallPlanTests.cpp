/*
 * Checks the arithmetic that turns a feed into the inputs of model calls, against values written
 * by hand or computed a second way. A plan first cuts the positions into chunks of slot, size and
 * padding. The slot and the padding then decide the rope positions, which can be negative, and
 * what the global and sliding masks show, while the embedding table fills the rows of each chunk.
 * Its audio cursor is the one piece of state that has to be carried from chunk to chunk within a
 * call. Small helpers turn mask values, half bits and thrown errors into something a test can
 * compare.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Dezerezizi/Foundation/MLMultiArrayOperations.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioCallPlan.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioError.h"
#include "Dezerezizi/tests/LFM3Audio/LFM3AudioTestSupport.h"
#include "platform/onnxrt/Core/DataType.h"

using namespace dezerezizi;
using dezerezizi::testing::lfm3Range;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using Chunks = std::vector<LFM3AudioChunk>;

namespace {

// Which columns of each row are visible.
std::vector<std::vector<std::int64_t>> lfm3Visible(const std::vector<std::uint16_t>& mask, std::int64_t rows,
                                                   std::int64_t columns, std::int64_t firstKey = 0) {
  // Returns one list per row, reading the mask row by row. firstKey turns a column into the slot
  // it stands for: with firstKey 6, column 2 is listed as slot 8.
  std::vector<std::vector<std::int64_t>> out(static_cast<std::size_t>(rows));
  for (std::int64_t r = 0; r < rows; ++r) {
    for (std::int64_t c = 0; c < columns; ++c) {
      const auto v = mask[r * columns + c];
      // A value that is neither of the two constants fails the test but does not stop the loop,
      // and the column is left out of the list.
      EXPECT_TRUE(v == LFM3AudioMasks::visible || v == LFM3AudioMasks::hidden);
      if (v == LFM3AudioMasks::visible) out[r].push_back(firstKey + c);
    }
  }
  return out;
}

float lfm3Half(std::uint16_t bits) {
  // Reads the half through MultiArray's own conversion, so these checks do not depend on
  // halfToFloat.
  MultiArray a(&bits, {1}, MultiArrayDataType::float16, {1});
  return static_cast<float>(a.value(0));
}

template <class F>
std::string lfm3FailureText(F&& work) {
  try {
    // Errors of another type are not caught here and fail the calling test. Work that throws
    // nothing gives "no failure", which matches none of the expected texts.
    work();
  } catch (const LFM3AudioError& e) {
    EXPECT_EQ(e.kind(), LFM3AudioError::Kind::processingFailed);
    return e.text();
  }
  return "no failure";
}

}  // namespace

TEST(LFM3AudioChunk, PlansCutPositionsIntoBuckets) {
  struct Case {
    const char* name;
    std::int64_t count;
    std::vector<std::int64_t> buckets;
    // Asks for the remainder to run first, padded at the front. It has an effect when the plan
    // starts at slot 0.
    bool padFirst;
    std::int64_t start;
    Chunks chunks;
  };
  // Without padding, 70 becomes one chunk of 64 and six single ones at slots 64 to 69.
  Chunks greedy70{{0, 64, 0}};
  for (std::int64_t s = 64; s < 70; ++s) greedy70.push_back({s, 1, 0});
  // A chunk is written as slot, size and padding rows. For the padded 70, the remainder 6 goes
  // into the 16 with 10 padding rows and the 64 follows at slot 16. A remainder of 3 takes the
  // smaller 4 with one padding row. Off slot 0 the plan is greedy: 20 from slot 3 is 16, then
  // singles at 19 to 22. Single chunks are used even when 1 is not among the buckets, while an
  // empty bucket list gives no chunks.
  const Case cases[] = {
      {"padded remainder", 70, {64, 16, 1}, true, 0, {{0, 16, 10}, {16, 64, 0}}},
      {"whole buckets", 128, {64, 16, 1}, true, 0, {{0, 64, 0}, {64, 64, 0}}},
      {"greedy", 70, {64, 16, 1}, false, 0, greedy70},
      {"below the smallest",
       5,
       {64, 16},
       false,
       100,
       {{100, 1, 0}, {101, 1, 0}, {102, 1, 0}, {103, 1, 0}, {104, 1, 0}}},
      {"padFirst off slot 0", 20, {16, 1}, true, 3, {{3, 16, 0}, {19, 1, 0}, {20, 1, 0}, {21, 1, 0}, {22, 1, 0}}},
      {"duplicates", 70, {16, 64, 16, 1, 64}, true, 0, {{0, 16, 10}, {16, 64, 0}}},
      {"small remainder", 3, {64, 16, 4}, true, 0, {{0, 4, 1}}},
      {"empty buckets", 10, {}, true, 0, {}},
      {"nothing to run", 0, {64, 16, 1}, true, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The order of the buckets and repeats among them must not matter: {16, 64, 16, 1, 64} gives
    // the same plan as {64, 16, 1}.
    EXPECT_EQ(LFM3AudioChunk::plan(c.count, c.buckets, c.padFirst, c.start), c.chunks);
  }
}

TEST(LFM3AudioRope, UnrotatedPairsGiveCosineOneAndSineZero) {
  // A head of 8 has 4 frequencies, and 2 of them rotate. The second is 10000 to the power -2/8,
  // which is 0.1; the other two are zero, so their angle is 0 at every position.
  const LFM3AudioRope rope(2, 8, 10000.0);
  ASSERT_EQ(rope.invFreq.size(), 4u);
  EXPECT_EQ(rope.invFreq[0], 1.0f);
  EXPECT_FLOAT_EQ(rope.invFreq[1], 1.0f / std::pow(10000.0f, 0.25f));
  EXPECT_EQ(rope.invFreq[2], 0.0f);
  EXPECT_EQ(rope.invFreq[3], 0.0f);
  std::vector<std::uint16_t> cos(3 * 8), sin(3 * 8);
  // The three rows stand for positions -1, 0 and 1. Negative positions have to work because
  // padding rows get them.
  rope.fill(-1, 3, cos, sin);
  for (int i = 0; i < 3; ++i) {
    const float position = static_cast<float>(i - 1);
    for (int j = 0; j < 4; ++j) {
      const float angle = rope.invFreq[j] * position;
      // Each angle is written twice, at j and at j + 4, so both halves of the row must agree.
      for (const int at : {i * 8 + j, i * 8 + 4 + j}) {
        EXPECT_NEAR(lfm3Half(cos[at]), std::cos(angle), 1e-3);
        EXPECT_NEAR(lfm3Half(sin[at]), std::sin(angle), 1e-3);
      }
    }
    // Compared as bits: cosine must be exactly one for an unrotated pair, not merely close to it.
    EXPECT_EQ(cos[i * 8 + 2], 0x3C00);
    EXPECT_EQ(lfm3Half(sin[i * 8 + 3]), 0.0f);
  }
  // Half of a head of 1 is 0 in whole numbers, so no frequency is made, whatever number of pairs
  // is asked for.
  EXPECT_TRUE(LFM3AudioRope(4, 1, 10000.0).invFreq.empty());
}

// Over the whole context, each value is the half nearest the cosine and
// sine of the single-precision angle.
TEST(LFM3AudioRope, ValuesAreTheAnglesCosinesAndSinesInHalfPrecision) {
  const LFM3AudioRope rope(32, 64, 1'000'000.0);
  constexpr std::int64_t q = 64;
  std::vector<std::uint16_t> cos(q * 64), sin(q * 64);
  std::int64_t differences = 0;
  // Blocks of 64 run from -16 to 4207, which takes in some negative positions and goes a little
  // past the 4160 slots.
  for (std::int64_t p0 = -16; p0 < 4160; p0 += q) {
    rope.fill(p0, q, cos, sin);
    for (std::int64_t i = 0; i < q; ++i) {
      for (int j = 0; j < 32; ++j) {
        // The angle is formed in float on purpose. A double angle would differ at large positions
        // and give other halves.
        const float angle = rope.invFreq[j] * static_cast<float>(p0 + i);
        const auto c = cos[i * 64 + j], s = sin[i * 64 + j];
        ASSERT_EQ(cos[i * 64 + 32 + j], c);
        ASSERT_EQ(sin[i * 64 + 32 + j], s);
        const auto wantC = platform::onnxrt::floatToHalf(std::cos(angle));
        const auto wantS = platform::onnxrt::floatToHalf(std::sin(angle));
        // A float a rounding apart may round to the neighbouring half.
        ASSERT_LE(std::abs(int(c) - int(wantC)), 1) << angle;
        ASSERT_LE(std::abs(int(s) - int(wantS)), 1) << angle;
        differences += (c != wantC) + (s != wantS);
      }
    }
  }
  // About 270,000 values are compared, and at most four of them may land on the neighbouring half.
  EXPECT_LE(differences, 4);
}

TEST(LFM3AudioRope, FillsWriteThroughTheArraysStrides) {
  const LFM3AudioRope rope(2, 4, 100.0);
  // Every other element of the storage: a strided [2, 4] view.
  std::vector<std::uint16_t> storage(16, 0xFFFF);
  // The strides put element (r, c) at storage index 8r + 2c, so the odd indices belong to no
  // element.
  MultiArray cos(storage.data(), {2, 4}, MultiArrayDataType::float16, {8, 2});
  MultiArray sin({2, 4}, MultiArrayDataType::float32);
  rope.fill(0, 2, cos, sin);
  std::vector<std::uint16_t> dense(8), denseSin(8);
  rope.fill(0, 2, dense, denseSin);
  for (int i = 0; i < 8; ++i) {
    // storageOffset turns the running index into a storage index: element 5 is row 1, column 1, at
    // 8 + 2 = 10.
    EXPECT_EQ(cos.data<std::uint16_t>()[cos.storageOffset(i)], dense[i]);
    // The float32 array must hold the sine already rounded to half, not the more precise float, so
    // both array types carry the same values.
    EXPECT_EQ(static_cast<float>(sin.value(i)), lfm3Half(denseSin[i]));
  }
  EXPECT_EQ(storage[1], 0xFFFF);  // the gaps stay as they were
}

// Tables of floats reach half precision the same through the block copy as
// value by value: ties to even, subnormals, overflow, infinities, NaNs.
TEST(LFM3AudioRope, HalfRoundingIsTheSameInBlocks) {
  // The first two lie halfway between halves and go to the even one: down to 1, and up to 1 +
  // 2/1024. 65504 is the largest finite half, and 65520 is the point from which rounding gives
  // infinity.
  std::vector<float> values{1.0f + 1.0f / 2048,
                            1.0f + 3.0f / 2048,
                            -0.0f,
                            65504.0f,
                            65520.0f,
                            1e9f,
                            -1e9f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            5.96e-8f,
                            2.98e-8f,
                            1e-10f,
                            6.1e-5f,
                            -3.1e-5f,
                            0.1f,
                            0.33333334f,
                            -2.5f,
                            30000.0f,
                            -30000.0f,
                            1e-3f,
                            7.0f,
                            8.0f};
  // Adds 41 values, one for each power of two from -20 to 20, for 64 values in total.
  for (int i = 0; i < 41; ++i) values.push_back(std::ldexp(1.0f + static_cast<float>(i) / 41.0f, i - 20));
  MultiArray source(values.data(), {static_cast<std::int64_t>(values.size())}, MultiArrayDataType::float32, {1});
  MultiArray halves({static_cast<std::int64_t>(values.size())}, MultiArrayDataType::float16);
  copyValues(halves, source);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Comparing bits also covers the sign of -0.0 and the NaN pattern, which a comparison of
    // floats would miss.
    EXPECT_EQ(halves.data<std::uint16_t>()[i], platform::onnxrt::floatToHalf(values[i])) << values[i];
  }
}

TEST(LFM3AudioMasks, GlobalMaskHidesTheFutureAndThePadding) {
  // nPad 10: a padding row sees the cache up to itself; a real row only
  // the real slots up to itself.
  const std::int64_t columns = 16;
  std::vector<std::uint16_t> mask(2 * columns);
  // The arguments after the columns are the first slot, the number of rows and the padding. Slot 3
  // is below 10, so this row is itself padding.
  LFM3AudioMasks::fillGlobal(mask, columns, 3, 1, 10);
  EXPECT_EQ(lfm3Visible(mask, 1, columns)[0], lfm3Range(0, 3));
  LFM3AudioMasks::fillGlobal(mask, columns, 12, 2, 10);
  const auto rows = lfm3Visible(mask, 2, columns);
  EXPECT_EQ(rows[0], lfm3Range(10, 12));
  EXPECT_EQ(rows[1], lfm3Range(10, 13));
  // No padding: everything up to the row; past the array's end nothing.
  LFM3AudioMasks::fillGlobal(mask, columns, 14, 2, 0);
  // The second row is slot 15, the last of the 16 columns, and sees all of them.
  EXPECT_EQ(lfm3Visible(mask, 2, columns)[1], lfm3Range(0, 15));

  MultiArray array({1, 1, 2, columns}, MultiArrayDataType::float16);
  // This overload takes the number of columns from the array's shape.
  LFM3AudioMasks::fillGlobal(array, 12, 2, 10);
  // Column 9 is padding and column 13 lies in the future of slot 12, so both are hidden. In the
  // second row column 13 is the row's own slot and is visible.
  EXPECT_EQ(array.value(9), -30000.0);
  EXPECT_EQ(array.value(10), 0.0);
  EXPECT_EQ(array.value(13), -30000.0);
  EXPECT_EQ(array.value(columns + 13), 0.0);
}

TEST(LFM3AudioMasks, SlidingMaskKeepsTheWindow) {
  // fifoLen 4, window 3, slot 10, q 2: columns are key slots 6 ... 11.
  std::vector<std::uint16_t> mask(2 * 6);
  // A row has fifoLen + q = 6 columns, and the first stands for slot 10 - 4 = 6. With a window of
  // 3, slot 10 sees itself and the two slots before it.
  LFM3AudioMasks::fillSliding(mask, 10, 2, 0, 4, 3);
  const auto rows = lfm3Visible(mask, 2, 6, 6);
  EXPECT_EQ(rows[0], (std::vector<std::int64_t>{8, 9, 10}));
  EXPECT_EQ(rows[1], (std::vector<std::int64_t>{9, 10, 11}));
  // Near the start no negative slot is visible; padding splits the rows.
  std::vector<std::uint16_t> padded(3 * 7);
  // The seven columns stand for slots -4 to 2, and the first two rows are padding. Those see the
  // padding up to themselves, while the real row at slot 2 sees just itself, although the window
  // of 8 would reach further back.
  LFM3AudioMasks::fillSliding(padded, 0, 3, 2, 4, 8);
  const auto early = lfm3Visible(padded, 3, 7, -4);
  EXPECT_EQ(early[0], (std::vector<std::int64_t>{0}));
  EXPECT_EQ(early[1], (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(early[2], (std::vector<std::int64_t>{2}));
}

TEST(LFM3AudioMasks, WritePositionAndOneHot) {
  MultiArray position({1}, MultiArrayDataType::int32);
  // 4159 is the last slot of a context of 4160.
  LFM3AudioMasks::fillWritePosition(position, 4159);
  EXPECT_EQ(position.data<std::int32_t>()[0], 4159);
  auto oneHot = MultiArray({1, 8}, MultiArrayDataType::float16);
  // A mark left from an earlier call shows that the fill clears the array before it sets the new
  // position.
  oneHot.setValue(0, 1.0);
  LFM3AudioMasks::fillOneHot(oneHot, 5);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(oneHot.value(i), i == 5 ? 1.0 : 0.0);
  // A position one past the end leaves the array all zero and writes nothing outside it.
  LFM3AudioMasks::fillOneHot(oneHot, 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(oneHot.value(i), 0.0);
}

TEST(LFM3AudioEmbeddingTable, FeedsBecomeRows) {
  // Three rows of two halves; row r holds r + 1 and -(r + 1).
  std::vector<std::uint16_t> table{0x3C00, 0xBC00, 0x4000, 0xC000, 0x4200, 0xC200};
  // The owner may be null here because the vector lives to the end of the test.
  const LFM3AudioEmbeddingTable embedding{3, 2, table, nullptr};
  std::vector<std::uint16_t> out(4, 0);
  std::int64_t cursor = 0;
  // The numbers are the first feed row to take and how many. Rows 1 and 2 of the feed are ids 0
  // and 1; id 2 is skipped.
  embedding.fill(out, LFM3AudioFeed::tokens({2, 0, 1}), 1, 2, cursor);
  EXPECT_EQ(out, (std::vector<std::uint16_t>{0x3C00, 0xBC00, 0x4000, 0xC000}));

  // Embedding feeds are copied as they are, bit for bit, so plain integers can serve as
  // recognisable values.
  embedding.fill(out, LFM3AudioFeed::embeddings({1, 2, 3, 4, 5, 6}), 1, 2, cursor);
  EXPECT_EQ(out, (std::vector<std::uint16_t>{3, 4, 5, 6}));

  // The placeholder (beyond the vocabulary) takes the audio rows in order,
  // across the chunks of one call.
  const auto feed = LFM3AudioFeed::tokensWithAudio({0, 125031, 125031, 2}, {7, 8, 9, 10}, 125031);
  embedding.fill(out, feed, 0, 2, cursor);
  EXPECT_EQ(out, (std::vector<std::uint16_t>{0x3C00, 0xBC00, 7, 8}));
  EXPECT_EQ(cursor, 1);
  // The second chunk takes up the audio where the first left off: the cursor is 1, so the
  // placeholder gets {9, 10}. Starting from 0 again would repeat {7, 8}.
  embedding.fill(out, feed, 2, 2, cursor);
  EXPECT_EQ(out, (std::vector<std::uint16_t>{9, 10, 0x4200, 0xC200}));
  EXPECT_EQ(cursor, 2);

  MultiArray array({1, 2, 2}, MultiArrayDataType::float32);
  // A new call starts with its cursor at 0.
  cursor = 0;
  // The float32 array receives the table's halves as ordinary numbers: row 1 starts with 2 and row
  // 2 ends with -3.
  embedding.fill(array, LFM3AudioFeed::tokens({1, 2}), 0, 2, cursor);
  EXPECT_EQ(array.value(0), 2.0);
  EXPECT_EQ(array.value(3), -3.0);
}

TEST(LFM3AudioEmbeddingTable, BadFeedsFailWithTheirText) {
  std::vector<std::uint16_t> table(6, 0x3C00);
  const LFM3AudioEmbeddingTable embedding{3, 2, table, nullptr};
  std::vector<std::uint16_t> out(4, 0);
  std::int64_t cursor = 0;
  // With a vocabulary of 3 the valid ids are 0 to 2, so 3 is the first one out of range.
  EXPECT_EQ(lfm3FailureText([&] {
              embedding.fill(out, LFM3AudioFeed::tokens({0, 3}), 0, 2, cursor);
            }),
            "token id 3 out of range");
  EXPECT_EQ(out[0], 0x3C00);  // the rows before stay written
  EXPECT_EQ(lfm3FailureText([&] { embedding.fill(out, LFM3AudioFeed::tokens({-1}), 0, 1, cursor); }),
            "token id -1 out of range");
  // Three halves hold one whole row of two, so row 1 does not exist.
  EXPECT_EQ(lfm3FailureText([&] {
              embedding.fill(out, LFM3AudioFeed::embeddings({1, 2, 3}), 1, 1, cursor);
            }),
            "row overflow");
  std::fill(out.begin(), out.end(), 0);
  // The fill begins at the first placeholder, which takes the one audio row; the second finds
  // none. The cursor and the row already written keep their progress, and the rest of the output
  // stays zero.
  EXPECT_EQ(lfm3FailureText([&] {
              embedding.fill(out, LFM3AudioFeed::tokensWithAudio({1, 125031, 125031}, {5, 6}, 125031), 1, 2, cursor);
            }),
            "more placeholders than audio rows");
  EXPECT_EQ(cursor, 1);
  EXPECT_EQ(out, (std::vector<std::uint16_t>{5, 6, 0, 0}));
  cursor = 0;
  EXPECT_EQ(
      lfm3FailureText([&] { embedding.fill(out, LFM3AudioFeed::tokensWithAudio({125031}, {}, 125031), 0, 1, cursor); }),
      "more placeholders than audio rows");
}
