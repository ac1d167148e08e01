// A named pool of aligned arrays shared by the parts of one diarizer or
// detector, with the copies and views they fill them through. Only the
// pool is guarded; users of one name must not write its array at once.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "Dezerezizi/Foundation/ANEMemoryUtils.h"

namespace dezerezizi {

class ANEMemoryOptimizer {
 public:
  static constexpr std::size_t aneAlignment = ANEMemoryUtils::aneAlignment;
  static constexpr std::int64_t aneTileSize = ANEMemoryUtils::aneTileSize;

  // A zero-filled aligned array; failures other than ANEMemoryError become
  // allocationFailed.
  platform::ml::MultiArray createAlignedArray(const std::vector<std::int64_t>& shape,
                                              platform::ml::MultiArrayDataType dataType);
  // The pooled array of that name when its shape and type match (with what
  // its last user left in it), else a new zero-filled one stored under the
  // name. A failure leaves the pool as it was.
  platform::ml::MultiArray getPooledBuffer(const std::string& name, const std::vector<std::int64_t>& shape,
                                           platform::ml::MultiArrayDataType dataType);
  // A new zero-filled array under the name, replacing any.
  void allocateBuffer(const std::string& name, const std::vector<std::int64_t>& shape,
                      platform::ml::MultiArrayDataType dataType);
  void clearBufferPool();

  // Copies values to storage positions offset, offset + 1, ... of a float32
  // destination (strides are not consulted), as many as fit below its
  // element count; with `zeroRest` the positions after them up to the
  // element count become 0. Other destinations, and an offset beyond the
  // element count, are left alone.
  void optimizedCopy(std::span<const float> values, const platform::ml::MultiArray& destination,
                     std::int64_t offset, bool zeroRest);
  // The same for any sequence of floats, value by value.
  template <class Range>
  void optimizedCopy(const Range& values, const platform::ml::MultiArray& destination, std::int64_t offset,
                     bool zeroRest) {
    std::int64_t end = 0;
    float* base = copyTarget(destination, offset, end);
    if (!base) return;
    std::int64_t position = offset;
    for (const auto& value : values) {
      if (position >= end) break;
      base[position++] = static_cast<float>(value);
    }
    if (zeroRest) finishCopy(base, position, end);
  }

  // A view sharing the source's storage from `offset` on, with the optimal
  // strides of `shape`; throws invalidArrayBounds past the source's span.
  platform::ml::MultiArray createZeroCopyView(const platform::ml::MultiArray& source,
                                              const std::vector<std::int64_t>& shape, std::int64_t offset);
  // Touches the first and the last element.
  void prefetch(const platform::ml::MultiArray& array);

  std::size_t pooledBufferCount() const;

 private:
  // The float storage and the end of the positions a copy may write, or
  // null when it writes nothing.
  static float* copyTarget(const platform::ml::MultiArray& destination, std::int64_t offset, std::int64_t& end);
  static void finishCopy(float* base, std::int64_t from, std::int64_t end);

  mutable std::mutex bufferLock;
  std::map<std::string, platform::ml::MultiArray> bufferPool;
};

}  // namespace dezerezizi
