// Aligned model arrays: the stride and byte rules, views, copies, fills, the
// half-precision conversion, the named pool, the zero-copy feature
// providers, and aligned arrays going into and out of a tiny model.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <list>
#include <vector>

#include "Dezerezizi/Foundation/ANEMemoryOptimizer.h"
#include "Dezerezizi/Foundation/ANEMemoryUtils.h"
#include "Dezerezizi/Foundation/MLMultiArrayOperations.h"
#include "Dezerezizi/Foundation/ZeroCopyDiarizerFeatureProvider.h"
#include "Dezerezizi/Foundation/ZeroCopyFeatureProvider.h"
#include "Dezerezizi/ModelRegistry/LocalValidation.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Logging/Log.h"
#include "platform/ml/Errors/ModelError.h"
#include "platform/ml/Model/Model.h"
#include "platform/ml/testing/ModelFolderWriter.h"

namespace dezerezizi {
namespace {

using platform::ml::MultiArray;
using Type = platform::ml::MultiArrayDataType;
using Shape = std::vector<std::int64_t>;
using Error = ANEMemoryUtils::ANEMemoryError;
using Case = Error::Case;

// Runs the body and returns the case of the ANEMemoryError it throws. If nothing is thrown,
// ADD_FAILURE has already failed the test, so the allocationFailed returned afterwards cannot let
// an expectation of that same case pass unnoticed. Exceptions of other types are not caught here
// and reach the test framework.
Case caseOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const Error& e) {
    return e.which();
  }
  ADD_FAILURE() << "no ANEMemoryError";
  return Case::allocationFailed;
}

// Reads by logical index, which follows the strides and skips padding. Two arrays with different
// strides therefore compare equal when their elements match, and stray values in the padding stay
// invisible. Checks on padding have to go through dataPointer() instead.
std::vector<double> valuesOf(const MultiArray& a) {
  std::vector<double> v;
  for (std::int64_t i = 0; i < a.count(); ++i) v.push_back(a[i]);
  return v;
}

// Fills with 1, 2, 3 and so on in logical order, so the value at index i is i + 1 and a misplaced
// element shows up as a wrong number. The array is created cleared, so any padding holds 0 until a
// test writes to it.
MultiArray counting(const Shape& shape, Type type = Type::float32) {
  MultiArray a = ANEMemoryUtils::createAlignedArray(shape, type, true);
  for (std::int64_t i = 0; i < a.count(); ++i) a.setValue(i, static_cast<double>(i + 1));
  return a;
}

TEST(ANEMemoryUtils, StridesSpansAndStorageBytes) {
  struct Row {
    Shape shape;
    Type type;
    Shape strides;
    std::int64_t span;
    std::size_t bytes;
  };
  // The last dimension is padded to a multiple of 16 elements and outer strides multiply up from
  // it: {2, 3, 20} pads 20 to 32, then 3 * 32 = 96, a span of 2 * 96 = 192 elements and 768 bytes.
  // Rank 1 is not padded, so {7} spans 7. Bytes round up to 64: {3, 5} in half precision needs 48
  // * 2 = 96 and gets 128. Shapes without elements span 0 but still get 64 bytes.
  const Row rows[] = {
      {{1, 80, 5}, Type::float32, {1280, 16, 1}, 1280, 5120},
      {{3, 5}, Type::float32, {16, 1}, 48, 192},
      {{3, 5}, Type::float16, {16, 1}, 48, 128},
      {{7}, Type::float32, {1}, 7, 64},
      {{3, 10}, Type::float32, {16, 1}, 48, 192},
      {{2, 3, 20}, Type::float32, {96, 32, 1}, 192, 768},
      {{2, 16}, Type::float64, {16, 1}, 32, 256},
      {{1, 640, 1}, Type::float32, {10240, 16, 1}, 10240, 40960},
      {{3, 0}, Type::int32, {0, 1}, 0, 64},
      {{}, Type::float32, {}, 0, 64},
  };
  for (const Row& r : rows) {
    const std::string name = platform::ml::shapeText(r.shape) + " " + std::string(platform::ml::name(r.type));
    EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides(r.shape), r.strides) << name;
    EXPECT_EQ(ANEMemoryUtils::span(r.shape, r.strides), r.span) << name;
    EXPECT_EQ(ANEMemoryUtils::alignedByteCount(r.shape, r.type), r.bytes) << name;
    const MultiArray a = ANEMemoryUtils::createAlignedArray(r.shape, r.type, true);
    EXPECT_EQ(a.strides(), r.strides) << name;
    EXPECT_EQ(a.shape(), r.shape) << name;
    // The start address must be a multiple of 64, not only the byte count.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.dataPointer()) % 64, 0u) << name;
    // Zero-cleared through the padding up to the last byte.
    const auto* bytes = static_cast<const unsigned char*>(a.dataPointer());
    // Counts over the rounded byte size rather than the span, so the tail after the last row is
    // covered as well. For {3, 5} in half precision that is 32 bytes beyond the 96 the span needs.
    EXPECT_EQ(std::count(bytes, bytes + r.bytes, 0), static_cast<std::ptrdiff_t>(r.bytes)) << name;
  }
  EXPECT_EQ(ANEMemoryUtils::elementSize(Type::float16), 2u);
  EXPECT_EQ(ANEMemoryUtils::elementSize(Type::float64), 8u);
  EXPECT_EQ(ANEMemoryUtils::elementSize(Type::float32), 4u);
  EXPECT_EQ(ANEMemoryUtils::elementSize(Type::int32), 4u);
  EXPECT_EQ(ANEMemoryOptimizer::aneAlignment, 64u);
  EXPECT_EQ(ANEMemoryOptimizer::aneTileSize, 16);

  // A negative dimension is rejected as a bad shape, before any memory is asked for.
  EXPECT_EQ(caseOf([] { ANEMemoryUtils::createAlignedArray({2, -3}, Type::float32, true); }), Case::invalidShape);
  const std::int64_t huge = std::int64_t{1} << 40;
  // 2^40 * 2^40 is 2^80 elements, which does not fit in 64 bits. The overflow has to be noticed
  // while the size is computed and is reported as a bad shape, not as a failed allocation.
  EXPECT_EQ(caseOf([&] { ANEMemoryUtils::createAlignedArray({huge, huge}, Type::float32, true); }), Case::invalidShape);
  // 2^40 * 2^10 is 2^50 elements or 2^52 bytes. That size can be computed, so the shape passes and
  // it is the allocation itself that fails.
  EXPECT_EQ(caseOf([&] { ANEMemoryUtils::createAlignedArray({huge, 1 << 10}, Type::float32, true); }),
            Case::allocationFailed);
}

TEST(ANEMemoryUtils, ErrorsDescribeThemselves) {
  EXPECT_STREQ(Error(Case::allocationFailed).what(), "Failed to allocate ANE-aligned memory.");
  EXPECT_STREQ(Error(Case::invalidShape).what(), "Invalid shape for ANE-aligned array.");
  EXPECT_STREQ(Error(Case::unsupportedDataType).what(), "Unsupported MLMultiArray data type for ANE memory operation.");
  EXPECT_STREQ(Error(Case::invalidArrayBounds).what(), "Array bounds exceeded for zero-copy view.");
}

TEST(ANEMemoryUtils, ViewsShareTheSourceWithinItsSpan) {
  ANEMemoryOptimizer optimizer;
  const MultiArray source = counting({100});
  // An offset of 40 plus 60 elements ends exactly at 100, the largest view that fits at this
  // offset.
  const MultiArray view = optimizer.createZeroCopyView(source, {60}, 40);
  EXPECT_FALSE(view.ownsStorage());
  // Element 40 of the source holds 41, because counting() starts at 1.
  EXPECT_EQ(view[0], 41.0);
  // Writing through a const array is allowed, since const covers the handle and not the storage.
  // Index 59 of the view is index 99 of the source.
  view.setValue(59, -1);
  EXPECT_EQ(source[99], -1.0);
  // 41 + 60 = 101 runs one element past the source. A negative offset is refused with the same
  // case.
  EXPECT_EQ(caseOf([&] { optimizer.createZeroCopyView(source, {60}, 41); }), Case::invalidArrayBounds);
  EXPECT_EQ(caseOf([&] { optimizer.createZeroCopyView(source, {60}, -1); }), Case::invalidArrayBounds);

  // The utility takes the offset before the shape, the optimizer after it. With no strides given,
  // this one-dimensional view starts at the same address as the optimizer's.
  const MultiArray utilityView = ANEMemoryUtils::createZeroCopyView(source, 40, {60}, std::nullopt);
  EXPECT_EQ(utilityView.dataPointer(), view.dataPointer());
  // The same overrun that the optimizer reports as invalidArrayBounds comes out of the utility as
  // invalidShape, so code that tells the cases apart must know which of the two it called.
  EXPECT_EQ(caseOf([&] { ANEMemoryUtils::createZeroCopyView(source, 41, {60}, std::nullopt); }), Case::invalidShape);
  // Given strides: two rows of 5 with a gap of 3 reach 13 elements.
  const MultiArray rows = ANEMemoryUtils::createZeroCopyView(source, 0, {2, 5}, Shape{8, 1});
  // With a row stride of 8 the second row starts at storage position 8, which holds 9. The values
  // 6, 7 and 8 lie in the gap and are skipped.
  EXPECT_EQ(valuesOf(rows), (std::vector<double>{1, 2, 3, 4, 5, 9, 10, 11, 12, 13}));
  // The last element lies at 90 + 8 + 4 = 102, outside the 100 elements, although the view has
  // only ten elements of its own.
  EXPECT_EQ(caseOf([&] { ANEMemoryUtils::createZeroCopyView(source, 90, {2, 5}, Shape{8, 1}); }), Case::invalidShape);
}

TEST(ANEMemoryUtils, CopiesAsBlocksOrRows) {
  // Equal strides: one block, padding between rows included.
  const MultiArray source = counting({3, 5});
  // Rows hold 5 values at a stride of 16, so raw position 5 is the first padding slot after row 0.
  // The marker 77 is visible only through the raw pointer.
  static_cast<float*>(source.dataPointer())[5] = 77;  // padding of row 0
  const MultiArray same = ANEMemoryUtils::createAlignedArray({3, 5}, Type::float32, true);
  ANEMemoryUtils::copyArray(source, same);
  EXPECT_EQ(valuesOf(same), valuesOf(source));
  // The copied marker is what tells the block copy from the row copy, because the logical values
  // would be equal either way.
  EXPECT_EQ(static_cast<float*>(same.dataPointer())[5], 77.0f);

  // Other strides: row by row.
  std::vector<float> dense(15, 0.0f);
  // This array borrows the vector's memory, so the vector has to outlive it. A stride of 5 leaves
  // no gaps: the 15 floats are all there is, and a block copy of the source's 48 elements would
  // write far past them.
  const MultiArray packed(dense.data(), {3, 5}, Type::float32, {5, 1});
  ANEMemoryUtils::copyArray(source, packed);
  // The marker 77 is absent, since only the five real values of each row are taken.
  EXPECT_EQ(dense, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  const MultiArray back = ANEMemoryUtils::createAlignedArray({3, 5}, Type::float32, true);
  ANEMemoryUtils::copyArray(packed, back);
  EXPECT_EQ(valuesOf(back), valuesOf(source));

  // What callers must not do is refused.
  EXPECT_EQ(caseOf([&] { ANEMemoryUtils::copyArray(source, counting({5, 3})); }), Case::invalidShape);
  // Both arrays have the same shape here, so it is the type alone that is refused: copyArray does
  // not convert.
  EXPECT_EQ(caseOf([&] { ANEMemoryUtils::copyArray(source, counting({3, 5}, Type::int32)); }),
            Case::unsupportedDataType);
  std::vector<float> wide(30, 0.0f);
  // A last stride of 2 leaves a hole after every value, so a row is no contiguous run. The vector
  // is big enough (the last element is at 2 * 10 + 4 * 2 = 28 of 30), which means the refusal is
  // about the layout and not about the bounds.
  const MultiArray strided(wide.data(), {3, 5}, Type::float32, {10, 2});
  EXPECT_EQ(caseOf([&] { ANEMemoryUtils::copyArray(source, strided); }), Case::invalidShape);
  EXPECT_NO_THROW(ANEMemoryUtils::copyArray(counting({}), counting({4})));  // nothing to copy
}

TEST(ANEMemoryUtils, HalfPrecisionConversion) {
  // Dense (rank 1, or rows of 16): one run over the storage.
  for (const Shape& shape : {Shape{7}, Shape{2, 16}}) {
    const MultiArray source = counting(shape);
    // 0.1 has no exact half-precision form. The nearest value is 1638 / 16384 = 0.0999755859375,
    // so the expectation below proves that the value really was rounded to 16 bits.
    source.setValue(0, 0.1);
    const MultiArray half = ANEMemoryUtils::convertToFloat16(source);
    EXPECT_EQ(half.dataType(), Type::float16);
    EXPECT_EQ(half.strides(), source.strides());
    EXPECT_EQ(half[0], 0.0999755859375);
    // The last element guards the end of the run. Its value, 7 or 32, is exact in half precision.
    EXPECT_EQ(half[source.count() - 1], static_cast<double>(source.count()));
  }
  // Padded: row by row, every element where its strides put it, padding 0.
  const MultiArray source = counting({3, 5});
  float* raw = static_cast<float*>(source.dataPointer());
  for (int row = 0; row < 3; ++row) {
    // Puts a nonzero value into each padding slot. 1000 is exact in half precision, so a
    // conversion that ran straight over the storage would carry it into the result.
    for (int k = 5; k < 16; ++k) raw[row * 16 + k] = 1000;
  }
  const MultiArray half = ANEMemoryUtils::convertToFloat16(source);
  EXPECT_EQ(valuesOf(half), valuesOf(source));
  // Looks at the raw 16-bit patterns, because logical reads never reach the padding. All bits zero
  // is what a cleared slot holds.
  const auto* bits = static_cast<const std::uint16_t*>(half.dataPointer());
  for (int row = 0; row < 3; ++row) {
    for (int k = 5; k < 16; ++k) EXPECT_EQ(bits[row * 16 + k], 0) << row << " " << k;
  }
  // A source of its own layout (a transposed view) converts by its strides.
  std::vector<float> columns{1, 4, 2, 5, 3, 6};
  // Element (r, c) lies at r + 2 * c: (0, 1) is position 2 and holds 2, (1, 0) is position 1 and
  // holds 4. Reading the vector in storage order would give 1, 4, 2, 5, 3, 6 instead.
  const MultiArray transposed(columns.data(), {2, 3}, Type::float32, {1, 2});
  EXPECT_EQ(valuesOf(ANEMemoryUtils::convertToFloat16(transposed)), (std::vector<double>{1, 2, 3, 4, 5, 6}));

  EXPECT_EQ(caseOf([] { ANEMemoryUtils::convertToFloat16(counting({4}, Type::int32)); }), Case::unsupportedDataType);
  // A source that is already half precision is refused as well, not handed back unchanged.
  EXPECT_EQ(caseOf([] { ANEMemoryUtils::convertToFloat16(counting({4}, Type::float16)); }), Case::unsupportedDataType);
}

TEST(ANEMemoryOptimizer, PoolsBuffersByName) {
  ANEMemoryOptimizer optimizer;
  const MultiArray first = optimizer.getPooledBuffer("mel", {1, 80, 5}, Type::float32);
  // Leaves a mark in the buffer, so the next request shows whether the contents survive reuse.
  first.setValue(3, 9);
  const MultiArray again = optimizer.getPooledBuffer("mel", {1, 80, 5}, Type::float32);
  EXPECT_TRUE(again.isSameArray(first));
  EXPECT_EQ(again[3], 9.0);  // not cleared

  // A different shape under the same name gives a new, cleared buffer. The 9 written at index 3
  // does not carry over.
  const MultiArray reshaped = optimizer.getPooledBuffer("mel", {1, 80, 6}, Type::float32);
  EXPECT_FALSE(reshaped.isSameArray(first));
  EXPECT_EQ(reshaped[3], 0.0);
  EXPECT_FALSE(optimizer.getPooledBuffer("mel", {1, 80, 6}, Type::float16).isSameArray(reshaped));
  // Three different buffers have been made so far, but each replaced the one before it under the
  // name, so the pool still holds one.
  EXPECT_EQ(optimizer.pooledBufferCount(), 1u);

  // A failed allocation leaves the pool as it was.
  const MultiArray kept = optimizer.getPooledBuffer("mel", {2}, Type::float32);
  EXPECT_EQ(caseOf([&] { optimizer.getPooledBuffer("mel", {-1}, Type::float32); }), Case::invalidShape);
  EXPECT_TRUE(optimizer.getPooledBuffer("mel", {2}, Type::float32).isSameArray(kept));

  // Unlike getPooledBuffer, allocateBuffer replaces the entry even when shape and type are
  // unchanged. A caller that still holds the earlier array no longer shares storage with the pool.
  optimizer.allocateBuffer("mel", {2}, Type::float32);
  EXPECT_FALSE(optimizer.getPooledBuffer("mel", {2}, Type::float32).isSameArray(kept));
  optimizer.allocateBuffer("mask", {2}, Type::float32);
  EXPECT_EQ(optimizer.pooledBufferCount(), 2u);
  optimizer.clearBufferPool();
  EXPECT_EQ(optimizer.pooledBufferCount(), 0u);

  const MultiArray created = optimizer.createAlignedArray({3, 5}, Type::float32);
  EXPECT_EQ(created.strides(), (Shape{16, 1}));
  // Prefetching has no result to compare. The test asks only that the calls return, also for an
  // array without elements.
  optimizer.prefetch(created);
  optimizer.prefetch(optimizer.createAlignedArray({0}, Type::float32));
}

TEST(ANEMemoryOptimizer, OptimizedCopyByStoragePosition) {
  ANEMemoryOptimizer optimizer;
  std::vector<float> ten(10);
  for (int i = 0; i < 10; ++i) ten[static_cast<std::size_t>(i)] = static_cast<float>(i + 1);
  // Nine appears nowhere in the copied ranges below, so every 9 left in a result is a position the
  // copy did not touch.
  auto filledWithNines = [] {
    MultiArray a({8}, Type::float32);
    for (int i = 0; i < 8; ++i) a.setValue(i, 9);
    return a;
  };

  MultiArray a = filledWithNines();
  // From offset 2 there is room for 8 - 2 = 6 values, so 1 to 6 are copied and the remaining four
  // are dropped without an error.
  optimizer.optimizedCopy(std::span<const float>(ten), a, 2, true);
  EXPECT_EQ(valuesOf(a), (std::vector<double>{9, 9, 1, 2, 3, 4, 5, 6}));

  MultiArray b = filledWithNines();
  // The last argument clears whatever follows the copied values: positions 5 to 7 become 0.
  // Positions before the offset are kept in either mode.
  optimizer.optimizedCopy(std::span<const float>(ten.data(), 3), b, 2, true);
  EXPECT_EQ(valuesOf(b), (std::vector<double>{9, 9, 1, 2, 3, 0, 0, 0}));

  MultiArray c = filledWithNines();
  optimizer.optimizedCopy(std::span<const float>(ten.data(), 3), c, 2, false);
  EXPECT_EQ(valuesOf(c), (std::vector<double>{9, 9, 1, 2, 3, 9, 9, 9}));

  // Any sequence, value by value.
  MultiArray d = filledWithNines();
  // A list has no contiguous storage to copy as a block. 6 + 2 = 8 fills the array exactly to its
  // end.
  optimizer.optimizedCopy(std::list<float>{7, 8}, d, 6, true);
  EXPECT_EQ(valuesOf(d), (std::vector<double>{9, 9, 9, 9, 9, 9, 7, 8}));

  // Positions are storage positions: in padded rows they run into padding.
  MultiArray padded = ANEMemoryUtils::createAlignedArray({2, 3}, Type::float32, true);
  // Row 1 starts at storage position 16, so 4, 5 and 6 land in positions 3 to 5, the padding of
  // row 0, and row 1 keeps its zeros.
  optimizer.optimizedCopy(std::span<const float>(ten.data(), 6), padded, 0, false);
  EXPECT_EQ(valuesOf(padded), (std::vector<double>{1, 2, 3, 0, 0, 0}));

  // Other types, and offsets past the end, are left alone.
  MultiArray ints({4}, Type::int32);
  optimizer.optimizedCopy(std::span<const float>(ten), ints, 0, true);
  EXPECT_EQ(valuesOf(ints), (std::vector<double>{0, 0, 0, 0}));
  MultiArray e = filledWithNines();
  optimizer.optimizedCopy(std::span<const float>(ten), e, 9, true);
  EXPECT_EQ(valuesOf(e), std::vector<double>(8, 9));
  // Offset 8 equals the element count and leaves no room. Nothing is written, even with clearing
  // asked for.
  optimizer.optimizedCopy(std::span<const float>(ten), e, 8, true);
  EXPECT_EQ(valuesOf(e), std::vector<double>(8, 9));
}

TEST(MultiArrayOperations, FillsAndCopies) {
  // Dense half: 0 clears every byte; 1 goes element by element.
  const MultiArray half({2, 16}, Type::float16);
  fill(half, 1);
  EXPECT_EQ(valuesOf(half), std::vector<double>(32, 1));
  fill(half, 0);
  EXPECT_EQ(valuesOf(half), std::vector<double>(32, 0));

  // Padded storage: element by element, so the padding keeps what it held.
  const MultiArray padded = ANEMemoryUtils::createAlignedArray({3, 5}, Type::float32, true);
  float* raw = static_cast<float*>(padded.dataPointer());
  // Position 5 is padding of row 0. A fill with 0 that cleared all bytes would wipe this marker.
  raw[5] = 42;
  fill(padded, 0);
  EXPECT_EQ(raw[5], 42.0f);
  fill(padded, 2.5);
  EXPECT_EQ(valuesOf(padded), std::vector<double>(15, 2.5));
  EXPECT_EQ(raw[5], 42.0f);

  const MultiArray ints({3}, Type::int32);
  // Conversion to an integer truncates toward zero, so -7.9 becomes -7 and not -8.
  fill(ints, -7.9);
  EXPECT_EQ(valuesOf(ints), std::vector<double>(3, -7));
  // 1e20 is far outside 32 bits and is clamped to the largest int32. A bare C++ cast would be
  // undefined here.
  fill(ints, 1e20);
  EXPECT_EQ(ints[0], 2147483647.0);
  const MultiArray doubles({2}, Type::float64);
  fill(doubles, 0.1);
  // Equality with the double 0.1 holds only if the value never passes through a float on its way.
  EXPECT_EQ(doubles[1], 0.1);

  // Copies: one block for equal layouts, by index otherwise (converting).
  const MultiArray source = counting({2, 3});
  const MultiArray sameLayout = ANEMemoryUtils::createAlignedArray({2, 3}, Type::float32, true);
  // The destination comes first, the reverse of copyArray.
  copyValues(sameLayout, source);
  EXPECT_EQ(valuesOf(sameLayout), valuesOf(source));
  const MultiArray halfCopy({2, 3}, Type::float16);
  // The types differ, which copyArray refuses; here each value is converted.
  copyValues(halfCopy, source);
  EXPECT_EQ(valuesOf(halfCopy), valuesOf(source));
  const MultiArray flat({6}, Type::float32);
  // Only the element counts have to agree, not the shapes. The source's second row starts at
  // storage position 16, yet its 4 arrives at index 3, because the copy goes by logical index.
  copyValues(flat, source);
  EXPECT_EQ(valuesOf(flat), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  // Five slots cannot take six values. The error is the platform's ModelError, so caseOf() would
  // not catch it.
  EXPECT_THROW(copyValues(MultiArray({5}, Type::float32), source), platform::ml::ModelError);
}

TEST(ZeroCopyProviders, HoldTheirFeaturesAndChainOutputs) {
  const MultiArray waveform({1, 160}, Type::float32);
  const MultiArray mask({1, 10}, Type::float32);
  const MultiArray weights({1, 3}, Type::float32);
  const ZeroCopyDiarizerFeatureProvider provider({{"waveform", waveform}, {"mask", mask}});
  EXPECT_EQ(provider.featureNames(), (std::set<std::string>{"mask", "waveform"}));
  EXPECT_TRUE(provider.featureValue("mask")->multiArrayValue().isSameArray(mask));
  // An unknown name gives an empty optional rather than an exception.
  EXPECT_FALSE(provider.featureValue("weights"));

  // An output of one model becomes an input of the next, without a copy.
  const platform::ml::DictionaryFeatureProvider output({{"embeddings", weights}});
  // Takes "embeddings" from the output and stores it as "mask" on top of the given features. The
  // old mask is replaced in the new provider while the waveform is carried over.
  const auto chained = ZeroCopyDiarizerFeatureProvider::chain(output, "embeddings", "mask", provider.features);
  ASSERT_TRUE(chained);
  EXPECT_EQ(chained->featureNames(), (std::set<std::string>{"mask", "waveform"}));
  EXPECT_TRUE(chained->featureValue("mask")->multiArrayValue().isSameArray(weights));
  EXPECT_TRUE(provider.featureValue("mask")->multiArrayValue().isSameArray(mask));  // the original is unchanged
  // If the output lacks the requested feature there is no provider at all, not one that keeps the
  // old mask.
  EXPECT_FALSE(ZeroCopyDiarizerFeatureProvider::chain(output, "missing", "mask", provider.features));

  const auto single = ZeroCopyFeatureProvider::chain(output, "embeddings", "fbank_features");
  ASSERT_TRUE(single);
  EXPECT_EQ(single->featureNames(), (std::set<std::string>{"fbank_features"}));
  EXPECT_FALSE(ZeroCopyFeatureProvider::chain(output, "missing", "x"));

  // Three waveforms meet two masks: the batch stops at the shorter list, pairs by index and leaves
  // out the third waveform.
  const std::vector<MultiArray> waveforms{waveform, MultiArray({1, 160}, Type::float32), MultiArray({1, 160}, Type::float32)};
  const std::vector<MultiArray> masks{mask, MultiArray({1, 10}, Type::float32)};
  const auto batch = ZeroCopyDiarizerFeatureProvider::makeBatch(waveforms, masks);
  ASSERT_EQ(batch.size(), 2u);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    EXPECT_EQ(batch[i].featureNames(), (std::set<std::string>{"mask", "waveform"}));
    EXPECT_TRUE(batch[i].featureValue("waveform")->multiArrayValue().isSameArray(waveforms[i]));
    EXPECT_TRUE(batch[i].featureValue("mask")->multiArrayValue().isSameArray(masks[i]));
  }

  // The general provider may be overridden.
  struct Renaming final : ZeroCopyFeatureProvider {
    using ZeroCopyFeatureProvider::ZeroCopyFeatureProvider;
    std::optional<platform::ml::FeatureValue> featureValue(std::string_view name) const override {
      return ZeroCopyFeatureProvider::featureValue(name == "alias" ? "x" : name);
    }
  };
  const Renaming renaming({{"x", weights}});
  // The call goes through the base interface, so it finds "x" under "alias" only if the override
  // is reached by virtual dispatch.
  const platform::ml::FeatureProvider& base = renaming;
  EXPECT_TRUE(base.featureValue("alias")->multiArrayValue().isSameArray(weights));
}

TEST(AlignedArrays, GoIntoAndComeOutOfModels) {
  // The log sinks are shared state. They are swapped for an in-memory one while the model is
  // loaded and run, and put back as the last step so later tests log as before.
  const auto savedSinks = platform::log::sinks();
  platform::log::setSinks({std::make_shared<platform::log::MemorySink>()});
  auto temp = platform::PrivateTempFolder::create("dezerezizi-arrays-");
  // A decoder-step shape whose one-element rows are padded to 16.
  const auto model = platform::ml::Model::load(platform::ml::test::writeModelFolder(
      temp.path(), "Step", platform::ml::test::onnxFromText(R"(
        <ir_version: 8, opset_import: ["" : 17]>
        g (float[1, 4, 1] step) => (float[1, 4, 1] next) {
          one = Constant <value_float = 1.0> ()
          next = Add(step, one)
        }
      )")));
  const MultiArray step = ANEMemoryUtils::createAlignedArray({1, 4, 1}, Type::float32, true);
  ASSERT_EQ(step.strides(), (Shape{64, 16, 1}));
  platform::ml::PredictionOptions options;
  // The input array is also the backing for the output, so each prediction writes its result over
  // its own input. Starting from 0, three runs of "add one" leave 3 in all four elements, with no
  // copy between steps.
  options.outputBackings.emplace("next", step);
  const ZeroCopyFeatureProvider input({{"step", step}});
  for (int i = 0; i < 3; ++i) model.prediction(input, options);
  EXPECT_EQ(valuesOf(step), std::vector<double>(4, 3));
  // Position 1 is padding of the first row. Results written densely would have put the second
  // element here.
  EXPECT_EQ(static_cast<const float*>(step.dataPointer())[1], 0.0f);  // padding untouched

  // The registry's folder check finds every part of such a folder, and
  // misses an emptied graph.
  const auto folder = temp.path() / "Step.mlmodelc";
  EXPECT_EQ(ModelHub::missingCompiledModelPart(folder), std::nullopt);
  // The file still exists but has no bytes. The check reports it by its path relative to the model
  // folder, just as it would name a missing part.
  std::filesystem::resize_file(folder / "weights" / "main.onnx", 0);
  EXPECT_EQ(ModelHub::missingCompiledModelPart(folder), "weights/main.onnx");
  platform::log::setSinks(savedSinks);
}

}  // namespace
}  // namespace dezerezizi
