// ONNX TensorProto bytes to tensors and back (model initializers, test
// data). Sizes in the bytes are checked before anything is allocated.
#pragma once

#include "platform/onnxrt/Core/Tensor.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace platform::onnxrt {

struct TensorLimits {
  std::size_t maxTensorBytes = std::size_t{4} << 30;
};

// A serialised TensorProto. Float16 data stays float16.
Tensor decodeTensorProto(std::span<const std::byte> bytes, const TensorLimits& limits = {});
Tensor decodeTensorProto(std::string_view bytes, const TensorLimits& limits = {});
std::string encodeTensorProto(const Tensor& tensor, std::string_view name = {});

}  // namespace platform::onnxrt
