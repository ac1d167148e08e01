/*
 * Checks that a shape and a value count agree before building a multi-array, and reads arrays back
 * as floats. Both builders go through one template, differing in element type and in the stage
 * name their errors carry.
 */
#include "Dezerezizi/Supertonic3/Supertonic3MultiArray.h"

#include <string>

#include "Dezerezizi/Supertonic3/Supertonic3Error.h"
#include "Dezerezizi/TtsFrontEnd/TtsMultiArrays.h"

namespace dezerezizi::Supertonic3MultiArray {

namespace {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

template <class T>
MultiArray supertonicArray(std::span<const T> values, const platform::ml::Shape& shape, MultiArrayDataType type,
                           const char* stage) {
  // Starting from 1 gives an empty shape one value. Shape [2, 3] needs 6 values; [0, 5] needs
  // none.
  std::int64_t product = 1;
  bool usable = true;
  for (const std::int64_t extent : shape) {
    // Once an extent is negative or the product overflows, usable stays false and the short
    // circuit stops further multiplying. The product then means nothing, so the error says "no
    // count".
    usable = usable && extent >= 0 && !__builtin_mul_overflow(product, extent, &product);
  }
  if (!usable || static_cast<std::uint64_t>(product) != values.size()) {
    const std::string count = usable ? std::to_string(product) : std::string("no count");
    throw Supertonic3Error::invalidTensorShape(stage, count + " (shape " + platform::ml::shapeText(shape) + ")",
                                               std::to_string(values.size()));
  }
  return TtsMultiArrays::denseArray(values, shape, type);
}

}  // namespace

MultiArray makeFloat32(std::span<const float> values, const platform::ml::Shape& shape) {
  return supertonicArray(values, shape, MultiArrayDataType::float32, "makeFloat32");
}

MultiArray makeInt32(std::span<const std::int32_t> values, const platform::ml::Shape& shape) {
  return supertonicArray(values, shape, MultiArrayDataType::int32, "makeInt32");
}

std::vector<float> floatValues(const MultiArray& array) { return TtsMultiArrays::floatValues(array); }

}  // namespace dezerezizi::Supertonic3MultiArray
