/*
 * Builds aligned, zero-filled arrays and moves values into and out of them by the cheapest route
 * the source layout allows. New arrays come from makeAlignedArray, which checks the shape,
 * allocates, and passes the buffer on together with its release function. The copy routines
 * compare element counts first, then choose between a block move, a float32/float16 conversion and
 * an element loop. Allocations, releases and copies between arrays add to one process-wide set of
 * atomic counters, which counters() reads back.
 */
#include "Dezerezizi/Kokoro/KokoroAneTensors.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "Dezerezizi/Foundation/MLMultiArrayOperations.h"
#include "platform/ml/Errors/ModelError.h"
#include "platform/onnxrt/Core/DataType.h"

namespace dezerezizi::KokoroAneTensors {

namespace {

// Atomic counterpart of Counters, so that work on several threads loses no increments.
struct AtomicCounters {
  std::atomic<std::int64_t> blockCopies{0};
  std::atomic<std::int64_t> bulkConversions{0};
  std::atomic<std::int64_t> elementwiseCopies{0};
  std::atomic<std::int64_t> alignedAllocations{0};
  std::atomic<std::int64_t> alignedBytes{0};
  std::atomic<std::int64_t> alignedReleases{0};
};

// A function-local static is initialised once on first use, even when threads arrive together, so
// the counters do not depend on static initialisation order.
AtomicCounters& tensorCounters() {
  static AtomicCounters counters;
  return counters;
}

// An empty shape gives 1, the empty product.
std::int64_t shapeElementCount(const Shape& shape) {
  std::int64_t count = 1;
  for (const std::int64_t extent : shape) {
    if (extent < 0) {
      throw platform::ml::ModelError(platform::ml::ModelError::Code::invalidArray, platform::ml::shapeText(shape),
                                     "negative extent");
    }
    // Dividing the limit instead of multiplying the count keeps the test itself from overflowing.
    // A zero extent is left out because it cannot be a divisor.
    if (extent != 0 && count > std::numeric_limits<std::int64_t>::max() / extent) {
      throw platform::ml::ModelError(platform::ml::ModelError::Code::invalidArray, platform::ml::shapeText(shape),
                                     "size overflows");
    }
    count *= extent;
  }
  return count;
}

// The shape is judged first: a negative or overflowing one throws ModelError, while a sound shape
// with the wrong number of values throws std::invalid_argument naming the routine.
void checkValueCount(const Shape& shape, std::int64_t count, const char* routine) {
  const std::int64_t expected = shapeElementCount(shape);
  if (count != expected) {
    throw std::invalid_argument(std::string(routine) + ": " + std::to_string(count) + " values for shape " +
                                platform::ml::shapeText(shape));
  }
}

// Dense storage of a dense array starts at its data pointer.
bool isBulkReady(const MultiArray& array) noexcept { return array.count() == 0 || isDenseRowMajor(array); }

// The shape may differ from the source's as long as the counts agree: a {2, 3} source can fill a
// {6} result, its values keeping their linear order.
MultiArray copyIntoNew(const Shape& shape, const MultiArray& source, MultiArrayDataType type, const char* routine) {
  checkValueCount(shape, source.count(), routine);
  MultiArray result = makeAlignedArray(shape, type);
  const std::int64_t count = source.count();
  if (count == 0) return result;
  // Strided storage may have gaps or another order, so a block read from its data pointer would
  // pick up the wrong elements.
  if (!isBulkReady(source)) {
    copyElementwise(source, result, count);
    return result;
  }
  if (source.dataType() == type) {
    // A reshaping copy goes to the memcpy branch. Moving raw bytes is right there because both
    // sides are dense row-major and of the same type.
    if (source.shape() == shape && source.strides() == result.strides()) {
      copyValues(result, source);
    } else {
      std::memcpy(result.dataPointer(), source.dataPointer(),
                  static_cast<std::size_t>(count) * platform::ml::elementSize(type));
    }
    ++tensorCounters().blockCopies;
  } else if (source.dataType() == MultiArrayDataType::float32 && type == MultiArrayDataType::float16) {
    platform::onnxrt::floatsToHalves(static_cast<const float*>(source.dataPointer()),
                                     static_cast<std::uint16_t*>(result.dataPointer()), count);
    ++tensorCounters().bulkConversions;
  } else if (source.dataType() == MultiArrayDataType::float16 && type == MultiArrayDataType::float32) {
    platform::onnxrt::halvesToFloats(static_cast<const std::uint16_t*>(source.dataPointer()),
                                     static_cast<float*>(result.dataPointer()), count);
    ++tensorCounters().bulkConversions;
  } else {
    // Taken by dense sources of the remaining types, such as int32, which have no bulk conversion
    // here.
    copyElementwise(source, result, count);
  }
  return result;
}

}  // namespace

MultiArray makeAlignedArray(const Shape& shape, MultiArrayDataType dataType) {
  const std::int64_t count = shapeElementCount(shape);
  const std::size_t element = platform::ml::elementSize(dataType);
  // Taking spareBytes and 64 off the limit first leaves room for the spare area and the rounding,
  // so neither of the two sums below can wrap.
  if (static_cast<std::uint64_t>(count) > (std::numeric_limits<std::size_t>::max() - spareBytes - 64) / element) {
    throw platform::ml::ModelError(platform::ml::ModelError::Code::invalidArray, platform::ml::shapeText(shape),
                                   "size overflows");
  }
  const std::size_t bytes = static_cast<std::size_t>(count) * element + spareBytes;
  // std::aligned_alloc wants a size that is a multiple of the alignment. Three float32 values need
  // 12 + 16384 = 16396 bytes, rounded up to 257 × 64 = 16448.
  const std::size_t rounded = (bytes + MultiArray::alignment - 1) / MultiArray::alignment * MultiArray::alignment;
  void* buffer = std::aligned_alloc(MultiArray::alignment, rounded);
  if (buffer == nullptr) {
    throw platform::ml::ModelError(platform::ml::ModelError::Code::allocationFailed, platform::ml::shapeText(shape),
                                   std::to_string(bytes) + " bytes");
  }
  // Clears the spare area and the rounding bytes as well as the elements.
  std::memset(buffer, 0, rounded);
  ++tensorCounters().alignedAllocations;
  // Counts the bytes before rounding, so the three-float example adds 16396.
  tensorCounters().alignedBytes += static_cast<std::int64_t>(bytes);
  // Captures nothing, so it stays valid after this call returns, for as long as the array keeps
  // it.
  const auto release = [](void* data) {
    std::free(data);
    ++tensorCounters().alignedReleases;
  };
  try {
    return MultiArray(buffer, shape, dataType, MultiArray::denseStrides(shape), release);
  } catch (...) {
    // When computing the strides or building the array throws, the caller gets no array to own the
    // buffer, so it is freed and counted here.
    release(buffer);
    throw;
  }
}

MultiArray int32Array(const Shape& shape, std::span<const std::int32_t> values) {
  checkValueCount(shape, static_cast<std::int64_t>(values.size()), "int32Array");
  MultiArray result = makeAlignedArray(shape, MultiArrayDataType::int32);
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!values.empty()) std::memcpy(result.dataPointer(), values.data(), values.size_bytes());
  return result;
}

MultiArray float16Array(const Shape& shape, std::span<const float> values) {
  checkValueCount(shape, static_cast<std::int64_t>(values.size()), "float16Array");
  MultiArray result = makeAlignedArray(shape, MultiArrayDataType::float16);
  platform::onnxrt::floatsToHalves(values.data(), static_cast<std::uint16_t*>(result.dataPointer()),
                                   static_cast<std::int64_t>(values.size()));
  return result;
}

MultiArray float32Array(const Shape& shape, std::span<const float> values) {
  checkValueCount(shape, static_cast<std::int64_t>(values.size()), "float32Array");
  MultiArray result = makeAlignedArray(shape, MultiArrayDataType::float32);
  if (!values.empty()) std::memcpy(result.dataPointer(), values.data(), values.size_bytes());
  return result;
}

MultiArray float16Copy(const Shape& shape, const MultiArray& source) {
  return copyIntoNew(shape, source, MultiArrayDataType::float16, "float16Copy");
}

MultiArray float32Copy(const Shape& shape, const MultiArray& source) {
  return copyIntoNew(shape, source, MultiArrayDataType::float32, "float32Copy");
}

std::vector<float> floats(const MultiArray& array) {
  const auto count = static_cast<std::size_t>(array.count());
  std::vector<float> out(count);
  if (count == 0) return out;
  // An array with any other type or with strides falls through to the element loop below, where
  // each value is narrowed to float.
  if (isBulkReady(array) && array.dataType() == MultiArrayDataType::float32) {
    std::memcpy(out.data(), array.dataPointer(), count * sizeof(float));
    ++tensorCounters().blockCopies;
  } else if (isBulkReady(array) && array.dataType() == MultiArrayDataType::float16) {
    platform::onnxrt::halvesToFloats(static_cast<const std::uint16_t*>(array.dataPointer()), out.data(), array.count());
    ++tensorCounters().bulkConversions;
  } else {
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
    ++tensorCounters().elementwiseCopies;
  }
  return out;
}

// For shape {2, 3, 4} the strides must be {12, 4, 1}. For {2, 1, 4} the middle stride may be
// anything, since an extent of 1 is never stepped over.
bool isDenseRowMajor(std::span<const std::int64_t> shape, std::span<const std::int64_t> strides) noexcept {
  if (shape.size() != strides.size()) return false;
  std::int64_t expected = 1;
  for (std::size_t i = shape.size(); i-- > 0;) {
    if (shape[i] > 1) {
      if (strides[i] != expected) return false;
      expected *= shape[i];
    }
  }
  return true;
}

bool isDenseRowMajor(const MultiArray& array) noexcept { return isDenseRowMajor(array.shape(), array.strides()); }

void copyElementwise(const MultiArray& from, const MultiArray& to, std::int64_t count) {
  // Values pass through float, so an int32 such as 16777217, which float cannot hold, arrives as
  // 16777216.
  for (std::int64_t i = 0; i < count; ++i) to.setValue(i, static_cast<float>(from.value(i)));
  ++tensorCounters().elementwiseCopies;
}

// Each counter is loaded on its own, so the set is a consistent snapshot only while no other
// thread is using these routines.
Counters counters() noexcept {
  const AtomicCounters& s = tensorCounters();
  return {s.blockCopies.load(),        s.bulkConversions.load(), s.elementwiseCopies.load(),
          s.alignedAllocations.load(), s.alignedBytes.load(),    s.alignedReleases.load()};
}

}  // namespace dezerezizi::KokoroAneTensors
