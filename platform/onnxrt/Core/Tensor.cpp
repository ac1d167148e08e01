#include "platform/onnxrt/Core/Tensor.h"

#include "platform/onnxrt/Core/LargeMemory.h"
#include "platform/onnxrt/Core/OnnxError.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>
#include <stdexcept>

namespace platform::onnxrt {

std::vector<std::int64_t> contiguousStrides(std::span<const std::int64_t> shape) {
  std::vector<std::int64_t> strides(shape.size(), 1);
  for (std::size_t i = shape.size(); i-- > 1;) strides[i - 1] = strides[i] * shape[i];
  return strides;
}

std::int64_t elementCount(std::span<const std::int64_t> shape) {
  std::int64_t count = 1;
  for (std::int64_t d : shape) {
    if (d < 0) throw OnnxError(OnnxError::Kind::limitExceeded, "negative dimension in shape " + toString(shape));
    if (__builtin_mul_overflow(count, d, &count) || count > (std::int64_t{1} << 48)) {
      throw OnnxError(OnnxError::Kind::limitExceeded, "shape " + toString(shape) + " has too many elements");
    }
  }
  return count;
}

std::string toString(std::span<const std::int64_t> shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) text += ",";
    text += std::to_string(shape[i]);
  }
  return text + "]";
}

namespace {

std::shared_ptr<void> allocate(std::size_t bytes) {
  LargeBlock block = allocateLarge(bytes, Tensor::alignment);
  if (!block) throw std::bad_alloc();
  if (!isZeroed(block)) std::memset(block.get(), 0, std::max<std::size_t>(bytes, 1));
  const LargeFree free = block.get_deleter();
  return std::shared_ptr<void>(block.release(), free);
}

}  // namespace

Tensor::Tensor() : shape_{0} {}

Tensor::Tensor(DataType type, Shape shape) : type_(type), shape_(std::move(shape)) {
  count_ = onnxrt::elementCount(shape_);
  owner_ = allocate(byteSize());
  data_ = owner_.get();
}

Tensor Tensor::view(DataType type, Shape shape, void* data) {
  Tensor t;
  t.type_ = type;
  t.shape_ = std::move(shape);
  t.count_ = onnxrt::elementCount(t.shape_);
  t.data_ = data;
  return t;
}

Tensor Tensor::shared(DataType type, Shape shape, std::shared_ptr<void> owner, void* data) {
  Tensor t = view(type, std::move(shape), data);
  t.owner_ = std::move(owner);
  return t;
}

struct Tensor::Deferred {
  std::shared_ptr<Source> source;
  std::size_t bytes = 0;
  std::once_flag once;
  std::atomic<bool> made{false};
  LargeBlock block;
  std::optional<Source::Origin> origin;

  void* data() {
    std::call_once(once, [&] {
      LargeBlock filled = allocateLarge(std::max<std::size_t>(bytes, 1), Tensor::alignment);
      if (!filled) throw std::bad_alloc();
      source->fill(filled.get());
      block = std::move(filled);
      // What it read (a mapped file) can go now.
      source.reset();
      made.store(true, std::memory_order_release);
    });
    return block.get();
  }
};

Tensor Tensor::deferred(DataType type, Shape shape, std::shared_ptr<Source> source) {
  Tensor t = view(type, std::move(shape), static_cast<void*>(nullptr));
  auto d = std::make_shared<Deferred>();
  d->bytes = t.byteSize();
  d->origin = source->origin();
  d->source = std::move(source);
  t.deferred_ = d;
  t.owner_ = d;
  return t;
}

void* Tensor::materialise() const { return deferred_->data(); }

std::optional<Tensor::Source::Origin> Tensor::origin() const {
  if (!deferred_) return std::nullopt;
  return deferred_->origin;
}

bool Tensor::isMaterialised() const noexcept {
  return !deferred_ || deferred_->made.load(std::memory_order_acquire);
}

Tensor Tensor::clone() const {
  Tensor copy(type_, shape_);
  if (byteSize()) std::memcpy(copy.data_, rawData(), byteSize());
  return copy;
}

Tensor Tensor::reshaped(Shape shape) const {
  Tensor t = *this;
  const std::int64_t count = onnxrt::elementCount(shape);
  if (count != count_) {
    throw OnnxError(OnnxError::Kind::invalidInput,
                    "cannot reshape " + toString(shape_) + " to " + toString(shape));
  }
  t.shape_ = std::move(shape);
  return t;
}

Tensor Tensor::toType(DataType type) const {
  if (type == type_) return clone();
  Tensor out(type, shape_);
  if (type_ == DataType::float16 && type == DataType::float32) {
    halvesToFloats(static_cast<const std::uint16_t*>(rawData()), out.data<float>(), count_);
    return out;
  }
  if (type_ == DataType::float32 && type == DataType::float16) {
    const auto* in = static_cast<const float*>(rawData());
    auto* o = out.data<std::uint16_t>();
    for (std::int64_t i = 0; i < count_; ++i) o[i] = floatToHalf(in[i]);
    return out;
  }
  throw OnnxError(OnnxError::Kind::invalidInput,
                  std::string("no conversion from ") + std::string(name(type_)) + " to " + std::string(name(type)));
}

std::vector<std::int64_t> Tensor::toInt64s() const {
  std::vector<std::int64_t> out(static_cast<std::size_t>(count_));
  switch (type_) {
    case DataType::int64:
      if (count_) std::memcpy(out.data(), rawData(), byteSize());
      break;
    case DataType::int32: {
      const auto* in = static_cast<const std::int32_t*>(rawData());
      for (std::int64_t i = 0; i < count_; ++i) out[i] = in[i];
      break;
    }
    case DataType::boolean: {
      const auto* in = static_cast<const std::uint8_t*>(rawData());
      for (std::int64_t i = 0; i < count_; ++i) out[i] = in[i] != 0;
      break;
    }
    default:
      throw OnnxError(OnnxError::Kind::invalidInput,
                      std::string("expected integers, found ") + std::string(name(type_)));
  }
  return out;
}

bool Tensor::sameContents(const Tensor& other) const {
  return type_ == other.type_ && shape_ == other.shape_ &&
         (byteSize() == 0 || std::memcmp(rawData(), other.rawData(), byteSize()) == 0);
}

void Tensor::checkType(DataType type) const {
  if (type != type_) {
    throw OnnxError(OnnxError::Kind::invalidInput, std::string("tensor holds ") + std::string(name(type_)) +
                                                       ", accessed as " + std::string(name(type)));
  }
}

void Tensor::checkCount(std::size_t count) const {
  if (static_cast<std::int64_t>(count) != count_) {
    throw OnnxError(OnnxError::Kind::invalidInput, "shape " + toString(shape_) + " needs " +
                                                       std::to_string(count_) + " values, got " +
                                                       std::to_string(count));
  }
}

}  // namespace platform::onnxrt
