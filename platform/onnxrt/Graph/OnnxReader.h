// Reads an ONNX model (bytes) into the runtime's graph: parsing, the ONNX
// checker and ONNX shape inference, then our own checks of every size.
#pragma once

#include "platform/onnxrt/Graph/GraphData.h"
#include "platform/onnxrt/Graph/ReadOptions.h"

#include <cstddef>
#include <span>

namespace platform::onnxrt {

GraphData readOnnxModel(std::span<const std::byte> bytes, const ReadOptions& options);

}  // namespace platform::onnxrt
