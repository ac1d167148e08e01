#include "Dezerezizi/Foundation/HalfToFloat.h"

#include <stdexcept>

#include "platform/onnxrt/Core/DataType.h"

namespace dezerezizi {

void halfToFloat(float* destination, const std::uint16_t* source, std::int64_t n) {
  if (n <= 0) return;
  if (!destination || !source) throw std::invalid_argument("halfToFloat needs both buffers");
  platform::onnxrt::halvesToFloats(source, destination, n);
}

}  // namespace dezerezizi
