#include "Dezerezizi/Foundation/ANEMemoryOptimizer.h"

#include <algorithm>
#include <cstring>

namespace dezerezizi {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using Error = ANEMemoryUtils::ANEMemoryError;

MultiArray ANEMemoryOptimizer::createAlignedArray(const std::vector<std::int64_t>& shape, MultiArrayDataType dataType) {
  try {
    return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
  } catch (const Error&) {
    throw;
  } catch (...) {
    throw Error(Error::Case::allocationFailed);
  }
}

MultiArray ANEMemoryOptimizer::getPooledBuffer(const std::string& name, const std::vector<std::int64_t>& shape,
                                               MultiArrayDataType dataType) {
  std::lock_guard lock(bufferLock);
  auto found = bufferPool.find(name);
  if (found != bufferPool.end() && found->second.shape() == shape && found->second.dataType() == dataType) {
    return found->second;
  }
  MultiArray array = createAlignedArray(shape, dataType);
  bufferPool.insert_or_assign(name, array);
  return array;
}

void ANEMemoryOptimizer::allocateBuffer(const std::string& name, const std::vector<std::int64_t>& shape,
                                        MultiArrayDataType dataType) {
  std::lock_guard lock(bufferLock);
  MultiArray array = createAlignedArray(shape, dataType);
  bufferPool.insert_or_assign(name, std::move(array));
}

void ANEMemoryOptimizer::clearBufferPool() {
  std::lock_guard lock(bufferLock);
  bufferPool.clear();
}

std::size_t ANEMemoryOptimizer::pooledBufferCount() const {
  std::lock_guard lock(bufferLock);
  return bufferPool.size();
}

float* ANEMemoryOptimizer::copyTarget(const MultiArray& destination, std::int64_t offset, std::int64_t& end) {
  if (destination.dataType() != MultiArrayDataType::float32) return nullptr;
  // Storage positions below the element count, and never past the storage
  // itself (strides that overlap elements cover less than the count).
  end = std::min(destination.count(), destination.storageSpan());
  if (offset < 0 || offset > end) return nullptr;
  return static_cast<float*>(destination.dataPointer());
}

void ANEMemoryOptimizer::finishCopy(float* base, std::int64_t from, std::int64_t end) {
  if (from < end) std::fill(base + from, base + end, 0.0f);
}

void ANEMemoryOptimizer::optimizedCopy(std::span<const float> values, const MultiArray& destination,
                                       std::int64_t offset, bool zeroRest) {
  std::int64_t end = 0;
  float* base = copyTarget(destination, offset, end);
  if (!base) return;
  const std::int64_t count = std::min<std::int64_t>(end - offset, static_cast<std::int64_t>(values.size()));
  if (count > 0) std::memmove(base + offset, values.data(), static_cast<std::size_t>(count) * sizeof(float));
  if (zeroRest) finishCopy(base, offset + count, end);
}

MultiArray ANEMemoryOptimizer::createZeroCopyView(const MultiArray& source, const std::vector<std::int64_t>& shape,
                                                  std::int64_t offset) {
  const std::vector<std::int64_t> strides = ANEMemoryUtils::calculateOptimalStrides(shape);
  const std::int64_t viewSpan = ANEMemoryUtils::span(shape, strides);
  const std::int64_t sourceSpan = ANEMemoryUtils::span(source.shape(), source.strides());
  if (offset < 0 || viewSpan < 0 || offset > sourceSpan - viewSpan) throw Error(Error::Case::invalidArrayBounds);
  auto* start = static_cast<std::byte*>(source.dataPointer()) +
                offset * static_cast<std::int64_t>(ANEMemoryUtils::elementSize(source.dataType()));
  return MultiArray(start, shape, source.dataType(), strides);
}

void ANEMemoryOptimizer::prefetch(const MultiArray& array) {
  if (array.count() == 0) return;
  volatile double sink = array[0];
  sink = array[array.count() - 1];
  (void)sink;
}

}  // namespace dezerezizi
