// Dense multi-arrays from float and 32-bit integer values and any
// multi-array back to floats, as the synthesis engines' stages pass them.
// Each engine checks a shape against the value count its own way first.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "platform/ml/Arrays/MultiArray.h"
#include "platform/onnxrt/Core/DataType.h"

namespace dezerezizi::TtsMultiArrays {

// A new array of that shape and type holding the values in order; the
// caller has checked that the shape holds exactly that many.
template <class T>
platform::ml::MultiArray denseArray(std::span<const T> values, const platform::ml::Shape& shape,
                                    platform::ml::MultiArrayDataType type) {
  platform::ml::MultiArray array(shape, type);
  if (!values.empty()) std::memcpy(array.dataPointer(), values.data(), values.size() * sizeof(T));
  return array;
}

// Every element as a float, in index order: float16 widened, float32
// copied, float64 narrowed and int32 converted from their data, anything
// else and every strided view element by element.
inline std::vector<float> floatValues(const platform::ml::MultiArray& array) {
  using platform::ml::MultiArrayDataType;
  const std::int64_t count = array.count();
  std::vector<float> out(static_cast<std::size_t>(count));
  if (count == 0) return out;
  // A strided view's storage order is not its index order.
  if (!array.isContiguous()) {
    for (std::int64_t i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    return out;
  }
  switch (array.dataType()) {
    case MultiArrayDataType::float16:
      platform::onnxrt::halvesToFloats(array.data<std::uint16_t>(), out.data(), count);
      break;
    case MultiArrayDataType::float32:
      std::memcpy(out.data(), array.data<float>(), static_cast<std::size_t>(count) * sizeof(float));
      break;
    case MultiArrayDataType::float64: {
      const double* in = array.data<double>();
      for (std::int64_t i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(in[i]);
      break;
    }
    case MultiArrayDataType::int32: {
      const std::int32_t* in = array.data<std::int32_t>();
      for (std::int64_t i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(in[i]);
      break;
    }
    default:
      for (std::int64_t i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
  }
  return out;
}

}  // namespace dezerezizi::TtsMultiArrays
