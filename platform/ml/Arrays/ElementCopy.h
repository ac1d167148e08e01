// Strided element copies with type conversion: how arrays are packed into
// the runtime's dense tensors and how results are written into arrays of
// any layout. Floating values become integers truncated toward zero and
// clamped to the target's range (NaN becomes 0).
#pragma once

#include "platform/ml/Arrays/MultiArrayDataType.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform::ml {

// Element types of both sides of a copy: the multi-array types and the
// runtime's 64-bit integers.
// Arrays have at most this many dimensions.
inline constexpr std::size_t maxArrayRank = 32;

enum class ElementType : std::uint8_t { float16, float32, float64, int32, int64 };

std::size_t elementBytes(ElementType type) noexcept;
ElementType elementTypeOf(MultiArrayDataType type) noexcept;

struct SourceLayout {
  const void* data = nullptr;
  ElementType type = ElementType::float32;
  std::span<const std::int64_t> strides;  // in elements, one per dimension
};

struct TargetLayout {
  void* data = nullptr;
  ElementType type = ElementType::float32;
  std::span<const std::int64_t> strides;
};

// Copies every element of `shape` (rank 0 is one element; at most
// maxArrayRank dimensions). The two sides
// must not overlap unless they are the same memory with the same layout.
// Returns false when an integer did not fit the target and was clamped.
bool copyElements(std::span<const std::int64_t> shape, const SourceLayout& from, const TargetLayout& to);

// Dense row-major strides of a shape, in elements.
void denseStrides(std::span<const std::int64_t> shape, std::span<std::int64_t> strides) noexcept;

}  // namespace platform::ml
