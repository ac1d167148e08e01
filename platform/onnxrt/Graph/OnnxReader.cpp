#include "platform/onnxrt/Graph/OnnxReader.h"

#include "platform/onnxrt/Graph/Analysis.h"
#include "platform/onnxrt/Graph/OnnxProto.h"
#include "platform/onnxrt/Ops/OpFactory.h"

#include <onnx/checker.h>
#include <onnx/shape_inference/implementation.h>

#include <climits>
#include <unordered_set>

namespace platform::onnxrt {
namespace {

[[noreturn]] void malformed(const std::string& detail) {
  throw OnnxError(OnnxError::Kind::malformedModel, detail);
}

std::string nodeLabel(const onnx::NodeProto& node, int index) {
  if (!node.name().empty()) return node.name();
  for (const auto& out : node.output()) {
    if (!out.empty()) return out;
  }
  return node.op_type() + "#" + std::to_string(index);
}

int defaultOpset(const onnx::ModelProto& model) {
  for (const auto& o : model.opset_import()) {
    if (o.domain().empty() || o.domain() == "ai.onnx") {
      if (o.version() < 1 || o.version() > 1000) malformed("the model names operator set " + std::to_string(o.version()));
      return static_cast<int>(o.version());
    }
  }
  malformed("the model imports no version of the standard operator set");
}

void readConstantNode(GraphData& g, const onnx::NodeProto& node, const std::string& label,
                      const ReadOptions& options) {
  if (node.output_size() != 1 || node.output(0).empty()) malformed("Constant node " + label + " needs one output");
  const Attributes a = attributesFromProto(node, options.limits);
  Tensor value;
  if (auto t = a.findTensor("value")) {
    value = *t;
  } else if (auto f = a.findFloat("value_float")) {
    value = Tensor::scalar(*f);
  } else if (auto fs = a.findFloats("value_floats")) {
    value = Tensor::of<float>({static_cast<std::int64_t>(fs->size())}, std::span<const float>(*fs));
  } else if (auto i = a.findInt("value_int")) {
    value = Tensor::scalar(*i);
  } else if (auto is = a.findInts("value_ints")) {
    value = Tensor::of<std::int64_t>({static_cast<std::int64_t>(is->size())}, std::span<const std::int64_t>(*is));
  } else {
    throw OnnxError(OnnxError::Kind::unsupportedOperator, "only numeric constant values are supported", label,
                    "Constant");
  }
  const DataType logical = value.type();
  if (value.type() == DataType::float16) value = value.toType(DataType::float32);
  if (g.find(node.output(0)) >= 0) malformed("value \"" + node.output(0) + "\" is defined twice");
  g.addConstant(node.output(0), std::move(value), logical);
}

// ONNX's own shape inference, for what it can tell about intermediate
// values. It trusts its input: on some inconsistent graphs (a convolution
// of a tensor of too few axes) it reads past its arrays. So it only sees a
// graph our own analysis found consistent throughout.
void addInferredFacts(onnx::ModelProto& model, GraphData& g, const ReadOptions& options) {
  GraphData probe = g;
  if (!analyseGraph(probe, AnalysisMode::carryOn, true).empty()) return;
  if (options.ignoreOutputFacts) {
    for (auto& out : *model.mutable_graph()->mutable_output()) {
      if (out.type().has_tensor_type()) out.mutable_type()->mutable_tensor_type()->clear_shape();
    }
  }
  try {
    onnx::ShapeInferenceOptions inference(false, 0, false);
    onnx::shape_inference::InferShapes(model, onnx::OpSchemaRegistry::Instance(), inference);
  } catch (const std::bad_alloc&) {
    throw;  // short of memory, not a malformed model
  } catch (const std::exception& e) {
    malformed(std::string("ONNX shape inference fails: ") + e.what());
  }
  std::vector<char> isOutput(g.values.size(), 0);
  for (int v : g.outputs) isOutput[static_cast<std::size_t>(v)] = 1;
  for (const auto& info : model.graph().value_info()) {
    const int v = g.find(info.name());
    if (v < 0 || g.values[static_cast<std::size_t>(v)].producer < 0 || isOutput[static_cast<std::size_t>(v)]) continue;
    // Only the integers of inferred shapes; its made-up symbols say nothing.
    g.values[static_cast<std::size_t>(v)].declared = factFromProto(info.type(), g.symbols, false);
  }
}

}  // namespace

GraphData readOnnxModel(std::span<const std::byte> bytes, const ReadOptions& options) {
  if (bytes.empty()) malformed("the model is empty");
  if (bytes.size() > options.maxModelBytes || bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    throw OnnxError(OnnxError::Kind::limitExceeded, "the model has " + std::to_string(bytes.size()) + " bytes");
  }
  onnx::ModelProto model;
  if (!model.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) malformed("the bytes are not an ONNX model");
  if (!model.has_graph()) malformed("the model holds no graph");

  try {
    onnx::checker::check_model(model);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    malformed(std::string("the ONNX checker rejects it: ") + e.what());
  }
  const onnx::GraphProto& graph = model.graph();
  GraphData g;
  g.opset = defaultOpset(model);
  if (graph.sparse_initializer_size() > 0) {
    throw OnnxError(OnnxError::Kind::unsupportedModel, "the graph has sparse initializers");
  }

  std::unordered_set<std::string> initializerNames;
  for (const auto& init : graph.initializer()) {
    if (init.name().empty()) malformed("an initializer has no name");
    if (!initializerNames.insert(init.name()).second) malformed("initializer \"" + init.name() + "\" appears twice");
    Tensor value = tensorFromProto(init, options.limits);
    const DataType logical = value.type();
    if (value.type() == DataType::float16) value = value.toType(DataType::float32);
    g.addConstant(init.name(), std::move(value), logical);
  }

  for (const auto& input : graph.input()) {
    // An input that also has an initializer takes that value.
    if (initializerNames.count(input.name())) continue;
    if (input.name().empty()) malformed("an input has no name");
    if (g.find(input.name()) >= 0) malformed("input \"" + input.name() + "\" appears twice");
    if (!input.type().has_tensor_type()) {
      throw OnnxError(OnnxError::Kind::unsupportedModel, "input \"" + input.name() + "\" is not a tensor");
    }
    const int code = input.type().tensor_type().elem_type();
    if (!dataTypeFromOnnx(code)) {
      throw OnnxError(OnnxError::Kind::unsupportedModel,
                      "input \"" + input.name() + "\" has element type " + std::string(onnxTypeName(code)));
    }
    Fact fact = factFromProto(input.type(), g.symbols, true);
    const int v = g.addValue(input.name(), fact);
    g.values[v].declared = fact;
    g.inputs.push_back(v);
  }

  for (int index = 0; index < graph.node_size(); ++index) {
    const onnx::NodeProto& node = graph.node(index);
    const std::string label = nodeLabel(node, index);
    if (!node.domain().empty() && node.domain() != "ai.onnx") {
      throw OnnxError(OnnxError::Kind::unsupportedOperator, "operators of domain " + node.domain() + " are not supported",
                      label, node.op_type());
    }
    if (node.op_type() == "Constant") {
      readConstantNode(g, node, label, options);
      continue;
    }
    NodeData n;
    n.name = label;
    std::vector<bool> present;
    for (const auto& in : node.input()) {
      if (in.empty()) {
        n.inputs.push_back(-1);
        present.push_back(false);
        continue;
      }
      const int v = g.find(in);
      if (v < 0) malformed("node " + label + " reads \"" + in + "\", which nothing defines before it");
      n.inputs.push_back(v);
      present.push_back(true);
    }
    OpPtr op;
    try {
      const Attributes attributes = attributesFromProto(node, options.limits);
      OpRequest request{node.op_type(), attributes, g.opset, node.input_size(), node.output_size(), present};
      op = makeOp(request);
    } catch (const OnnxError& e) {
      throw e.atNode(label, node.op_type());
    }
    n.op = std::move(op);
    for (const auto& out : node.output()) {
      std::string name = out;
      if (name.empty()) {
        name = g.uniqueName(label + ".unused");
      } else if (g.find(name) >= 0) {
        malformed("value \"" + name + "\" is defined twice");
      }
      n.outputs.push_back(g.addValue(name));
    }
    g.nodes.push_back(std::move(n));
  }

  for (const auto& out : graph.output()) {
    const int v = g.find(out.name());
    if (v < 0) malformed("output \"" + out.name() + "\" is not defined");
    if (!options.ignoreOutputFacts && out.type().has_tensor_type()) {
      Fact declared = factFromProto(out.type(), g.symbols, true);
      if (auto merged = unify(g.values[v].declared, declared)) g.values[v].declared = *merged;
    }
    g.outputs.push_back(v);
  }
  g.linkProducers();
  addInferredFacts(model, g, options);
  return g;
}

}  // namespace platform::onnxrt
