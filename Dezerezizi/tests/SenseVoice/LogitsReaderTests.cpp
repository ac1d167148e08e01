/*
 * Pins down how a logits array is reduced to one best id per frame and how its leading rows are
 * copied out as floats. Small hand-made arrays go through ctcGreedyArgmax and leadingFrameLogits
 * in several data types and stride layouts, and the row kernels are then called directly on raw
 * float and half buffers. One rule holds throughout: the lowest index of the largest value wins, a
 * NaN loses to every number, and a row of nothing but NaN gives 0. Misfit shapes must end in an
 * ASRError.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Paraformer/LogitsReaders.h"
#include "Dezerezizi/tests/SenseVoice/OneUtteranceTestSupport.h"
#include "platform/dsp/Simd/CpuFeatures.h"
#include "platform/onnxrt/Core/DataType.h"

namespace dezerezizi {
namespace {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using testing::logitsArray;

// The best ids are 1, 0 and 4: the first row ties at ids 1 and 2, the second peaks at its first
// place, and the third is all negative with -0.5 last, so a search that starts from zero would
// miss it. The values are exact in Float16 too, which lets both precisions share the expected ids.
const std::vector<std::vector<float>> threeRows = {{0, 2, 2, 1, 0}, {9, 1, 1, 1, 1}, {-1, -2, -3, -4, -0.5f}};

TEST(LogitsReaders, GreedyArgmaxTakesTheLowestIdOfATieInBothPrecisions) {
  for (const bool half : {false, true}) {
    SCOPED_TRACE(half ? "Float16" : "Float32");
    EXPECT_EQ(ctcGreedyArgmax(logitsArray(threeRows, half), 3), (std::vector<std::int64_t>{1, 0, 4}));
    // The frame count limits the reading: with 1, only the first of the three rows gives an id.
    EXPECT_EQ(ctcGreedyArgmax(logitsArray(threeRows, half), 1), (std::vector<std::int64_t>{1}));
  }
}

TEST(LogitsReaders, NoFramesReadsNothing) {
  EXPECT_TRUE(ctcGreedyArgmax(logitsArray(threeRows), 0).empty());
  // Even an array whose rows could not be read gives no ids for no frames.
  MultiArray noVocabulary({1, 3, 0}, MultiArrayDataType::float32);
  EXPECT_TRUE(ctcGreedyArgmax(noVocabulary, 0).empty());
  // Asking for one frame of the same array does fail, since a row without values has no largest
  // one.
  EXPECT_THROW(ctcGreedyArgmax(noVocabulary, 1), ASRError);
}

TEST(LogitsReaders, RowsWithGapsAreReadThroughTheFrameStride) {
  // Frame stride 8 over 5 logits: the gaps hold the largest values and must
  // never be compared.
  for (const auto type : {MultiArrayDataType::float32, MultiArrayDataType::float16}) {
    MultiArray padded({1, 3, 8}, type);
    for (std::int64_t r = 0; r < 3; ++r) {
      // Value v of row r lies at r * 8 + v, so places 5 to 7 of each row hold 100. Reading the
      // rows as if they were dense would start row 1 at index 5 and return the gap.
      for (std::int64_t v = 0; v < 8; ++v) padded.setValue(r * 8 + v, v < 5 ? threeRows[r][v] : 100.0);
    }
    MultiArray view(padded.dataPointer(), {1, 3, 5}, type, {24, 8, 1});
    EXPECT_EQ(ctcGreedyArgmax(view, 3), (std::vector<std::int64_t>{1, 0, 4}));
    // Asks for one row more than there is; the result stops at three.
    const auto rows = leadingFrameLogits(view, 4);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2], threeRows[2]);
  }
}

TEST(LogitsReaders, AVocabularyStrideOtherThanOneIsReadValueByValue) {
  // The same logits stored vocabulary-major: [1, 3, 5] with strides (15, 1, 3).
  MultiArray transposed({15}, MultiArrayDataType::float32);
  for (std::int64_t r = 0; r < 3; ++r) {
    // Logit v of row r lies at v * 3 + r, so the last one, row 2 and v 4, is at 4 * 3 + 2 = 14.
    // Neighbours in memory belong to different frames, and a reader that assumes a step of one
    // would mix them.
    for (std::int64_t v = 0; v < 5; ++v) transposed.setValue(v * 3 + r, threeRows[r][v]);
  }
  MultiArray view(transposed.dataPointer(), {1, 3, 5}, MultiArrayDataType::float32, {15, 1, 3});
  EXPECT_EQ(ctcGreedyArgmax(view, 3), (std::vector<std::int64_t>{1, 0, 4}));
  EXPECT_EQ(leadingFrameLogits(view, 3)[1], threeRows[1]);
}

TEST(LogitsReaders, OtherDataTypesAreReadByValue) {
  MultiArray doubles({1, 3, 5}, MultiArrayDataType::float64);
  for (std::int64_t r = 0; r < 3; ++r) {
    for (std::int64_t v = 0; v < 5; ++v) doubles.setValue(r * 5 + v, threeRows[r][v]);
  }
  EXPECT_EQ(ctcGreedyArgmax(doubles, 3), (std::vector<std::int64_t>{1, 0, 4}));
}

// With eight floats to a vector, 37 values make four full vectors and a tail of five, at 32 to 36.
// Places 9 and 17 then share lane 1 while 30 is in lane 6, and 4 and 12 share lane 4, so the ties
// test both the comparison between lanes and the one within a lane.
TEST(LogitsReaders, LongRowsKeepTheLowestIdOfATieWhereverItLies) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<std::pair<int, float>> set;  // over 37 zeros
    std::int64_t expected;
  };
  const std::vector<Case> cases = {
      {"tie across lanes", {{30, 5}, {9, 5}, {17, 5}}, 9},
      {"tie inside one lane", {{12, 5}, {4, 5}}, 4},
      {"in the tail", {{35, 7}, {3, 6}}, 35},
      {"tie between tail and body", {{36, 7}, {1, 7}}, 1},
      {"NaN around the largest", {{0, nan}, {8, nan}, {16, 2}, {24, nan}}, 16},
      {"all zero", {}, 0},
      {"infinity", {{20, inf}, {21, inf}}, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> row(37, 0.0f);
    for (const auto& [at, value] : c.set) row[static_cast<std::size_t>(at)] = value;
    EXPECT_EQ(ctcGreedyArgmax(logitsArray({row}), 1), (std::vector<std::int64_t>{c.expected}));
    EXPECT_EQ(ctcGreedyArgmax(logitsArray({row}, true), 1), (std::vector<std::int64_t>{c.expected}));
  }
  // No value here rises above -inf, so the answer must still be a valid id, the first.
  EXPECT_EQ(ctcGreedyArgmax(logitsArray({std::vector<float>(20, -inf)}), 1), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(ctcGreedyArgmax(logitsArray({std::vector<float>(20, nan)}), 1), (std::vector<std::int64_t>{0}));
}

TEST(LogitsReaders, NaNNeverWins) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(ctcGreedyArgmax(logitsArray({{nan, 1, 3, nan}}), 1), (std::vector<std::int64_t>{2}));
}

// Both row kernels of each precision, the vector ones where this processor
// has them, on rows of 150 (four-block bodies, single blocks and a tail).
struct RowKernel {
  const char* name;
  std::int64_t (*floats)(const float*, std::int64_t);
  std::int64_t (*halves)(const std::uint16_t*, std::int64_t);
};

// The portable kernels are always in the list, so the tests below never loop over nothing. The
// AVX2 pair is added only after the processor check, because running it without that support would
// stop the program with an illegal instruction.
std::vector<RowKernel> rowKernels() {
  std::vector<RowKernel> kernels = {{"portable", logits::argmaxFloatsPortable, logits::argmaxHalvesPortable}};
  if (platform::dsp::hasAvx2Fma()) kernels.push_back({"avx2", logits::argmaxFloatsAvx2, logits::argmaxHalvesAvx2});
  return kernels;
}

// In blocks of 8 or 16, a row of 150 leaves places 144 to 149 as the tail, so 143 is the last
// place of the body. As Float16 bits, -1 is 0xBC00 and -3 is 0xC200: comparing raw bits as
// unsigned numbers would prefer -3. The two zeros differ in bits as well (0x0000 and 0x8000) yet
// must tie.
TEST(LogitsRowKernels, FirstLargestWinsAndNaNNeverDoesInEveryKernel) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float tiny = std::ldexp(1.0f, -24);  // the smallest Float16 subnormal
  struct Case {
    const char* name;
    float fill;
    std::vector<std::pair<int, float>> set;
    std::int64_t expected;
  };
  const std::vector<Case> cases = {
      {"+0 before -0 ties", -5, {{10, 0.0f}, {20, -0.0f}}, 10},
      {"-0 before +0 ties", -5, {{10, -0.0f}, {20, 0.0f}}, 10},
      {"negatives by value, not by bits", -3, {{30, -2}, {60, -1}}, 60},
      {"a subnormal over zero", 0, {{100, tiny}}, 100},
      {"-0 over a negative subnormal", -tiny, {{70, -0.0f}}, 70},
      {"infinities tie", 1, {{130, inf}, {90, inf}}, 90},
      {"NaN around the largest", 0, {{0, nan}, {40, nan}, {41, 2}, {149, nan}}, 41},
      {"-inf among NaN", nan, {{120, -inf}, {77, -inf}}, 77},
      {"all NaN", nan, {}, 0},
      {"all -inf", -inf, {}, 0},
      {"in the tail", 0, {{149, 3}}, 149},
      {"tie between body and tail", 0, {{146, 7}, {5, 7}}, 5},
      {"tie inside the last block", 0, {{143, 7}, {129, 7}}, 129},
  };
  for (const RowKernel& kernel : rowKernels()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kernel.name) + ": " + c.name);
      std::vector<float> row(150, c.fill);
      for (const auto& [at, value] : c.set) row[static_cast<std::size_t>(at)] = value;
      std::vector<std::uint16_t> halves(row.size());
      // Both kernels see the same row. The case values are exact in Float16, so the conversion
      // cannot create or break a tie.
      platform::onnxrt::floatsToHalves(row.data(), halves.data(), static_cast<std::int64_t>(row.size()));
      EXPECT_EQ(kernel.floats(row.data(), 150), c.expected);
      EXPECT_EQ(kernel.halves(halves.data(), 150), c.expected);
    }
  }
}

TEST(LogitsRowKernels, EveryNaNPatternOfAHalfLoses) {
  // Positive NaN bits lie above +inf and negative ones below -inf as
  // integers; neither may win, nor -0 (0x8000) lose to a negative.
  for (const RowKernel& kernel : rowKernels()) {
    // A half is NaN when its exponent bits (0x7C00) are all set and its mantissa is not zero; the
    // list takes the smallest, a middle and the largest mantissa under each sign.
    for (const std::uint16_t nan : {0x7C01, 0x7E00, 0x7FFF, 0xFC01, 0xFE00, 0xFFFF}) {
      SCOPED_TRACE(std::string(kernel.name) + ": " + std::to_string(nan));
      std::vector<std::uint16_t> row(150, 0xBC00);  // -1
      // Puts NaN in the body and in the tail, but not at 0, where the first -1 has to win further
      // down.
      row[3] = row[80] = row[145] = nan;
      row[100] = 0x8000;
      EXPECT_EQ(kernel.halves(row.data(), 150), 100);
      row[100] = 0xFC00;  // -inf: the first -1 wins
      EXPECT_EQ(kernel.halves(row.data(), 150), 0);
      std::fill(row.begin(), row.end(), nan);
      EXPECT_EQ(kernel.halves(row.data(), 150), 0);
      // Even -inf beats NaN, here from the very last place. A search that begins at -inf and
      // accepts only larger values would wrongly stay at 0.
      row[149] = 0xFC00;
      EXPECT_EQ(kernel.halves(row.data(), 150), 149);
    }
  }
}

// Running through all lengths meets every split into blocks and tail, including rows too short for
// a single block. Length 37 puts the peak at 0, 18 and 36; at length 1 the three places coincide.
TEST(LogitsRowKernels, EveryLengthFindsItsFirstAndLastPlaces) {
  for (const RowKernel& kernel : rowKernels()) {
    for (std::int64_t length = 1; length <= 150; ++length) {
      SCOPED_TRACE(std::string(kernel.name) + ": length " + std::to_string(length));
      for (const std::int64_t at : {std::int64_t{0}, length / 2, length - 1}) {
        std::vector<float> row(static_cast<std::size_t>(length), -1.0f);
        row[static_cast<std::size_t>(at)] = 4.0f;
        std::vector<std::uint16_t> halves(row.size());
        platform::onnxrt::floatsToHalves(row.data(), halves.data(), length);
        EXPECT_EQ(kernel.floats(row.data(), length), at);
        EXPECT_EQ(kernel.halves(halves.data(), length), at);
      }
    }
  }
}

// A count beyond the rows is cut down and one of zero or less gives an empty list, whereas
// ctcGreedyArgmax throws for 3 or -1 frames of this same array.
TEST(LogitsReaders, LeadingRowsAreAtMostTheFramesThereAre) {
  const auto two = logitsArray({{1, 2}, {3, 4}});
  EXPECT_EQ(leadingFrameLogits(two, 4), (std::vector<std::vector<float>>{{1, 2}, {3, 4}}));
  EXPECT_TRUE(leadingFrameLogits(two, 0).empty());
  EXPECT_TRUE(leadingFrameLogits(two, -1).empty());
  EXPECT_EQ(leadingFrameLogits(logitsArray(threeRows, true), 2)[1], threeRows[1]);
}

TEST(LogitsReaders, MisfitArraysAreTypedErrorsNotOverReads) {
  const auto two = logitsArray({{1, 2}, {3, 4}});
  EXPECT_THROW(ctcGreedyArgmax(two, 3), ASRError);
  EXPECT_THROW(ctcGreedyArgmax(two, -1), ASRError);
  MultiArray flat({4}, MultiArrayDataType::float32);
  EXPECT_THROW(ctcGreedyArgmax(flat, 1), ASRError);
  EXPECT_THROW(leadingFrameLogits(flat, 1), ASRError);
  // Caught by hand rather than with EXPECT_THROW so that the kind and the full message, with the
  // actual shape beside the expected one, can be compared.
  try {
    requireRows(two, 3, 1, true, "Paraformer decoder", "logits", "[1, at least 3, V]");
    FAIL() << "fewer rows accepted";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
    EXPECT_EQ(error.message(), "Paraformer decoder output `logits` has shape [1, 2, 2]; expected [1, at least 3, V]");
  }
  EXPECT_NO_THROW(requireRows(two, 2, 2, false, "m", "o", "e"));
  // Only the width differs from the accepted call above: rows of 2 values cannot satisfy a demand
  // for 3.
  EXPECT_THROW(requireRows(two, 2, 3, false, "m", "o", "e"), ASRError);
}

}  // namespace
}  // namespace dezerezizi
