// Tiny ONNX models for tests: from the ONNX text syntax (through libonnx's
// parser) or built node by node, with initializers from tensors.
//
//   auto bytes = test::modelFromText(R"(
//     <ir_version: 8, opset_import: ["" : 17]>
//     g (float[N, 4] x, float[4] b) => (float[N, 4] y) { y = Add(x, b) }
//   )", {{"b", bias}});
//   auto graph = Graph::read(bytes);
#pragma once

#include "platform/onnxrt/Core/Attributes.h"
#include "platform/onnxrt/Core/Tensor.h"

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

class ModelBuilder {
 public:
  // A dimension: a number or the name of a symbol.
  using DimEntry = std::variant<std::int64_t, std::string>;

  explicit ModelBuilder(int opset = 17);
  ~ModelBuilder();
  ModelBuilder(ModelBuilder&&) noexcept;
  ModelBuilder& operator=(ModelBuilder&&) noexcept;

  ModelBuilder& input(const std::string& name, DataType type, const std::vector<DimEntry>& shape);
  ModelBuilder& output(const std::string& name, DataType type, const std::vector<DimEntry>& shape);
  // An output whose dimensions the file leaves open.
  ModelBuilder& outputOfRank(const std::string& name, DataType type, int rank);
  ModelBuilder& initializer(const std::string& name, const Tensor& value);
  ModelBuilder& node(const std::string& op, const std::vector<std::string>& inputs,
                     const std::vector<std::string>& outputs, const Attributes& attributes = {});
  // A fresh value name, for chains of nodes.
  std::string fresh(const std::string& base);

  std::string bytes() const;

 private:
  struct Model;
  std::unique_ptr<Model> model_;
  int counter_ = 0;
};

}  // namespace platform::onnxrt::test
