// The array steps between the stages, the multi-array conversions, and the
// checks every helper makes of its own preconditions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Dezerezizi/StyleTTS2/StyleTTS2DiffusionSchedule.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2Error.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2GlueOps.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2MelExtractor.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2MultiArray.h"
#include "platform/ml/Errors/ModelError.h"
#include "platform/onnxrt/Core/DataType.h"

namespace dezerezizi {
namespace {

namespace G = StyleTTS2GlueOps;
namespace A = StyleTTS2MultiArray;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

// Builds a [1, T, C] array with one row per token, laid out row after row. The width is taken from
// the first row, so there must be at least one row and all rows must be equally long.
MultiArray logits(const std::vector<std::vector<float>>& rows) {
  std::vector<float> flat;
  for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
  return A::makeFloat32(flat, {1, static_cast<std::int64_t>(rows.size()), static_cast<std::int64_t>(rows.front().size())});
}

// The fixed seed makes the values repeat from run to run, so a failing index can be looked at
// again. The values lie between -1 and 1.
std::vector<float> randomValues(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> out(count);
  for (auto& v : out) v = uniform(random);
  return out;
}

// The sigmoid of 0 is 0.5, that of 30 is almost 1 and that of -30 almost 0, so the sums can be
// read off the rows: four zeros give 4 * 0.5 = 2. The row of five zeros is the one that pins the
// rounding of halves: 2.5 must give 3, where rounding to even would give 2. For 0.5 the minimum of
// one frame would hide the difference.
TEST(StyleTTS2GlueOpsTest, DurationsRoundTheSigmoidSumsToAtLeastOneFrame) {
  const struct {
    const char* name;
    std::vector<std::vector<float>> rows;
    std::vector<std::int64_t> frames;
  } cases[] = {
      {"zeros over four channels sum to 2", {{0, 0, 0, 0}}, {2}},
      {"a sum near 0 gives 1", {{-30, -30, -30, -30}}, {1}},
      {"a sum near 1 gives 1", {{30, -30, -30, -30}}, {1}},
      {"0.5 rounds up to 1", {{0, -30}}, {1}},
      {"1.5 rounds up to 2", {{0, 0, 0}}, {2}},
      {"2.5 rounds up to 3", {{0, 0, 0, 0, 0}}, {3}},
      {"one row per token", {{30, 30, 30, 30}, {0, 0, 0, 0}, {-30, -30, -30, -30}}, {4, 2, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(G::durations(logits(c.rows)), c.frames) << c.name;
}

TEST(StyleTTS2GlueOpsTest, DurationsReadLogitsByIndexAndRefuseWhatCannotBeRounded) {
  // Token-major values laid out channel-major: strides {8, 1, 2}.
  std::vector<float> storage = {30, 0, 30, 0, 30, 0, 30, 0};
  // Element [0, t, c] lies at t + 2c. Token 0 reads places 0, 2, 4, 6, all 30, and gets 4 frames;
  // token 1 reads the zeros between them and gets 2. Reading the storage straight through would
  // give 3 and 3.
  MultiArray strided(storage.data(), {1, 2, 4}, MultiArrayDataType::float32, {8, 1, 2});
  EXPECT_EQ(G::durations(strided), (std::vector<std::int64_t>{4, 2}));
  std::vector<std::uint16_t> halves = {platform::onnxrt::floatToHalf(0.0f), platform::onnxrt::floatToHalf(0.0f),
                                       platform::onnxrt::floatToHalf(0.0f)};
  // Three half-precision zeros sum to 1.5 and round to 2, as they do in float32.
  MultiArray half(halves.data(), {1, 1, 3}, MultiArrayDataType::float16, {3, 3, 1});
  EXPECT_EQ(G::durations(half), (std::vector<std::int64_t>{2}));

  // Checks the whole error, not just its type. An exception of another type is not caught here and
  // fails the test by leaving it.
  const auto expectShapeError = [](const MultiArray& array, const std::string& expected, const std::string& got) {
    try {
      G::durations(array);
      ADD_FAILURE() << "no error for " << got;
    } catch (const StyleTTS2Error& error) {
      EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::invalidTensorShape);
      EXPECT_EQ(error.message(), "duration_logits");
      EXPECT_EQ(error.expected(), expected);
      EXPECT_EQ(error.got(), got);
    }
  };
  expectShapeError(MultiArray({1, 4}, MultiArrayDataType::float32), "[1, T, C]", "[1, 4]");
  expectShapeError(MultiArray({1, 1, 2, 2}, MultiArrayDataType::float32), "[1, T, C]", "[1, 1, 2, 2]");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The token in the message is counted from 0, so the second row is token 1. The sum has to be
  // checked before it is rounded, because converting a NaN to an integer is undefined in C++.
  expectShapeError(logits({{0, 0}, {0, nan}}), "finite values", "non-finite sum at token 1");
}

TEST(StyleTTS2GlueOpsTest, AlignmentShiftTransposeAndProducts) {
  // One row per token and one column per frame. Durations 1 and 2 make 3 frames: token 0 holds
  // frame 0 as [1, 0, 0], token 1 holds frames 1 and 2 as [0, 1, 1].
  const auto alignment = G::alignmentMatrix(std::vector<std::int64_t>{1, 2});
  EXPECT_EQ(alignment.frames, 3);
  EXPECT_EQ(alignment.matrix, (std::vector<float>{1, 0, 0, 0, 1, 1}));
  // A duration of 0 is allowed and leaves the token's row all zeros. Only negative durations are
  // refused, as the last test of preconditions shows.
  const auto skipped = G::alignmentMatrix(std::vector<std::int64_t>{0, 2});
  EXPECT_EQ(skipped.matrix, (std::vector<float>{0, 0, 1, 1}));
  EXPECT_EQ(G::alignmentMatrix(std::vector<std::int64_t>{}).frames, 0);

  // Each row moves one place to the right on its own: the first value is repeated and the last one
  // falls out, so 1 2 3 becomes 1 1 2. Nothing crosses from one row into the next.
  EXPECT_EQ(G::shiftRight(std::vector<float>{1, 2, 3, 4, 5, 6}, 2, 3), (std::vector<float>{1, 1, 2, 4, 4, 5}));
  EXPECT_EQ(G::shiftRight(std::vector<float>{7, 8}, 2, 1), (std::vector<float>{7, 8}));
  EXPECT_EQ(G::transpose(std::vector<float>{1, 2, 3, 4, 5, 6}, 2, 3), (std::vector<float>{1, 4, 2, 5, 3, 6}));

  // The two sides differ, so a mix-up of rows and columns would show. Transposing only moves
  // values, which is why the comparisons are exact.
  const auto x = randomValues(70 * 45, 1);
  const auto t = G::transpose(x, 70, 45);
  for (std::size_t r = 0; r < 70; ++r) {
    for (std::size_t c = 0; c < 45; ++c) ASSERT_EQ(t[c * 70 + r], x[r * 45 + c]);
  }
  EXPECT_EQ(G::transpose(t, 45, 70), x);

  // Three different sizes make any swapped dimension read wrong elements.
  const std::int64_t m = 37, k = 53, n = 29;
  const auto a = randomValues(m * k, 2), b = randomValues(k * n, 3);
  const auto product = G::matmul(a, m, k, b, n);
  ASSERT_EQ(product.size(), static_cast<std::size_t>(m * n));
  for (std::int64_t i = 0; i < m; ++i) {
    for (std::int64_t j = 0; j < n; ++j) {
      double sum = 0.0;
      for (std::int64_t p = 0; p < k; ++p) sum += double(a[i * k + p]) * b[p * n + j];
      // The expected sum is built in double, while the product is in float and rounds differently,
      // hence a tolerance instead of equality.
      ASSERT_NEAR(product[i * n + j], sum, 1e-5) << i << "," << j;
    }
  }
  // With an inner size of 0 there is nothing to add up, yet the result still has its 2 * 3
  // elements, all zero.
  EXPECT_EQ(G::matmul({}, 2, 0, {}, 3), std::vector<float>(6, 0.0f));
  // The pipeline's use: features [C x T] times the alignment [T x F].
  const auto frames = G::matmul(std::vector<float>{1, 2, 3, 4}, 2, 2, alignment.matrix, 3);
  // Each token's column is repeated for as many frames as the token lasts: rows [1, 2] and [3, 4]
  // become [1, 2, 2] and [3, 4, 4].
  EXPECT_EQ(frames, (std::vector<float>{1, 2, 2, 3, 4, 4}));
}

TEST(StyleTTS2GlueOpsTest, StyleMixTakesEachHalfFromItsShare) {
  std::vector<float> predicted(256), reference(256);
  // Predicted values are 0 or more and reference values are below 0, and none repeats, so each
  // mixed value tells both its source and its index.
  for (std::size_t i = 0; i < 256; ++i) predicted[i] = float(i), reference[i] = -float(i) - 1;
  const auto sampled = G::mixStyles(predicted, reference, 1.0f, 1.0f);
  const auto referenced = G::mixStyles(predicted, reference, 0.0f, 0.0f);
  ASSERT_EQ(sampled.acoustic.size(), 128u);
  ASSERT_EQ(sampled.prosodic.size(), 128u);
  for (std::size_t i = 0; i < 128; ++i) {
    EXPECT_EQ(sampled.acoustic[i], predicted[i]);
    EXPECT_EQ(sampled.prosodic[i], predicted[128 + i]);
    EXPECT_EQ(referenced.acoustic[i], reference[i]);
    EXPECT_EQ(referenced.prosodic[i], reference[128 + i]);
  }
  // The first share belongs to the acoustic half, the second to the prosodic one, and each is the
  // weight of the prediction. At index 10 the acoustic value is 3 - 7.7 = -4.7; the prosodic one
  // comes from index 138 and is 96.6 - 41.7 = 54.9.
  const auto mixed = G::mixStyles(predicted, reference, 0.3f, 0.7f);
  EXPECT_FLOAT_EQ(mixed.acoustic[10], 0.3f * 10 + 0.7f * -11);
  EXPECT_FLOAT_EQ(mixed.prosodic[10], 0.7f * 138 + 0.3f * -139);
}

TEST(StyleTTS2MultiArrayTest, ConversionsBothWays) {
  const auto floats = A::makeFloat32(std::vector<float>{1.5f, -2, 3, 4, 5, 6}, {1, 2, 3});
  EXPECT_EQ(floats.dataType(), MultiArrayDataType::float32);
  EXPECT_EQ(A::shape(floats), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(A::toFloats(floats), (std::vector<float>{1.5f, -2, 3, 4, 5, 6}));
  const auto ints = A::makeInt32(std::vector<std::int32_t>{0, 43, 44}, {1, 3});
  EXPECT_EQ(ints.dataType(), MultiArrayDataType::int32);
  EXPECT_EQ(ints.data<std::int32_t>()[2], 44);
  EXPECT_EQ(A::toFloats(ints), (std::vector<float>{0, 43, 44}));
  // An empty shape is a scalar and holds one value.
  EXPECT_EQ(A::toFloats(A::makeFloat32(std::vector<float>{7}, {})), std::vector<float>{7});

  std::vector<double> doubles = {0.25, 1e10};
  EXPECT_EQ(A::toFloats(MultiArray(doubles.data(), {2}, MultiArrayDataType::float64, {1})),
            (std::vector<float>{0.25f, 1e10f}));
  std::vector<std::uint16_t> halves = {platform::onnxrt::floatToHalf(0.5f), platform::onnxrt::floatToHalf(-3.0f)};
  EXPECT_EQ(A::toFloats(MultiArray(halves.data(), {1, 2}, MultiArrayDataType::float16, {2, 1})),
            (std::vector<float>{0.5f, -3.0f}));
  // A transposed view and a broadcast one are read in index order.
  std::vector<float> storage = {1, 2, 3, 4, 5, 6};
  // Element [r, c] lies at r + 3c, so the first row reads places 0 and 3, the values 1 and 4.
  EXPECT_EQ(A::toFloats(MultiArray(storage.data(), {3, 2}, MultiArrayDataType::float32, {1, 3})),
            (std::vector<float>{1, 4, 2, 5, 3, 6}));
  // A stride of 0 makes both rows read the same three values.
  EXPECT_EQ(A::toFloats(MultiArray(storage.data(), {2, 3}, MultiArrayDataType::float32, {0, 1})),
            (std::vector<float>{1, 2, 3, 1, 2, 3}));
  // The product of -1 and -2 is 2 and matches the number of values, so comparing counts alone
  // would let this shape through. The error is also of another type than the one for a wrong
  // count.
  EXPECT_THROW(A::makeFloat32(std::vector<float>{1, 2}, {-1, -2}), platform::ml::ModelError);
}

// Each call breaks one rule, for example three values for a 2 x 2 matrix or a style of 255 values
// beside one of 256. All are refused with std::invalid_argument; any other type escapes the
// handler and fails the test.
TEST(StyleTTS2GlueOpsTest, EveryHelperRefusesItsBrokenPrecondition) {
  const std::vector<float> three(3, 0.0f), style(256, 0.0f), short_(255, 0.0f);
  const struct {
    const char* helper;
    std::function<void()> call;
  } cases[] = {
      {"hannWindow", [] { StyleTTS2MelExtractor::hannWindow(5, 4); }},
      {"melFilterbank", [] { StyleTTS2MelExtractor::melFilterbank(80, 0, 16000, 0, 8000); }},
      {"reflectPad", [&] { StyleTTS2MelExtractor::reflectPad(three, -1); }},
      {"StyleTTS2MelExtractor", [] { StyleTTS2MelExtractor(2048, 1200, 0, 80, 16000, -4, 4, 1e-5f); }},
      {"StyleTTS2MelExtractor", [] { StyleTTS2MelExtractor(1024, 1200, 300, 80, 16000, -4, 4, 1e-5f); }},
      {"StyleTTS2MelExtractor", [] { StyleTTS2MelExtractor(2047, 1200, 300, 80, 16000, -4, 4, 1e-5f); }},
      {"karrasSigmas", [] { StyleTTS2DiffusionSchedule::karrasSigmas(1, 1e-4, 3, 9); }},
      {"alignmentMatrix", [] { G::alignmentMatrix(std::vector<std::int64_t>{2, -1}); }},
      {"matmul", [&] { G::matmul(three, 2, 2, three, 1); }},
      {"transpose", [&] { G::transpose(three, 2, 2); }},
      {"shiftRight", [] { G::shiftRight({}, 1, 0); }},
      {"mixStyles", [&] { G::mixStyles(style, short_, 0.3f, 0.7f); }},
      {"makeFloat32", [&] { A::makeFloat32(three, {1, 2}); }},
      {"makeInt32", [] { A::makeInt32(std::vector<std::int32_t>{1, 2}, {}); }},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.helper << " accepted it";
    } catch (const std::invalid_argument& error) {
      // A search anchored at position 0 means "begins with": the message must name the helper,
      // while the rest of its wording stays free.
      EXPECT_EQ(std::string(error.what()).rfind("StyleTTS2 " + std::string(c.helper) + ": ", 0), 0u) << error.what();
    }
  }
}

}  // namespace
}  // namespace dezerezizi
