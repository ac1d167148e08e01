/*
 * Checks that a shape and a value count agree before handing both to the shared dense-array
 * builder, and forwards the reverse conversions. The two typed makers differ only in the element
 * type and the name they put in the error text.
 */
#include "Dezerezizi/StyleTTS2/StyleTTS2MultiArray.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "Dezerezizi/TtsFrontEnd/TtsMultiArrays.h"

namespace dezerezizi::StyleTTS2MultiArray {

namespace {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

template <class T>
MultiArray makeMultiArray(std::span<const T> values, const platform::ml::Shape& shape, MultiArrayDataType type,
                const char* operation) {
  // A negative extent is the array's own error; only the count is ours.
  if (std::none_of(shape.begin(), shape.end(), [](std::int64_t extent) { return extent < 0; })) {
    // Starts at 1, so an empty shape asks for one value; {2, 3} asks for 6, and an extent of 0
    // asks for none.
    std::uint64_t product = 1;
    bool overflow = false;
    for (const std::int64_t extent : shape) {
      // The short circuit keeps the flag set once a product has wrapped, so a wrapped value can't
      // pass for a matching count.
      overflow = overflow || __builtin_mul_overflow(product, static_cast<std::uint64_t>(extent), &product);
    }
    if (overflow || product != values.size()) {
      throw std::invalid_argument(std::string("StyleTTS2 ") + operation + ": " + std::to_string(values.size()) +
                                  " values for the shape " + platform::ml::shapeText(shape));
    }
  }
  return TtsMultiArrays::denseArray(values, shape, type);
}

}  // namespace

MultiArray makeFloat32(std::span<const float> values, const platform::ml::Shape& shape) {
  return makeMultiArray(values, shape, MultiArrayDataType::float32, "makeFloat32");
}

MultiArray makeInt32(std::span<const std::int32_t> values, const platform::ml::Shape& shape) {
  return makeMultiArray(values, shape, MultiArrayDataType::int32, "makeInt32");
}

std::vector<float> toFloats(const MultiArray& array) { return TtsMultiArrays::floatValues(array); }

std::vector<std::int64_t> shape(const MultiArray& array) { return array.shape(); }

}  // namespace dezerezizi::StyleTTS2MultiArray
