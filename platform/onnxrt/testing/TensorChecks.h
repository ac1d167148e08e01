// Tensor helpers for tests: random contents, files of serialised tensors,
// and an element-wise comparison with a readable failure.
#pragma once

#include "platform/onnxrt/Core/Tensor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace platform::onnxrt::test {

// Uniform values in [-scale, scale], the same for the same seed.
Tensor randomTensor(const Shape& shape, std::uint32_t seed, float scale = 1.0f);

std::string readFile(const std::string& path);
// A file holding one serialised TensorProto.
Tensor readTensorFile(const std::string& path);

// Same type and shape, and |a - e| <= absolute + relative * |e| everywhere
// (NaN matches NaN; integers and booleans must be equal).
::testing::AssertionResult tensorsNear(const Tensor& actual, const Tensor& expected, double absolute = 1e-6,
                                       double relative = 1e-5);

}  // namespace platform::onnxrt::test
