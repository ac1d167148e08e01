// Float and 32-bit integer arrays to and from the model interface's
// multi-arrays for the StyleTTS2 stages: one contiguous copy each way.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/ml/Arrays/MultiArray.h"

namespace dezerezizi::StyleTTS2MultiArray {

// A new dense array of that shape holding the values in order. The product
// of the shape must equal the number of values (one value for an empty
// shape), else std::invalid_argument; the array's own ModelError passes on.
platform::ml::MultiArray makeFloat32(std::span<const float> values, const platform::ml::Shape& shape);
platform::ml::MultiArray makeInt32(std::span<const std::int32_t> values, const platform::ml::Shape& shape);

// Every element in index order as a float: float16 widened, float64
// narrowed, int32 converted. Arrays with other strides than the dense ones
// are read element by element.
std::vector<float> toFloats(const platform::ml::MultiArray& array);

std::vector<std::int64_t> shape(const platform::ml::MultiArray& array);

}  // namespace dezerezizi::StyleTTS2MultiArray
