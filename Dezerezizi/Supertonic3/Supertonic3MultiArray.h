// The tensor builders and reader of the Supertonic-3 pipeline: float and
// 32-bit integer values into new dense multi-arrays of a shape, and any
// multi-array back to floats in index order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/ml/Arrays/MultiArray.h"

namespace dezerezizi::Supertonic3MultiArray {

// A float32 (int32) array of that shape holding the values in order. The
// shape's product must equal the value count (an empty shape holds one
// value), else Supertonic3Error::invalidTensorShape of stage "makeFloat32"
// ("makeInt32") expecting "<product> (shape [2, 2])" and given the count.
platform::ml::MultiArray makeFloat32(std::span<const float> values, const platform::ml::Shape& shape);
platform::ml::MultiArray makeInt32(std::span<const std::int32_t> values, const platform::ml::Shape& shape);

// Every element as a float, in index order: float16, float32, float64 and
// int32 converted from their data, anything else element by element.
std::vector<float> floatValues(const platform::ml::MultiArray& array);

}  // namespace dezerezizi::Supertonic3MultiArray
