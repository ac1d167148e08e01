#include "Dezerezizi/Supertonic3/Supertonic3MultiArray.h"

#include <cstring>
#include <string>

#include "Dezerezizi/Supertonic3/Supertonic3Error.h"
#include "platform/onnxrt/Core/DataType.h"

namespace dezerezizi::Supertonic3MultiArray {

namespace {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

template <class T>
MultiArray supertonicArray(std::span<const T> values, const platform::ml::Shape& shape, MultiArrayDataType type,
                           const char* stage) {
  std::int64_t product = 1;
  bool usable = true;
  for (const std::int64_t extent : shape) {
    usable = usable && extent >= 0 && !__builtin_mul_overflow(product, extent, &product);
  }
  if (!usable || static_cast<std::uint64_t>(product) != values.size()) {
    const std::string count = usable ? std::to_string(product) : std::string("no count");
    throw Supertonic3Error::invalidTensorShape(stage, count + " (shape " + platform::ml::shapeText(shape) + ")",
                                               std::to_string(values.size()));
  }
  MultiArray array(shape, type);
  if (!values.empty()) std::memcpy(array.dataPointer(), values.data(), values.size() * sizeof(T));
  return array;
}

}  // namespace

MultiArray makeFloat32(std::span<const float> values, const platform::ml::Shape& shape) {
  return supertonicArray(values, shape, MultiArrayDataType::float32, "makeFloat32");
}

MultiArray makeInt32(std::span<const std::int32_t> values, const platform::ml::Shape& shape) {
  return supertonicArray(values, shape, MultiArrayDataType::int32, "makeInt32");
}

std::vector<float> floatValues(const MultiArray& array) {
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

}  // namespace dezerezizi::Supertonic3MultiArray
