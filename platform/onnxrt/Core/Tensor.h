// An n-dimensional array: element type, shape and 64-byte aligned storage.
// Copies of a Tensor share their storage (a reference-counted handle), so a
// tensor can be filled in place and handed to a graph run without a copy.
// A view wraps memory the caller owns and keeps it alive no longer than the
// caller does. A deferred tensor makes its values on first access (weights
// read from a mapped file are widened or copied only if something reads
// them: a product that finds them packed never does).
#pragma once

#include "platform/onnxrt/Core/DataType.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace platform::onnxrt {

using Shape = std::vector<std::int64_t>;

// Number of elements of a shape; throws OnnxError(limitExceeded) on
// overflow or a negative dimension.
std::int64_t elementCount(std::span<const std::int64_t> shape);
// The element strides of a row-major tensor of `shape`.
std::vector<std::int64_t> contiguousStrides(std::span<const std::int64_t> shape);
std::string toString(std::span<const std::int64_t> shape);

template <class T>
constexpr DataType dataTypeOf() {
  if constexpr (std::is_same_v<T, float>) return DataType::float32;
  else if constexpr (std::is_same_v<T, std::uint16_t>) return DataType::float16;
  else if constexpr (std::is_same_v<T, std::int32_t>) return DataType::int32;
  else if constexpr (std::is_same_v<T, std::int64_t>) return DataType::int64;
  else if constexpr (std::is_same_v<T, bool>) return DataType::boolean;
  else if constexpr (std::is_same_v<T, std::int8_t>) return DataType::int8;
  else if constexpr (std::is_same_v<T, std::uint8_t>) return DataType::uint8;
  else static_assert(sizeof(T) == 0, "no tensor element type");
}

class Tensor {
 public:
  static constexpr std::size_t alignment = 64;

  // An empty float32 tensor of shape [0].
  Tensor();
  // Zero-filled storage of the given type and shape.
  Tensor(DataType type, Shape shape);

  template <class T>
  static Tensor of(Shape shape, std::span<const T> values) {
    Tensor t(dataTypeOf<T>(), std::move(shape));
    t.checkCount(values.size());
    std::copy(values.begin(), values.end(), t.data<T>());
    return t;
  }
  template <class T>
  static Tensor of(Shape shape, std::initializer_list<T> values) {
    return of<T>(std::move(shape), std::span<const T>(values.begin(), values.size()));
  }
  template <class T>
  static Tensor scalar(T value) {
    return of<T>({}, std::span<const T>(&value, 1));
  }
  // A tensor over memory the caller owns; nothing is copied.
  static Tensor view(DataType type, Shape shape, void* data);
  static Tensor view(DataType type, Shape shape, const void* data) {
    return view(type, std::move(shape), const_cast<void*>(data));
  }

  // A tensor over memory that `owner` keeps alive.
  static Tensor shared(DataType type, Shape shape, std::shared_ptr<void> owner, void* data);

  // Makes a deferred tensor's values: writes byteSize() bytes to `out`
  // (64-byte aligned). Called at most once, on the first access, from any
  // thread; may throw (the access then throws, and a later one tries again).
  class Source {
   public:
    virtual ~Source() = default;
    virtual void fill(void* out) = 0;
    // Where the values come from (a file's bytes), for finding a packing of
    // them kept beside the file; unset when they have no such place.
    struct Origin {
      std::uint64_t offset = 0, bytes = 0;
      bool operator==(const Origin&) const = default;
    };
    virtual std::optional<Origin> origin() const { return std::nullopt; }
  };
  static Tensor deferred(DataType type, Shape shape, std::shared_ptr<Source> source);
  // The origin of a deferred tensor's source (shared by its reshaped copies).
  std::optional<Source::Origin> origin() const;
  // Whether its values are made yet (false only for a deferred tensor not
  // read so far).
  bool isMaterialised() const noexcept;

  DataType type() const noexcept { return type_; }
  const Shape& shape() const noexcept { return shape_; }
  int rank() const noexcept { return static_cast<int>(shape_.size()); }
  std::int64_t elementCount() const noexcept { return count_; }
  std::size_t byteSize() const noexcept { return static_cast<std::size_t>(count_) * elementSize(type_); }
  bool isView() const noexcept { return owner_ == nullptr; }

  // A deferred tensor's values are made here on first access (which throws
  // std::bad_alloc, or what its source throws, when they cannot be).
  void* rawData() { return deferred_ ? materialise() : data_; }
  const void* rawData() const { return deferred_ ? materialise() : data_; }

  // Typed access; the element type must match (precondition).
  template <class T>
  T* data() {
    checkType(dataTypeOf<T>());
    return static_cast<T*>(rawData());
  }
  template <class T>
  const T* data() const {
    checkType(dataTypeOf<T>());
    return static_cast<const T*>(rawData());
  }
  template <class T>
  std::span<T> values() {
    return {data<T>(), static_cast<std::size_t>(count_)};
  }
  template <class T>
  std::span<const T> values() const {
    return {data<T>(), static_cast<std::size_t>(count_)};
  }

  // A deep copy in storage of its own.
  Tensor clone() const;
  // The same storage under another shape of equal element count.
  Tensor reshaped(Shape shape) const;
  // Float16 widened to float32 and back; other types are copied unchanged.
  Tensor toType(DataType type) const;
  // Values as int64 (from int32, int64 or bool); for shape-like inputs.
  std::vector<std::int64_t> toInt64s() const;

  // Same type, shape and bytes.
  bool sameContents(const Tensor& other) const;

 private:
  void checkType(DataType type) const;
  void checkCount(std::size_t count) const;
  struct Deferred;
  void* materialise() const;

  DataType type_ = DataType::float32;
  Shape shape_;
  std::int64_t count_ = 0;
  std::shared_ptr<void> owner_;
  void* data_ = nullptr;
  std::shared_ptr<Deferred> deferred_;  // with owner_ set to it
};

}  // namespace platform::onnxrt
