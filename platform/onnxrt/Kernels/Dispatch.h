// Calls a generic function with the C++ element type of a storage type.
#pragma once

#include "platform/onnxrt/Core/DataType.h"
#include "platform/onnxrt/Core/OnnxError.h"

#include <cstdint>
#include <string>
#include <utility>

namespace platform::onnxrt {

template <class F>
decltype(auto) withStorageType(DataType type, F&& f) {
  switch (storageType(type)) {
    case DataType::float32: return f(float{});
    case DataType::int32: return f(std::int32_t{});
    case DataType::int64: return f(std::int64_t{});
    case DataType::boolean: return f(std::uint8_t{});
    default: break;
  }
  throw OnnxError(OnnxError::Kind::unsupportedOperator, "element type " + std::string(name(type)));
}

// Numeric (not boolean) storage types only.
template <class F>
decltype(auto) withNumericType(DataType type, F&& f) {
  switch (storageType(type)) {
    case DataType::float32: return f(float{});
    case DataType::int32: return f(std::int32_t{});
    case DataType::int64: return f(std::int64_t{});
    default: break;
  }
  throw OnnxError(OnnxError::Kind::unsupportedOperator, "element type " + std::string(name(type)));
}

// Numeric types and the 8-bit integers, for the operators whose type lists
// hold them (arithmetic, comparisons, Clip, Mod, MaxPool). Booleans share
// the uint8 storage and are no member: callers check the element type.
template <class F>
decltype(auto) withArithmeticType(DataType type, F&& f) {
  switch (type) {
    case DataType::int8: return f(std::int8_t{});
    case DataType::uint8: return f(std::uint8_t{});
    default: break;
  }
  return withNumericType(type, std::forward<F>(f));
}

// Every element type Cast converts between; booleans come as uint8_t and
// the caller tells them apart.
template <class F>
decltype(auto) withCastType(DataType type, F&& f) {
  switch (type) {
    case DataType::int8: return f(std::int8_t{});
    case DataType::uint8: return f(std::uint8_t{});
    default: break;
  }
  return withStorageType(type, std::forward<F>(f));
}

// Copies elements of a given byte size, keeping the code generic over types.
inline void copyElements(void* dst, const void* src, std::int64_t count, std::size_t size);

}  // namespace platform::onnxrt

#include <cstring>

inline void platform::onnxrt::copyElements(void* dst, const void* src, std::int64_t count, std::size_t size) {
  if (count > 0) std::memmove(dst, src, static_cast<std::size_t>(count) * size);
}
