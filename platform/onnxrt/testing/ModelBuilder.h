// Tiny ONNX models for tests: from the ONNX text syntax (through libonnx's
// parser) or built node by node (onnxrt::ModelBuilder), with initializers
// from tensors.
//
//   auto bytes = test::modelFromText(R"(
//     <ir_version: 8, opset_import: ["" : 17]>
//     g (float[N, 4] x, float[4] b) => (float[N, 4] y) { y = Add(x, b) }
//   )", {{"b", bias}});
//   auto graph = Graph::read(bytes);
#pragma once

#include "platform/onnxrt/Core/Attributes.h"
#include "platform/onnxrt/Core/Tensor.h"
#include "platform/onnxrt/Graph/ModelBuilder.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform::onnxrt::test {

using Initializers = std::vector<std::pair<std::string, Tensor>>;

// Parses a model in the ONNX text syntax and adds the initializers (which
// become constants of the graph). Throws std::runtime_error on a syntax
// error.
std::string modelFromText(std::string_view text, const Initializers& initializers = {});

// The same model with `inputs` (one per graph input without an
// initializer, in order) as its initializers: every value is then a
// constant, and constant folding sees the whole graph.
std::string withInputsAsConstants(std::string_view modelBytes, const std::vector<Tensor>& inputs);

// The same model with the named values (float, of the given rank) among its
// outputs, after the outputs it has: a check can read a value inside it.
std::string withValuesAsOutputs(std::string_view modelBytes, const std::vector<std::pair<std::string, int>>& values);

using ModelBuilder = onnxrt::ModelBuilder;


}  // namespace platform::onnxrt::test
