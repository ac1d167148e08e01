// Conversions between the ONNX protobuf messages and the runtime's types.
// Internal; the only place besides the reader that sees protobuf types.
#pragma once

#include "platform/onnxrt/Core/Attributes.h"
#include "platform/onnxrt/Core/Fact.h"
#include "platform/onnxrt/Core/TensorCoding.h"

#include <onnx/onnx_pb.h>

#include <cstdint>
#include <memory>
#include <span>

namespace platform::onnxrt {

Tensor tensorFromProto(const onnx::TensorProto& proto, const TensorLimits& limits);
// The same, a float16 tensor held as float32 (as the graph keeps them),
// widened straight from the file's bytes.
Tensor widenedTensorFromProto(const onnx::TensorProto& proto, const TensorLimits& limits);
// The same for a floating tensor whose raw bytes `raw` (at `offset` in the
// file) the proto left out: checked now, its values widened or copied from
// `raw` on first access, `keepAlive` holding them until then.
Tensor deferredTensorFromProto(const onnx::TensorProto& proto, std::span<const std::byte> raw, std::uint64_t offset,
                               std::shared_ptr<const void> keepAlive, const TensorLimits& limits);
void tensorToProto(const Tensor& tensor, onnx::TensorProto& proto);
Attributes attributesFromProto(const onnx::NodeProto& node, const TensorLimits& limits);
void attributesToProto(const Attributes& attributes, onnx::NodeProto& node);
// The fact a value_info declares; symbolic dimensions enter the table.
Fact factFromProto(const onnx::TypeProto& type, SymbolTable& symbols, bool keepSymbols);

}  // namespace platform::onnxrt
