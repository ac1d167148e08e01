// A multi-dimensional array handed to and returned by models: shape,
// strides (in elements, one per dimension), data type and storage. A
// MultiArray is a handle: copies refer to the same array and the same
// storage, like every holder of one platform array object. New arrays get
// dense row-major strides over zero-filled storage aligned to 64 bytes;
// arrays over memory the caller gives keep the caller's strides and either
// own it (a deallocator is called when the last handle goes) or only view
// it (no deallocator: the memory must outlive every handle).
//
//   MultiArray mel({1, 80, 300}, MultiArrayDataType::float32);
//   float* p = mel.data<float>();
//   MultiArray view(p + 80 * 100, {1, 80, 200}, MultiArrayDataType::float32, {24000, 300, 1});
#pragma once

#include "platform/ml/Arrays/MultiArrayDataType.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform::ml {

using Shape = std::vector<std::int64_t>;

// "[1, 80, 300]".
std::string shapeText(std::span<const std::int64_t> shape);

class MultiArray {
 public:
  static constexpr std::size_t alignment = 64;
  using Deallocator = std::function<void(void*)>;

  // Zero-filled storage with dense row-major strides. Throws ModelError:
  // invalidArray for a negative extent or a size that overflows,
  // allocationFailed when the memory cannot be had.
  MultiArray(Shape shape, MultiArrayDataType dataType);
  // Over the caller's memory. Throws invalidArray unless there is one
  // non-negative stride per dimension, no negative extent, no overflow and
  // memory wherever an element lies (null data only for no elements).
  MultiArray(void* data, Shape shape, MultiArrayDataType dataType, Shape strides, Deallocator deallocator = {});

  // Dense row-major strides of a shape.
  static Shape denseStrides(std::span<const std::int64_t> shape);

  const Shape& shape() const noexcept;
  const Shape& strides() const noexcept;
  MultiArrayDataType dataType() const noexcept;
  int rank() const noexcept { return static_cast<int>(shape().size()); }
  // Number of elements: the product of the extents (1 for rank 0).
  std::int64_t count() const noexcept;
  void* dataPointer() const noexcept;
  // Typed storage; throws invalidArray when T is not the data type's
  // element (std::uint16_t bits for float16).
  template <class T>
  T* data() const {
    checkElement(dataTypeOf<T>());
    return static_cast<T*>(dataPointer());
  }

  // Elements from the first to one past the last that any index reaches.
  std::int64_t storageSpan() const noexcept;
  // storageSpan() in bytes: what the array's storage covers.
  std::size_t byteLength() const noexcept;
  // Strides are the dense row-major ones, so storage order is index order.
  bool isContiguous() const noexcept;
  // Whether the array owns its storage (it has a deallocator).
  bool ownsStorage() const noexcept;

  // Storage position (in elements) of the element at a linear index
  // (row-major over the shape) or at a multi-index. Throws invalidArray
  // when out of range.
  std::int64_t storageOffset(std::int64_t linearIndex) const;
  std::int64_t storageOffset(std::span<const std::int64_t> indices) const;

  // Element access as a number, converting from and to the data type;
  // integers take values truncated toward zero and clamped.
  double operator[](std::int64_t linearIndex) const { return value(linearIndex); }
  double value(std::int64_t linearIndex) const;
  double value(std::span<const std::int64_t> indices) const;
  void setValue(std::int64_t linearIndex, double value) const;
  void setValue(std::span<const std::int64_t> indices, double value) const;

  // The same array object (not merely the same memory).
  bool isSameArray(const MultiArray& other) const noexcept { return impl_ == other.impl_; }

 private:
  struct Impl;
  void checkElement(MultiArrayDataType type) const;
  std::shared_ptr<const Impl> impl_;
};

}  // namespace platform::ml
