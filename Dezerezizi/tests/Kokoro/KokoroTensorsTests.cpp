/*
 * Checks the data types and tensor helpers beneath the synthesis pipeline: joining results,
 * summing stage timings, stage and precision names, array allocation and copying, and float to
 * half conversion. The array tests read counters shared by the whole process, so they take a
 * snapshot first and compare differences, which tells them which copy path ran and when storage
 * was released. Copies are also checked by content, so a fast path and its slow counterpart must
 * agree bit for bit. The conversion tests then hold the bulk routine to the scalar one.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "Dezerezizi/Kokoro/KokoroAneStage.h"
#include "Dezerezizi/Kokoro/KokoroAneSynthesisResult.h"
#include "Dezerezizi/Kokoro/KokoroAneTensors.h"
#include "Dezerezizi/Kokoro/KokoroAneVocoderPrecision.h"
#include "platform/onnxrt/Core/DataType.h"

namespace dezerezizi {
namespace {

namespace T = KokoroAneTensors;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

// Builds a result whose fields follow from few arguments, so a merged one can be checked by hand:
// two samples give 4 encoder tokens, and the frame count reappears in the ids and durations.
KokoroAneSynthesisResult piece(std::vector<float> samples, int rate, int frames, bool fast, double albert) {
  KokoroAneSynthesisResult r;
  r.samples = std::move(samples);
  r.sampleRate = rate;
  // Counts r.samples, not the parameter, which was moved from two lines earlier.
  r.encoderTokens = static_cast<int>(r.samples.size()) + 2;
  r.acousticFrames = frames;
  r.inputIds = {0, static_cast<std::int32_t>(frames), 0};
  r.predictedDurations = {1, frames, 1};
  r.normalizedText = "text";
  r.phonemes = "ab";
  r.timings.albert = albert;
  r.timings.generator = 2 * albert;
  r.usedFastVocoder = fast;
  return r;
}

TEST(KokoroAneSynthesisResultTest, MergedJoinsPiecesInOrder) {
  // Merging nothing is allowed and yields silence at the default rate. The fast vocoder flag is
  // false here, although "all pieces used it" would hold for an empty list.
  const auto none = KokoroAneSynthesisResult::merged({});
  EXPECT_EQ(none.sampleRate, 24000);
  EXPECT_TRUE(none.samples.empty());
  EXPECT_EQ(none.encoderTokens, 0);
  EXPECT_EQ(none.acousticFrames, 0);
  EXPECT_EQ(none.timings.total(), 0);
  EXPECT_FALSE(none.usedFastVocoder);

  // The pieces differ in rate and vocoder on purpose. The first piece's rate wins, with no
  // resampling of the second, and one slow piece is enough to clear the fast flag.
  const std::vector<KokoroAneSynthesisResult> two = {piece({1, 2}, 24000, 5, true, 1.5),
                                                     piece({3}, 22050, 7, false, 2.0)};
  const auto joined = KokoroAneSynthesisResult::merged(two);
  EXPECT_EQ(joined.sampleRate, 24000);
  EXPECT_EQ(joined.samples, (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(joined.inputIds, (std::vector<std::int32_t>{0, 5, 0, 0, 7, 0}));
  EXPECT_EQ(joined.predictedDurations, (std::vector<std::int32_t>{1, 5, 1, 1, 7, 1}));
  EXPECT_EQ(joined.encoderTokens, 4 + 3);
  EXPECT_EQ(joined.acousticFrames, 12);
  EXPECT_EQ(joined.timings.albert, 3.5);
  EXPECT_EQ(joined.timings.generator, 7.0);
  EXPECT_FALSE(joined.usedFastVocoder);
  // Text and phonemes are dropped, not joined, even though both pieces carry them.
  EXPECT_EQ(joined.normalizedText, std::nullopt);
  EXPECT_EQ(joined.phonemes, "");
  const std::vector<KokoroAneSynthesisResult> fast = {piece({1}, 24000, 1, true, 0), piece({2}, 24000, 1, true, 0)};
  EXPECT_TRUE(KokoroAneSynthesisResult::merged(fast).usedFastVocoder);
  EXPECT_DOUBLE_EQ(joined.duration(), 3.0 / 24000.0);
}

TEST(KokoroAneStageTimingsTest, TotalAddsInFieldOrder) {
  // Values whose rounded sum depends on the order they are added in.
  const double fields[10] = {1.0, 0.7, -1e16, 0.1, 1e16, 1.0, 1e16, 1e16, 1e16, 0.7};
  const KokoroAneStageTimings t{fields[0], fields[1], fields[2], fields[3], fields[4],
                                fields[5], fields[6], fields[7], fields[8], fields[9]};
  double inOrder = 0, reversed = 0;
  for (int i = 0; i < 10; ++i) inOrder += fields[i];
  for (int i = 9; i >= 0; --i) reversed += fields[i];
  // Guards the test itself: if both orders gave the same sum, the exact comparison below would
  // prove nothing about order.
  ASSERT_NE(inOrder, reversed);
  EXPECT_EQ(t.total(), inOrder);
}

TEST(KokoroAneStageTest, RawValuesAndModelFolders) {
  // Names are matched with their case, and an unknown one gives nullopt, not an error.
  EXPECT_EQ(kokoroAneStageFromRawValue("Albert"), std::nullopt);
  EXPECT_EQ(kokoroAneStageFromRawValue("postAlbert"), KokoroAneStage::postAlbert);
  // Some file names carry "_v2" and some don't, so they can't be derived from the stage name.
  EXPECT_EQ(modelFileName(KokoroAneStage::vocoder), "KokoroVocoder.mlmodelc");
  EXPECT_EQ(modelFileName(KokoroAneStage::prosody), "KokoroProsody_v2.mlmodelc");
  for (const auto stage : allKokoroAneStages) EXPECT_EQ(kokoroAneStageFromRawValue(rawValue(stage)), stage);
  EXPECT_EQ(kokoroAneVocoderPrecisionFromRawValue("float32"), KokoroAneVocoderPrecision::float32);
  EXPECT_EQ(kokoroAneVocoderPrecisionFromRawValue("fp16"), std::nullopt);
}

TEST(KokoroAneTensorsTest, AlignedArrayIsZeroedPaddedAndFreedOnce) {
  const auto before = T::counters();
  {
    // 128 halves take 256 bytes, and 16384 bytes of padding follow them. The loop below reads that
    // padding too, as it has to be zeroed along with the values.
    const MultiArray array = T::makeAlignedArray({1, 128}, MultiArrayDataType::float16);
    EXPECT_EQ(array.strides(), (platform::ml::Shape{128, 1}));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array.dataPointer()) % 64, 0u);
    EXPECT_EQ(T::counters().alignedBytes - before.alignedBytes, 256 + 16384);
    const auto* bytes = static_cast<const unsigned char*>(array.dataPointer());
    std::size_t nonZero = 0;
    for (std::size_t i = 0; i < 256 + 16384; ++i) nonZero += bytes[i] != 0;
    EXPECT_EQ(nonZero, 0u);
    const MultiArray second = array;  // a second handle to the same storage
    // Copying a handle shares the storage, so nothing is released until both leave the block. The
    // count after it must then be one, not two.
    EXPECT_EQ(T::counters().alignedReleases, before.alignedReleases);
  }
  EXPECT_EQ(T::counters().alignedAllocations - before.alignedAllocations, 1);
  EXPECT_EQ(T::counters().alignedReleases - before.alignedReleases, 1);
}

TEST(KokoroAneTensorsTest, ValueArraysCheckTheirCounts) {
  const std::vector<std::int32_t> ids = {0, 5, 7, 0};
  const auto array = T::int32Array({1, 4}, ids);
  EXPECT_EQ(std::vector<std::int32_t>(array.data<std::int32_t>(), array.data<std::int32_t>() + 4), ids);
  const std::vector<float> three = {1, 2, 3};
  // A count that doesn't fit the shape is refused, neither padded nor cut. The copy below is held
  // to the same rule, with 3 values for 4 places.
  EXPECT_THROW(T::float32Array({2, 2}, three), std::invalid_argument);
  EXPECT_THROW(T::float16Array({4}, three), std::invalid_argument);
  EXPECT_THROW(T::float32Copy({4}, T::float32Array({3}, three)), std::invalid_argument);
  EXPECT_EQ(T::floats(T::float16Array({3}, three)), three);
}

TEST(KokoroAneTensorsTest, DenseCopiesTakeOneBulkStepAndStridedOnesAgree) {
  std::vector<float> values(6 * 5);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) * 0.37f - 3.0f;
  const MultiArray dense = T::float32Array({6, 5}, values);

  auto before = T::counters();
  const MultiArray halves = T::float16Copy({6, 5}, dense);
  auto after = T::counters();
  EXPECT_EQ(after.bulkConversions - before.bulkConversions, 1);
  EXPECT_EQ(after.elementwiseCopies - before.elementwiseCopies, 0);

  before = T::counters();
  // Float32 to float32 needs no conversion, so it is a plain block copy. The shape may change from
  // {6, 5} to {30}, since only the number of elements has to match.
  const MultiArray same = T::float32Copy({30}, dense);
  after = T::counters();
  EXPECT_EQ(after.blockCopies - before.blockCopies, 1);
  EXPECT_EQ(T::floats(same), values);

  // The transpose of a [5, 6] buffer: the same values in linear order, strided.
  std::vector<float> transposed(30);
  for (int r = 0; r < 6; ++r) {
    for (int c = 0; c < 5; ++c)
      transposed[static_cast<std::size_t>(c * 6 + r)] = values[static_cast<std::size_t>(r * 5 + c)];
  }
  // With strides {1, 6}, element (r, c) lies at r + 6c: (2, 3) is at index 20, where the loop put
  // values[13].
  const MultiArray strided(transposed.data(), {6, 5}, MultiArrayDataType::float32, {1, 6});
  ASSERT_FALSE(T::isDenseRowMajor(strided));
  before = T::counters();
  const MultiArray fromStrided = T::float16Copy({6, 5}, strided);
  after = T::counters();
  // The counter goes up once per copy, not once per element.
  EXPECT_EQ(after.elementwiseCopies - before.elementwiseCopies, 1);
  EXPECT_EQ(after.bulkConversions - before.bulkConversions, 0);
  // Comparing the raw 60 bytes shows that the elementwise path rounds exactly as the bulk path
  // does.
  EXPECT_EQ(std::memcmp(fromStrided.dataPointer(), halves.dataPointer(), 30 * 2), 0);
  EXPECT_EQ(T::floats(strided), values);
  EXPECT_EQ(T::floats(T::float32Copy({30}, fromStrided)), T::floats(halves));
}

// Dense means each stride equals the product of the sizes to its right: for {4, 1, 3} that is 3
// for the first and 1 for the last, while the 7 of the size-1 dimension is ignored. An empty shape
// counts as dense.
TEST(KokoroAneTensorsTest, DenseRowMajorTable) {
  const struct {
    platform::ml::Shape shape, strides;
    bool dense;
  } rows[] = {
      {{2, 3}, {3, 1}, true},
      {{2, 3}, {1, 2}, false},
      {{1, 128}, {999, 1}, true},  // size-1 dimensions are not checked
      {{4, 1, 3}, {3, 7, 1}, true},
      {{4, 0, 3}, {0, 0, 0}, false},  // size 0 counts as 1, so the last stride still must be 1
      {{4, 0, 3}, {3, 5, 1}, true},
      {{2, 3}, {3, 1, 1}, false},  // rank mismatch
      {{}, {}, true},
      {{5}, {2}, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(T::isDenseRowMajor(row.shape, row.strides), row.dense)
        << platform::ml::shapeText(row.shape) << " " << platform::ml::shapeText(row.strides);
  }
}

TEST(HalfConversionTest, RoundsToNearestEven) {
  using platform::onnxrt::floatToHalf;
  // The largest finite half is 65504, and 65520 lies midway to the next step, 65536. That tie goes
  // to even, which is infinity, while 65519 still rounds down to 65504.
  EXPECT_EQ(floatToHalf(65520.0f), 0x7c00);
  EXPECT_EQ(floatToHalf(65519.0f), 0x7bff);
  EXPECT_EQ(floatToHalf(5.9604645e-8f), 0x0001);
  // 1/1024 is 2 to the power -10: with the bias of 15 the exponent field is 5, and 5 shifted left
  // by ten bits is 0x1400.
  EXPECT_EQ(floatToHalf(1.0f / 1024), 0x1400);
  EXPECT_EQ(platform::onnxrt::halfToFloat(0x1400), 1.0f / 1024);
  EXPECT_TRUE(std::isnan(platform::onnxrt::halfToFloat(floatToHalf(std::numeric_limits<float>::quiet_NaN()))));
}

TEST(HalfConversionTest, BulkConversionEqualsScalarOne) {
  std::vector<float> values = {0.0f,
                               -0.0f,
                               1.0f + 1.0f / 2048,  // tie, rounds down to even
                               1.0f + 3.0f / 2048,  // tie, rounds up to even
                               5.9604645e-8f,
                               2.9802322e-8f,
                               8.9406967e-8f,
                               6.0975552e-5f,
                               1e-10f,
                               65504.0f,
                               65520.0f,
                               -65520.0f,
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN(),
                               -std::numeric_limits<float>::quiet_NaN(),
                               std::bit_cast<float>(0x7fa00001u),
                               std::bit_cast<float>(0xffc12345u),
                               std::numeric_limits<float>::denorm_min()};
  // The fixed seed makes a failure repeatable.
  std::mt19937 random(85);
  std::uniform_int_distribution<std::uint32_t> bits;
  for (int i = 0; i < 1000000; ++i) {
    // Odd rounds take any bit pattern, NaNs included. Even rounds scale whole numbers from -2048
    // to 2047 down by up to 2 to the power 38, which lands far more values in and around the
    // subnormal halves, where rounding is hardest.
    values.push_back(i % 2 ? std::bit_cast<float>(bits(random))
                           : std::ldexp(static_cast<float>(bits(random) % 4096) - 2048.0f, -(i % 40)));
  }
  std::vector<std::uint16_t> bulk(values.size());
  platform::onnxrt::floatsToHalves(values.data(), bulk.data(), static_cast<std::int64_t>(values.size()));
  std::size_t differing = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Compares bits, not floats: a NaN never equals itself, and 0.0 equals -0.0, so a float
    // comparison would raise false alarms and miss a lost sign.
    if (bulk[i] != platform::onnxrt::floatToHalf(values[i])) {
      // Prints just the first four differences, while the count below still covers them all.
      if (++differing < 5) ADD_FAILURE() << "value " << values[i] << " at " << i;
    }
  }
  EXPECT_EQ(differing, 0u);
}

}  // namespace
}  // namespace dezerezizi
