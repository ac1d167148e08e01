#include "platform/ml/Arrays/ElementCopy.h"

#include "platform/onnxrt/Core/DataType.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace platform::ml {

namespace {

struct Half {
  std::uint16_t bits;
};

template <ElementType> struct Storage;
template <> struct Storage<ElementType::float16> { using type = Half; };
template <> struct Storage<ElementType::float32> { using type = float; };
template <> struct Storage<ElementType::float64> { using type = double; };
template <> struct Storage<ElementType::int32> { using type = std::int32_t; };
template <> struct Storage<ElementType::int64> { using type = std::int64_t; };

template <class T>
double widen(T value) {
  if constexpr (std::is_same_v<T, Half>) return onnxrt::halfToFloat(value.bits);
  else return static_cast<double>(value);
}

template <class To, class From>
To convert(From value, bool& fits) {
  if constexpr (std::is_same_v<To, From>) {
    return value;
  } else if constexpr (std::is_same_v<To, Half>) {
    if constexpr (std::is_same_v<From, float>) return Half{onnxrt::floatToHalf(value)};
    else return Half{onnxrt::floatToHalf(static_cast<float>(widen(value)))};
  } else if constexpr (std::is_same_v<From, Half>) {
    return convert<To>(onnxrt::halfToFloat(value.bits), fits);
  } else if constexpr (std::is_floating_point_v<To>) {
    return static_cast<To>(value);
  } else if constexpr (std::is_floating_point_v<From>) {
    // Truncation toward zero, clamped; NaN reads as 0.
    if (std::isnan(value)) return To{0};
    const double v = std::trunc(static_cast<double>(value));
    constexpr double low = static_cast<double>(std::numeric_limits<To>::min());
    constexpr double high = static_cast<double>(std::numeric_limits<To>::max());
    if (v < low) return std::numeric_limits<To>::min();
    if (v >= high) return std::numeric_limits<To>::max();
    return static_cast<To>(v);
  } else {
    // Both are signed integers of at most 64 bits.
    const auto wide = static_cast<std::int64_t>(value);
    if (wide < static_cast<std::int64_t>(std::numeric_limits<To>::min())) {
      fits = false;
      return std::numeric_limits<To>::min();
    }
    if (wide > static_cast<std::int64_t>(std::numeric_limits<To>::max())) {
      fits = false;
      return std::numeric_limits<To>::max();
    }
    return static_cast<To>(value);
  }
}

template <class From, class To>
bool copyTyped(std::span<const std::int64_t> shape, const SourceLayout& from, const TargetLayout& to) {
  bool fits = true;
  const auto* source = static_cast<const From*>(from.data);
  auto* target = static_cast<To*>(to.data);
  const std::size_t rank = shape.size();
  if (rank == 0) {
    *target = convert<To>(*source, fits);
    return fits;
  }
  for (std::int64_t extent : shape) {
    if (extent == 0) return true;
  }
  const std::int64_t inner = shape[rank - 1];
  const std::int64_t sInner = from.strides[rank - 1];
  const std::int64_t tInner = to.strides[rank - 1];
  std::array<std::int64_t, maxArrayRank> index{};
  std::int64_t sOffset = 0;
  std::int64_t tOffset = 0;
  while (true) {
    const From* s = source + sOffset;
    To* t = target + tOffset;
    if constexpr (std::is_same_v<From, To>) {
      if (sInner == 1 && tInner == 1) {
        if (s != t) std::memmove(t, s, static_cast<std::size_t>(inner) * sizeof(From));
      } else {
        for (std::int64_t k = 0; k < inner; ++k) t[k * tInner] = s[k * sInner];
      }
    } else if constexpr (std::is_same_v<From, float> && std::is_same_v<To, Half>) {
      if (sInner == 1 && tInner == 1) {
        // Half is a wrapper of its bits.
        static_assert(sizeof(Half) == sizeof(std::uint16_t));
        onnxrt::floatsToHalves(s, reinterpret_cast<std::uint16_t*>(t), inner);
      } else {
        for (std::int64_t k = 0; k < inner; ++k) t[k * tInner] = convert<To>(s[k * sInner], fits);
      }
    } else if constexpr (std::is_same_v<From, Half> && std::is_same_v<To, float>) {
      if (sInner == 1 && tInner == 1) {
        onnxrt::halvesToFloats(reinterpret_cast<const std::uint16_t*>(s), t, inner);
      } else {
        for (std::int64_t k = 0; k < inner; ++k) t[k * tInner] = convert<To>(s[k * sInner], fits);
      }
    } else {
      for (std::int64_t k = 0; k < inner; ++k) t[k * tInner] = convert<To>(s[k * sInner], fits);
    }
    // Odometer over the outer dimensions, last one fastest.
    bool advanced = false;
    for (std::size_t d = rank - 1; d-- > 0;) {
      if (++index[d] < shape[d]) {
        sOffset += from.strides[d];
        tOffset += to.strides[d];
        advanced = true;
        break;
      }
      sOffset -= from.strides[d] * (shape[d] - 1);
      tOffset -= to.strides[d] * (shape[d] - 1);
      index[d] = 0;
    }
    if (!advanced) return fits;
  }
}

template <class From>
bool copyFrom(std::span<const std::int64_t> shape, const SourceLayout& from, const TargetLayout& to) {
  switch (to.type) {
    case ElementType::float16: return copyTyped<From, Half>(shape, from, to);
    case ElementType::float32: return copyTyped<From, float>(shape, from, to);
    case ElementType::float64: return copyTyped<From, double>(shape, from, to);
    case ElementType::int32: return copyTyped<From, std::int32_t>(shape, from, to);
    case ElementType::int64: return copyTyped<From, std::int64_t>(shape, from, to);
  }
  return true;
}

}  // namespace

std::size_t elementBytes(ElementType type) noexcept {
  switch (type) {
    case ElementType::float16: return 2;
    case ElementType::float32: return 4;
    case ElementType::float64: return 8;
    case ElementType::int32: return 4;
    case ElementType::int64: return 8;
  }
  return 4;
}

ElementType elementTypeOf(MultiArrayDataType type) noexcept {
  switch (type) {
    case MultiArrayDataType::float16: return ElementType::float16;
    case MultiArrayDataType::float32: return ElementType::float32;
    case MultiArrayDataType::float64: return ElementType::float64;
    case MultiArrayDataType::int32: return ElementType::int32;
  }
  return ElementType::float32;
}

void denseStrides(std::span<const std::int64_t> shape, std::span<std::int64_t> strides) noexcept {
  std::int64_t stride = 1;
  for (std::size_t d = shape.size(); d-- > 0;) {
    strides[d] = stride;
    // Saturates so that a shape too large to hold is refused later, not overflowed here.
    if (__builtin_mul_overflow(stride, shape[d], &stride)) stride = std::numeric_limits<std::int64_t>::max();
  }
}

bool copyElements(std::span<const std::int64_t> shape, const SourceLayout& from, const TargetLayout& to) {
  switch (from.type) {
    case ElementType::float16: return copyFrom<Half>(shape, from, to);
    case ElementType::float32: return copyFrom<float>(shape, from, to);
    case ElementType::float64: return copyFrom<double>(shape, from, to);
    case ElementType::int32: return copyFrom<std::int32_t>(shape, from, to);
    case ElementType::int64: return copyFrom<std::int64_t>(shape, from, to);
  }
  return true;
}

}  // namespace platform::ml
