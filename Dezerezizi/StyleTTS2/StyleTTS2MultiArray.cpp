#include "Dezerezizi/StyleTTS2/StyleTTS2MultiArray.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/onnxrt/Core/DataType.h"

namespace dezerezizi::StyleTTS2MultiArray {

namespace {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

template <class T>
MultiArray makeMultiArray(std::span<const T> values, const platform::ml::Shape& shape, MultiArrayDataType type,
                const char* operation) {
  // A negative extent is the array's own error; only the count is ours.
  if (std::none_of(shape.begin(), shape.end(), [](std::int64_t extent) { return extent < 0; })) {
    std::uint64_t product = 1;
    bool overflow = false;
    for (const std::int64_t extent : shape) {
      overflow = overflow || __builtin_mul_overflow(product, static_cast<std::uint64_t>(extent), &product);
    }
    if (overflow || product != values.size()) {
      throw std::invalid_argument(std::string("StyleTTS2 ") + operation + ": " + std::to_string(values.size()) +
                                  " values for the shape " + platform::ml::shapeText(shape));
    }
  }
  MultiArray array(shape, type);
  if (!values.empty()) std::memcpy(array.dataPointer(), values.data(), values.size() * sizeof(T));
  return array;
}

}  // namespace

MultiArray makeFloat32(std::span<const float> values, const platform::ml::Shape& shape) {
  return makeMultiArray(values, shape, MultiArrayDataType::float32, "makeFloat32");
}

MultiArray makeInt32(std::span<const std::int32_t> values, const platform::ml::Shape& shape) {
  return makeMultiArray(values, shape, MultiArrayDataType::int32, "makeInt32");
}

std::vector<float> toFloats(const MultiArray& array) {
  const std::int64_t count = array.count();
  std::vector<float> out(static_cast<std::size_t>(count));
  if (count == 0) return out;
  // A strided view's first `count` storage elements are not its elements.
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

std::vector<std::int64_t> shape(const MultiArray& array) { return array.shape(); }

}  // namespace dezerezizi::StyleTTS2MultiArray
