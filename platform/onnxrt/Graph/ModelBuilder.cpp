#include "platform/onnxrt/Graph/ModelBuilder.h"

#include "platform/onnxrt/Graph/OnnxProto.h"

#include <onnx/onnx_pb.h>

namespace platform::onnxrt {

struct ModelBuilder::Model {
  onnx::ModelProto proto;
};

namespace {

void setType(onnx::ValueInfoProto& info, DataType type, const std::vector<ModelBuilder::DimEntry>& shape) {
  auto* tensor = info.mutable_type()->mutable_tensor_type();
  tensor->set_elem_type(onnxCode(type));
  auto* s = tensor->mutable_shape();
  for (const auto& d : shape) {
    auto* dim = s->add_dim();
    if (const auto* v = std::get_if<std::int64_t>(&d)) {
      dim->set_dim_value(*v);
    } else {
      dim->set_dim_param(std::get<std::string>(d));
    }
  }
}

}  // namespace

ModelBuilder::ModelBuilder(int opset) : model_(std::make_unique<Model>()) {
  model_->proto.set_ir_version(8);
  auto* o = model_->proto.add_opset_import();
  o->set_domain("");
  o->set_version(opset);
  model_->proto.mutable_graph()->set_name("test");
}

ModelBuilder::~ModelBuilder() = default;
ModelBuilder::ModelBuilder(ModelBuilder&&) noexcept = default;
ModelBuilder& ModelBuilder::operator=(ModelBuilder&&) noexcept = default;

ModelBuilder& ModelBuilder::input(const std::string& name, DataType type, const std::vector<DimEntry>& shape) {
  auto* info = model_->proto.mutable_graph()->add_input();
  info->set_name(name);
  setType(*info, type, shape);
  return *this;
}

ModelBuilder& ModelBuilder::output(const std::string& name, DataType type, const std::vector<DimEntry>& shape) {
  auto* info = model_->proto.mutable_graph()->add_output();
  info->set_name(name);
  setType(*info, type, shape);
  return *this;
}

ModelBuilder& ModelBuilder::outputOfRank(const std::string& name, DataType type, int rank) {
  auto* info = model_->proto.mutable_graph()->add_output();
  info->set_name(name);
  auto* tensor = info->mutable_type()->mutable_tensor_type();
  tensor->set_elem_type(onnxCode(type));
  auto* shape = tensor->mutable_shape();
  for (int i = 0; i < rank; ++i) shape->add_dim();
  return *this;
}

ModelBuilder& ModelBuilder::initializer(const std::string& name, const Tensor& value) {
  auto* init = model_->proto.mutable_graph()->add_initializer();
  tensorToProto(value, *init);
  init->set_name(name);
  return *this;
}

ModelBuilder& ModelBuilder::initializer(const std::string& name, const std::vector<std::int64_t>& shape,
                                        std::span<const float> values) {
  auto* init = model_->proto.mutable_graph()->add_initializer();
  init->set_data_type(onnxCode(DataType::float32));
  for (std::int64_t d : shape) init->add_dims(d);
  init->set_raw_data(reinterpret_cast<const char*>(values.data()), values.size_bytes());
  init->set_name(name);
  return *this;
}

ModelBuilder& ModelBuilder::node(const std::string& op, const std::vector<std::string>& inputs,
                                 const std::vector<std::string>& outputs, const Attributes& attributes) {
  auto* n = model_->proto.mutable_graph()->add_node();
  n->set_op_type(op);
  n->set_name(outputs.empty() ? op : outputs.front());
  for (const auto& in : inputs) n->add_input(in);
  for (const auto& out : outputs) n->add_output(out);
  attributesToProto(attributes, *n);
  return *this;
}

std::string ModelBuilder::fresh(const std::string& base) { return base + "_" + std::to_string(counter_++); }

std::string ModelBuilder::bytes() const { return model_->proto.SerializeAsString(); }

}  // namespace platform::onnxrt
