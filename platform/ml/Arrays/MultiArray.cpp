#include "platform/ml/Arrays/MultiArray.h"

#include "platform/ml/Arrays/ElementCopy.h"
#include "platform/ml/Errors/ModelError.h"
#include "platform/onnxrt/Core/LargeMemory.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace platform::ml {

namespace {

constexpr std::int64_t maxElements = std::numeric_limits<std::int64_t>::max() / 16;

std::int64_t checkedProduct(std::span<const std::int64_t> shape) {
  std::int64_t count = 1;
  for (std::int64_t extent : shape) {
    if (extent < 0) throw ModelError(ModelError::Code::invalidArray, shapeText(shape), "an extent is negative");
    if (extent != 0 && count > maxElements / extent) {
      throw ModelError(ModelError::Code::invalidArray, shapeText(shape), "the element count overflows");
    }
    count *= extent;
  }
  return count;
}

void checkRank(std::span<const std::int64_t> shape) {
  if (shape.size() > maxArrayRank) {
    throw ModelError(ModelError::Code::invalidArray, shapeText(shape),
                     "more than " + std::to_string(maxArrayRank) + " dimensions");
  }
}

}  // namespace

std::string shapeText(std::span<const std::int64_t> shape) {
  std::string text = "[";
  for (std::size_t d = 0; d < shape.size(); ++d) {
    if (d) text += ", ";
    text += std::to_string(shape[d]);
  }
  return text + "]";
}

struct MultiArray::Impl {
  Shape shape;
  Shape strides;
  MultiArrayDataType type = MultiArrayDataType::float32;
  void* data = nullptr;
  Deallocator deallocator;
  std::int64_t count = 0;
  std::int64_t span = 0;
  bool contiguous = false;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (deallocator) deallocator(data);
  }

  void settle() {
    count = checkedProduct(shape);
    if (count == 0) {
      span = 0;
    } else {
      // 1 + sum of (extent - 1) * stride, checked.
      std::int64_t last = 0;
      for (std::size_t d = 0; d < shape.size(); ++d) {
        const std::int64_t steps = shape[d] - 1;
        if (strides[d] != 0 && steps > (maxElements - last) / strides[d]) {
          throw ModelError(ModelError::Code::invalidArray, shapeText(shape), "the storage span overflows");
        }
        last += steps * strides[d];
      }
      span = last + 1;
    }
    contiguous = true;
    std::int64_t expected = 1;
    for (std::size_t d = shape.size(); d-- > 0;) {
      if (shape[d] != 1 && strides[d] != expected) contiguous = false;
      expected *= shape[d];
    }
  }
};

Shape MultiArray::denseStrides(std::span<const std::int64_t> shape) {
  Shape strides(shape.size());
  ml::denseStrides(shape, strides);
  return strides;
}

MultiArray::MultiArray(Shape shape, MultiArrayDataType dataType) {
  checkRank(shape);
  auto impl = std::make_shared<Impl>();
  impl->type = dataType;
  impl->strides = denseStrides(shape);
  impl->shape = std::move(shape);
  impl->settle();
  const std::size_t bytes = static_cast<std::size_t>(impl->count) * elementSize(dataType);
  const std::size_t rounded = (std::max<std::size_t>(bytes, 1) + alignment - 1) / alignment * alignment;
  onnxrt::LargeBlock block = onnxrt::allocateLarge(rounded, alignment);
  if (!block) {
    throw ModelError(ModelError::Code::allocationFailed, shapeText(impl->shape),
                     std::to_string(rounded) + " bytes");
  }
  // A fresh mapping reads zero already, and its pages are only cleared when
  // first written: a large state filled right after costs one pass, not two.
  if (!onnxrt::isZeroed(block)) std::memset(block.get(), 0, rounded);
  const onnxrt::LargeFree release = block.get_deleter();
  impl->data = block.release();
  impl->deallocator = [release](void* p) { release(p); };
  impl_ = std::move(impl);
}

MultiArray::MultiArray(void* data, Shape shape, MultiArrayDataType dataType, Shape strides, Deallocator deallocator) {
  checkRank(shape);
  if (strides.size() != shape.size()) {
    throw ModelError(ModelError::Code::invalidArray, shapeText(shape),
                     std::to_string(strides.size()) + " strides for " + std::to_string(shape.size()) + " dimensions");
  }
  for (std::int64_t stride : strides) {
    if (stride < 0) throw ModelError(ModelError::Code::invalidArray, shapeText(shape), "a stride is negative");
  }
  auto impl = std::make_shared<Impl>();
  impl->type = dataType;
  impl->shape = std::move(shape);
  impl->strides = std::move(strides);
  impl->settle();
  if (!data && impl->count > 0) {
    throw ModelError(ModelError::Code::invalidArray, shapeText(impl->shape), "no memory for the elements");
  }
  impl->data = data;
  impl->deallocator = std::move(deallocator);
  impl_ = std::move(impl);
}

const Shape& MultiArray::shape() const noexcept { return impl_->shape; }
const Shape& MultiArray::strides() const noexcept { return impl_->strides; }
MultiArrayDataType MultiArray::dataType() const noexcept { return impl_->type; }
std::int64_t MultiArray::count() const noexcept { return impl_->count; }
void* MultiArray::dataPointer() const noexcept { return impl_->data; }
std::int64_t MultiArray::storageSpan() const noexcept { return impl_->span; }
std::size_t MultiArray::byteLength() const noexcept {
  return static_cast<std::size_t>(impl_->span) * elementSize(impl_->type);
}
bool MultiArray::isContiguous() const noexcept { return impl_->contiguous; }
bool MultiArray::ownsStorage() const noexcept { return static_cast<bool>(impl_->deallocator); }

void MultiArray::checkElement(MultiArrayDataType type) const {
  if (type != impl_->type) {
    throw ModelError(ModelError::Code::invalidArray, std::string(name(impl_->type)),
                     "read as " + std::string(name(type)));
  }
}

std::int64_t MultiArray::storageOffset(std::int64_t linearIndex) const {
  const Impl& a = *impl_;
  if (linearIndex < 0 || linearIndex >= a.count) {
    throw ModelError(ModelError::Code::invalidArray, shapeText(a.shape),
                     "index " + std::to_string(linearIndex) + " of " + std::to_string(a.count) + " elements");
  }
  if (a.contiguous) return linearIndex;
  std::int64_t offset = 0;
  for (std::size_t d = a.shape.size(); d-- > 0;) {
    offset += (linearIndex % a.shape[d]) * a.strides[d];
    linearIndex /= a.shape[d];
  }
  return offset;
}

std::int64_t MultiArray::storageOffset(std::span<const std::int64_t> indices) const {
  const Impl& a = *impl_;
  if (indices.size() != a.shape.size()) {
    throw ModelError(ModelError::Code::invalidArray, shapeText(a.shape),
                     std::to_string(indices.size()) + " indices for " + std::to_string(a.shape.size()) +
                         " dimensions");
  }
  std::int64_t offset = 0;
  for (std::size_t d = 0; d < indices.size(); ++d) {
    if (indices[d] < 0 || indices[d] >= a.shape[d]) {
      throw ModelError(ModelError::Code::invalidArray, shapeText(a.shape), "index " + shapeText(indices));
    }
    offset += indices[d] * a.strides[d];
  }
  return offset;
}

namespace {

double readAt(const void* data, MultiArrayDataType type, std::int64_t offset) {
  double value = 0;
  const ElementType element = elementTypeOf(type);
  const std::byte* p = static_cast<const std::byte*>(data) + offset * static_cast<std::int64_t>(elementSize(type));
  copyElements({}, {p, element, {}}, {&value, ElementType::float64, {}});
  return value;
}

void writeAt(void* data, MultiArrayDataType type, std::int64_t offset, double value) {
  const ElementType element = elementTypeOf(type);
  std::byte* p = static_cast<std::byte*>(data) + offset * static_cast<std::int64_t>(elementSize(type));
  copyElements({}, {&value, ElementType::float64, {}}, {p, element, {}});
}

}  // namespace

double MultiArray::value(std::int64_t linearIndex) const {
  return readAt(impl_->data, impl_->type, storageOffset(linearIndex));
}

double MultiArray::value(std::span<const std::int64_t> indices) const {
  return readAt(impl_->data, impl_->type, storageOffset(indices));
}

void MultiArray::setValue(std::int64_t linearIndex, double value) const {
  writeAt(impl_->data, impl_->type, storageOffset(linearIndex), value);
}

void MultiArray::setValue(std::span<const std::int64_t> indices, double value) const {
  writeAt(impl_->data, impl_->type, storageOffset(indices), value);
}

}  // namespace platform::ml
