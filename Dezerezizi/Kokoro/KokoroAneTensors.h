// The arrays handed to the Kokoro models: 64-byte aligned, zero-filled
// storage with 16 KiB to spare after the last element, dense row-major.
// Dense arrays are copied in one block move or converted between float32
// and float16 in one bulk conversion; only strided arrays go element by
// element.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/ml/Arrays/MultiArray.h"

namespace dezerezizi::KokoroAneTensors {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using platform::ml::Shape;

inline constexpr std::size_t spareBytes = 16384;

// Element count × element size + spareBytes, aligned to 64 and zeroed,
// owned by the array (freed when its last handle goes). Throws ModelError
// for a bad shape or when the memory cannot be had.
MultiArray makeAlignedArray(const Shape& shape, MultiArrayDataType dataType);

// New arrays holding the values in order. A value count other than the
// shape's element count throws std::invalid_argument.
MultiArray int32Array(const Shape& shape, std::span<const std::int32_t> values);
MultiArray float16Array(const Shape& shape, std::span<const float> values);
MultiArray float32Array(const Shape& shape, std::span<const float> values);

// New arrays of the shape holding the source's values in linear order. The
// source's element count must be the shape's (else std::invalid_argument).
MultiArray float16Copy(const Shape& shape, const MultiArray& source);
MultiArray float32Copy(const Shape& shape, const MultiArray& source);

// Every element in linear order.
std::vector<float> floats(const MultiArray& array);

// Walking the dimensions from the last, every one larger than 1 has the
// product of the later sizes as its stride (sizes below 2 count as 1);
// false when shape and strides differ in length.
bool isDenseRowMajor(std::span<const std::int64_t> shape, std::span<const std::int64_t> strides) noexcept;
bool isDenseRowMajor(const MultiArray& array) noexcept;

// Elements 0 ..< count read as numbers and stored as floats.
void copyElementwise(const MultiArray& from, const MultiArray& to, std::int64_t count);

// What the routines have done in this process, for tests that check which
// path a copy took and that every buffer is freed once.
struct Counters {
  std::int64_t blockCopies = 0;      // one byte copy of a dense array
  std::int64_t bulkConversions = 0;  // one float32/float16 conversion of a dense array
  std::int64_t elementwiseCopies = 0;
  std::int64_t alignedAllocations = 0;
  std::int64_t alignedBytes = 0;
  std::int64_t alignedReleases = 0;
};
Counters counters() noexcept;

}  // namespace dezerezizi::KokoroAneTensors
