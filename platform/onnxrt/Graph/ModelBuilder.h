// ONNX models built node by node, with initializers from tensors or plain
// floats: the generators' and converters' way to write a graph.
//
//   ModelBuilder b;
//   b.input("x", DataType::float32, {1, "N"});
//   b.initializer("two", Tensor::of<float>({1}, std::span<const float>(two)));
//   b.node("Mul", {"x", "two"}, {"y"});
//   b.output("y", DataType::float32, {1, "N"});
//   std::string onnx = b.bytes();
#pragma once

#include "platform/onnxrt/Core/Attributes.h"
#include "platform/onnxrt/Core/Tensor.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace platform::onnxrt {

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
  // A float32 initializer straight from values (no tensor in between).
  ModelBuilder& initializer(const std::string& name, const std::vector<std::int64_t>& shape,
                            std::span<const float> values);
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

}  // namespace platform::onnxrt
