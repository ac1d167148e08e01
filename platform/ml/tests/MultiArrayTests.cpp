// Multi-arrays: type codes, new and wrapped storage, strides and linear
// indices, element conversion, strided copies, and feature providers.

#include "platform/ml/Arrays/ElementCopy.h"
#include "platform/ml/Arrays/MultiArray.h"
#include "platform/ml/Errors/ModelError.h"
#include "platform/ml/Features/BatchProvider.h"
#include "platform/ml/Features/DictionaryFeatureProvider.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace platform::ml {
namespace {

using Type = MultiArrayDataType;

// The code comes back as a value so that a refusal can be compared like any other result. A body
// that throws nothing is recorded as a failure here, and the value returned after it only
// satisfies the compiler. Exceptions of other types pass through to the test runner.
ModelError::Code codeOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const ModelError& e) {
    return e.code();
  }
  ADD_FAILURE() << "no ModelError";
  return ModelError::Code::predictionFailed;
}

TEST(MultiArrayDataType, PublicCodesSizesAndNames) {
  struct Case {
    Type type;
    std::int32_t code;
    std::size_t size;
    const char* name;
  };
  // Each row is checked in both directions, from type to code and name and back again, so the
  // lookups must stay inverse to each other.
  for (const Case& c : {Case{Type::float32, 65568, 4, "float32"}, Case{Type::float16, 65552, 2, "float16"},
                        Case{Type::float64, 65600, 8, "float64"}, Case{Type::int32, 131104, 4, "int32"}}) {
    EXPECT_EQ(code(c.type), c.code) << c.name;
    EXPECT_EQ(elementSize(c.type), c.size) << c.name;
    EXPECT_EQ(name(c.type), c.name);
    EXPECT_EQ(dataTypeFromCode(c.code), c.type);
    EXPECT_EQ(dataTypeFromName(c.name), c.type);
  }
  // An unknown code or name gives an empty optional, not an exception, and names are matched with
  // their case.
  EXPECT_EQ(dataTypeFromCode(65536), std::nullopt);
  EXPECT_EQ(dataTypeFromName("Float32"), std::nullopt);
}

TEST(MultiArray, NewArraysAreDenseZeroedAndAligned) {
  MultiArray a({2, 3, 5}, Type::float16);
  // Strides count elements, not bytes, with the last dimension densest: 1, then 5, then 3 * 5 =
  // 15.
  EXPECT_EQ(a.strides(), (Shape{15, 5, 1}));
  EXPECT_EQ(a.count(), 30);
  EXPECT_TRUE(a.isContiguous());
  EXPECT_TRUE(a.ownsStorage());
  EXPECT_EQ(a.byteLength(), 60u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.dataPointer()) % 64, 0u);
  for (std::int64_t i = 0; i < a.count(); ++i) EXPECT_EQ(a[i], 0.0);

  // A shape without dimensions still holds one element, reached at linear index 0, whereas a
  // single zero dimension, as in {4, 0} below, leaves none.
  MultiArray scalar({}, Type::int32);
  EXPECT_EQ(scalar.count(), 1);
  EXPECT_EQ(scalar.rank(), 0);
  scalar.setValue(0, 7);
  EXPECT_EQ(scalar[0], 7.0);

  MultiArray empty({4, 0}, Type::float32);
  EXPECT_EQ(empty.count(), 0);
  EXPECT_EQ(empty.byteLength(), 0u);

  // Large arrays come from their own mapping; they read zero all the same,
  // also where a freed one of the same size was written before.
  for (int round = 0; round < 2; ++round) {
    MultiArray large({3, 1 << 20}, Type::float32);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(large.dataPointer()) % 64, 0u);
    const auto* values = static_cast<const float*>(large.dataPointer());
    EXPECT_EQ(std::count(values, values + large.count(), 0.0f), large.count());
    // The ones are written last so that the second round, which may get the same memory back,
    // would find them if zeroing were skipped.
    std::fill_n(static_cast<float*>(large.dataPointer()), large.count(), 1.0f);
  }
}

TEST(MultiArray, LinearIndicesFollowTheStrides) {
  // [3, 5] with rows padded to 16 elements.
  std::vector<float> storage(48, -1.0f);
  // The array wraps the vector without a deleter, so the vector must outlive it. One row further
  // is 16 elements on, though a row holds only 5.
  MultiArray a(storage.data(), {3, 5}, Type::float32, {16, 1});
  EXPECT_FALSE(a.isContiguous());
  EXPECT_FALSE(a.ownsStorage());
  EXPECT_EQ(a.count(), 15);
  EXPECT_EQ(a.storageSpan(), 37);  // 2 * 16 + 4 + 1
  // The length covers everything up to the last element, gaps included: 37 * 4 = 148 bytes. The
  // padding after the last row is not part of it.
  EXPECT_EQ(a.byteLength(), 148u);
  for (std::int64_t i = 0; i < 15; ++i) a.setValue(i, static_cast<double>(i));
  EXPECT_EQ(storage[16 + 2], 7.0f);  // linear 7 is row 1, column 2
  EXPECT_EQ(storage[5], -1.0f);      // padding untouched
  EXPECT_EQ(a.storageOffset(14), 36);
  const std::int64_t at[] = {2, 3};
  // Each element holds its own linear index, so row 2, column 3 reads 2 * 5 + 3 = 13, while its
  // place in storage is 2 * 16 + 3 = 35.
  EXPECT_EQ(a.value(at), 13.0);
  EXPECT_EQ(a.storageOffset(at), 35);

  EXPECT_EQ(codeOf([&] { (void)a.value(15); }), ModelError::Code::invalidArray);
  EXPECT_EQ(codeOf([&] { (void)a.value(-1); }), ModelError::Code::invalidArray);
  // Row 3 is one past the last row; unchecked, it would read offset 48, just behind the vector.
  const std::int64_t outside[] = {3, 0};
  EXPECT_EQ(codeOf([&] { (void)a.value(outside); }), ModelError::Code::invalidArray);
}

TEST(MultiArray, HandlesShareOneArrayAndFreeItOnce) {
  int frees = 0;
  auto* memory = new float[4]{1, 2, 3, 4};
  {
    // The deleter belongs to the array, not to a handle: a and b both go at the end of the block,
    // and it must run once, after the last of them.
    MultiArray a(memory, {4}, Type::float32, {1}, [&](void* p) {
      ++frees;
      delete[] static_cast<float*>(p);
    });
    MultiArray b = a;
    EXPECT_TRUE(b.isSameArray(a));
    b.setValue(0, 9);
    EXPECT_EQ(a[0], 9.0);
    // Another array over the same memory is another array.
    MultiArray view(memory, {4}, Type::float32, {1});
    // Identity goes by the array and not by its data pointer. The view has no deleter, so its end
    // frees nothing.
    EXPECT_FALSE(view.isSameArray(a));
  }
  EXPECT_EQ(frees, 1);
}

TEST(MultiArray, BadShapesAndStridesAreRefused) {
  float storage[8] = {};
  using Code = ModelError::Code;
  EXPECT_EQ(codeOf([] { MultiArray({2, -1}, Type::float32); }), Code::invalidArray);
  EXPECT_EQ(codeOf([&] { MultiArray(storage, {2, 4}, Type::float32, {4}); }), Code::invalidArray);
  EXPECT_EQ(codeOf([&] { MultiArray(storage, {2, 4}, Type::float32, {4, -1}); }), Code::invalidArray);
  EXPECT_EQ(codeOf([] { MultiArray(nullptr, {2}, Type::float32, {1}); }), Code::invalidArray);
  const std::int64_t huge = std::int64_t{1} << 40;
  // 2^40 * 2^40 does not fit 64 bits, so the element count itself must be computed with an
  // overflow check.
  EXPECT_EQ(codeOf([] { MultiArray({huge, huge}, Type::float32); }), Code::invalidArray);
  const std::int64_t far = std::numeric_limits<std::int64_t>::max() / 2;
  // Here the count is only 6 but the span overflows: 2 * far + 1 + 1 is 2^63, one more than the
  // largest 64-bit signed value.
  EXPECT_EQ(codeOf([&] { MultiArray(storage, {3, 2}, Type::float32, {far, 1}); }), Code::invalidArray);
  // 33 dimensions of size 1 hold a single element, so it is the rank alone that is refused.
  EXPECT_EQ(codeOf([] { MultiArray(Shape(33, 1), Type::float32); }), Code::invalidArray);
  // Memory the allocator cannot give is its own error.
  EXPECT_EQ(codeOf([&] { MultiArray({huge, 1 << 10}, Type::float64); }), Code::allocationFailed);
  // No elements need no memory.
  EXPECT_NO_THROW(MultiArray(nullptr, {0, 3}, Type::float32, {3, 1}));
  MultiArray a({2}, Type::int32);
  // The requested element type must match the array's; an equal size of 4 bytes is not enough.
  EXPECT_EQ(codeOf([&] { (void)a.data<float>(); }), Code::invalidArray);
  EXPECT_NO_THROW((void)a.data<std::int32_t>());
}

TEST(MultiArray, ElementAccessConvertsNumbers) {
  MultiArray half({3}, Type::float16);
  half.setValue(0, 0.1);
  EXPECT_EQ(half[0], 0.0999755859375);  // nearest half
  // The largest finite half is 65504; larger values become infinity and are not clamped as they
  // are for int32 below.
  half.setValue(1, 70000);
  EXPECT_TRUE(std::isinf(half[1]));
  EXPECT_EQ(half.data<std::uint16_t>()[2], 0);

  MultiArray ints({5}, Type::int32);
  // Fractions are cut towards zero, values out of range are clamped and NaN becomes 0. A plain C++
  // cast would be undefined for the last three values, so the conversion has to handle them
  // itself.
  ints.setValue(0, 2.9);
  ints.setValue(1, -2.9);
  ints.setValue(2, 1e12);
  ints.setValue(3, -1e12);
  ints.setValue(4, std::nan(""));
  EXPECT_EQ(ints[0], 2);
  EXPECT_EQ(ints[1], -2);
  EXPECT_EQ(ints[2], std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(ints[3], std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(ints[4], 0);

  MultiArray doubles({1}, Type::float64);
  doubles.setValue(0, 1.0 / 3.0);
  EXPECT_EQ(doubles[0], 1.0 / 3.0);
}

TEST(ElementCopy, ConvertsBetweenLayoutsAndTypes) {
  // A padded [2, 3] float array into a dense half array and back.
  const float padded[] = {1, 2, 3, -9, 4, 5, 6, -9};
  const std::int64_t shape[] = {2, 3};
  const std::int64_t paddedStrides[] = {4, 1};
  const std::int64_t dense[] = {3, 1};
  std::uint16_t halves[6] = {};
  EXPECT_TRUE(copyElements(shape, {padded, ElementType::float32, paddedStrides}, {halves, ElementType::float16, dense}));
  float back[8] = {};
  EXPECT_TRUE(copyElements(shape, {halves, ElementType::float16, dense}, {back, ElementType::float32, paddedStrides}));
  // The gaps stay at the zeros back started with: the -9 entries are never read and the gaps never
  // written.
  EXPECT_EQ(std::vector<float>(back, back + 8), (std::vector<float>{1, 2, 3, 0, 4, 5, 6, 0}));

  // A transposed view: strides that step backwards through storage order.
  const std::int64_t transposed[] = {1, 2};
  const float source[] = {1, 2, 3, 4, 5, 6};  // [3, 2] row-major, read as [2, 3]
  float out[6] = {};
  // Element [r, c] is read at r + 2 * c, so row 0 takes offsets 0, 2, 4 and gives 1, 3, 5.
  EXPECT_TRUE(copyElements(shape, {source, ElementType::float32, transposed}, {out, ElementType::float32, dense}));
  EXPECT_EQ(std::vector<float>(out, out + 6), (std::vector<float>{1, 3, 5, 2, 4, 6}));

  // 64-bit integers beyond 32 bits are clamped and reported.
  const std::int64_t wide[] = {5, std::int64_t{1} << 40};
  const std::int64_t two[] = {2};
  const std::int64_t one[] = {1};
  std::int32_t narrow[2] = {};
  // False means that a value did not fit, not that the copy stopped: both elements are written.
  EXPECT_FALSE(copyElements(two, {wide, ElementType::int64, one}, {narrow, ElementType::int32, one}));
  EXPECT_EQ(narrow[0], 5);
  EXPECT_EQ(narrow[1], std::numeric_limits<std::int32_t>::max());
  // and 32-bit ones widen as they are.
  const std::int32_t small[] = {-3, 0};
  // Starting from 9 shows that the zero is really stored and that -3 keeps its sign in the upper
  // half.
  std::int64_t widened[2] = {9, 9};
  EXPECT_TRUE(copyElements(two, {small, ElementType::int32, one}, {widened, ElementType::int64, one}));
  EXPECT_EQ(widened[0], -3);
  EXPECT_EQ(widened[1], 0);
}

TEST(FeatureProviders, DictionaryAndBatch) {
  MultiArray x({1}, Type::float32);
  DictionaryFeatureProvider provider({{"x", x}});
  EXPECT_EQ(provider.featureNames(), (std::set<std::string>{"x"}));
  ASSERT_TRUE(provider.featureValue("x"));
  EXPECT_TRUE(provider.featureValue("x")->multiArrayValue().isSameArray(x));
  // A name that is not there gives an empty result, so callers must test it before use.
  EXPECT_FALSE(provider.featureValue("y"));
  EXPECT_FALSE(provider.multiArray("y"));
  provider.set("y", MultiArray({2}, Type::int32));
  EXPECT_EQ(provider.featureNames().size(), 2u);

  // Items of one batch need not have the same features; the second has none.
  ArrayBatchProvider batch(std::vector<DictionaryFeatureProvider>{provider, DictionaryFeatureProvider()});
  EXPECT_EQ(batch.count(), 2u);
  EXPECT_TRUE(batch.features(1).featureNames().empty());
}

}  // namespace
}  // namespace platform::ml
