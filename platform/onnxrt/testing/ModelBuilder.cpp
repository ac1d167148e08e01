#include "platform/onnxrt/testing/ModelBuilder.h"

#include "platform/onnxrt/Graph/OnnxProto.h"

#include <onnx/defs/parser.h>
#include <onnx/onnx_pb.h>

#include <set>
#include <stdexcept>

namespace platform::onnxrt::test {

std::string modelFromText(std::string_view text, const Initializers& initializers) {
  onnx::ModelProto model;
  const std::string source(text);
  const auto status = onnx::OnnxParser::Parse(model, source.c_str());
  if (!status.IsOK()) throw std::runtime_error("model text does not parse: " + status.ErrorMessage());
  for (const auto& [name, value] : initializers) {
    auto* init = model.mutable_graph()->add_initializer();
    tensorToProto(value, *init);
    init->set_name(name);
  }
  return model.SerializeAsString();
}

std::string withInputsAsConstants(std::string_view modelBytes, const std::vector<Tensor>& inputs) {
  onnx::ModelProto model;
  if (!model.ParseFromArray(modelBytes.data(), static_cast<int>(modelBytes.size()))) {
    throw std::runtime_error("the model does not parse");
  }
  auto* graph = model.mutable_graph();
  std::set<std::string> initialized;
  for (const auto& init : graph->initializer()) initialized.insert(init.name());
  std::size_t next = 0;
  // The inputs stay declared: an input with an initializer takes its value
  // (and models of IR version 3 must declare every initializer so).
  for (const auto& input : graph->input()) {
    if (initialized.count(input.name())) continue;
    if (next == inputs.size()) throw std::runtime_error("fewer values than the model has inputs");
    auto* init = graph->add_initializer();
    tensorToProto(inputs[next++], *init);
    init->set_name(input.name());
  }
  if (next != inputs.size()) throw std::runtime_error("more values than the model has inputs");
  return model.SerializeAsString();
}

std::string withValuesAsOutputs(std::string_view modelBytes, const std::vector<std::pair<std::string, int>>& values) {
  onnx::ModelProto model;
  if (!model.ParseFromArray(modelBytes.data(), static_cast<int>(modelBytes.size()))) {
    throw std::runtime_error("the model does not parse");
  }
  for (const auto& [name, rank] : values) {
    auto* info = model.mutable_graph()->add_output();
    info->set_name(name);
    auto* tensor = info->mutable_type()->mutable_tensor_type();
    tensor->set_elem_type(onnxCode(DataType::float32));
    auto* shape = tensor->mutable_shape();
    for (int i = 0; i < rank; ++i) shape->add_dim();
  }
  return model.SerializeAsString();
}

}  // namespace platform::onnxrt::test
