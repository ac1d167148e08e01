// Widening a buffer of float16 values to float32, exactly, through the
// runtime's one conversion.
#pragma once

#include <cstdint>

namespace dezerezizi {

// Both buffers hold n values; throws std::invalid_argument for a missing
// buffer when n > 0.
void halfToFloat(float* destination, const std::uint16_t* source, std::int64_t n);

}  // namespace dezerezizi
