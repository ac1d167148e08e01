// The aligned multi-array layout the package feeds its models with: storage
// on a 64-byte boundary whose size is a multiple of 64 bytes, and for rank 2
// or more the innermost dimension padded to a multiple of 16 elements in
// the strides. Also views into such storage, copies and the conversion to
// half precision.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/ml/Arrays/MultiArray.h"

namespace dezerezizi {

struct ANEMemoryUtils {
  class ANEMemoryError : public std::runtime_error {
   public:
    enum class Case { allocationFailed, invalidShape, unsupportedDataType, invalidArrayBounds };
    explicit ANEMemoryError(Case which);
    Case which() const noexcept { return case_; }
    static const char* description(Case which) noexcept;

   private:
    Case case_;
  };

  static constexpr std::size_t aneAlignment = 64;
  static constexpr std::int64_t aneTileSize = 16;

  ANEMemoryUtils() = delete;

  // Zero-cleared when asked (padding included). Throws allocationFailed,
  // invalidShape for a negative extent or a size that overflows; the
  // layer's errors pass unchanged.
  static platform::ml::MultiArray createAlignedArray(const std::vector<std::int64_t>& shape,
                                                     platform::ml::MultiArrayDataType dataType, bool zeroClear);
  // Row-major strides with the innermost extent padded to the tile size
  // (rank 2 and more): [3, 10] gives [16, 1], [2, 3, 20] gives [96, 32, 1].
  static std::vector<std::int64_t> calculateOptimalStrides(const std::vector<std::int64_t>& shape);
  // Bytes of an aligned array's storage: its span times the element size,
  // rounded up to 64, and 64 when that is 0. Throws invalidShape for a
  // negative extent or a size that overflows.
  static std::size_t alignedByteCount(const std::vector<std::int64_t>& shape, platform::ml::MultiArrayDataType dataType);
  // Outermost stride times outermost extent; 0 for rank 0.
  static std::int64_t span(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides) noexcept;
  // A view sharing the source's storage from `offset` elements on, with
  // the given strides or the optimal ones; it neither owns nor keeps the
  // source. Throws invalidShape when it would reach past the source's span.
  static platform::ml::MultiArray createZeroCopyView(const platform::ml::MultiArray& source, std::int64_t offset,
                                                     const std::vector<std::int64_t>& shape,
                                                     const std::optional<std::vector<std::int64_t>>& strides);
  // Copies between arrays of equal shape and type with unit innermost
  // strides: one block when the strides are equal, else row by row. Throws
  // invalidShape or unsupportedDataType for arrays that break that.
  static void copyArray(const platform::ml::MultiArray& source, const platform::ml::MultiArray& destination);
  // A new aligned float16 array with the values of a float32 one; padding
  // is zero. Throws unsupportedDataType for other sources.
  static platform::ml::MultiArray convertToFloat16(const platform::ml::MultiArray& source);
  // Float16 2, Float64 8, everything else 4.
  static std::size_t elementSize(platform::ml::MultiArrayDataType dataType) noexcept;
};

}  // namespace dezerezizi
