#include "platform/onnxrt/Graph/OnnxReader.h"

#include "platform/onnxrt/Core/Log.h"
#include "platform/onnxrt/Graph/Analysis.h"
#include "platform/onnxrt/Graph/OnnxProto.h"
#include "platform/onnxrt/Ops/OpFactory.h"

#include <onnx/checker.h>
#include <onnx/shape_inference/implementation.h>

#include "platform/onnxrt/Graph/Subgraph.h"
#include "platform/onnxrt/Graph/WeightSplit.h"

#include <algorithm>
#include <climits>
#include <optional>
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
    // Its facts are advice, and our analysis found the graph consistent:
    // where the library's inference disagrees (its STFT takes the frame
    // length for the bins of a one-sided transform once that length is a
    // constant), the graph is read on our analysis alone.
    log(LogLevel::info, std::string("ONNX shape inference fails, the graph is read without its facts: ") + e.what());
    return;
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

// IR and operator-set versions the ONNX library of the system knows; newer
// models are checked by our own structural checks and analysis alone.
constexpr std::int64_t checkerIrVersion = 8;
constexpr int checkerOpset = 17;
constexpr std::int64_t minIrVersion = 3;
constexpr std::int64_t maxIrVersion = 10;
constexpr int maxOpset = 21;

// Names visible to the nodes of one graph: its own values, then those of
// the graphs around it. A subgraph reading an outer value gets an input of
// its own for it, recorded in `captures`.
struct Scope {
  GraphData& g;
  Scope* outer = nullptr;
  std::vector<std::string> captures;
};

int resolve(Scope& scope, const std::string& name) {
  const int v = scope.g.find(name);
  if (v >= 0 || !scope.outer) return v;
  if (resolve(*scope.outer, name) < 0) return -1;
  const int captured = scope.g.addValue(name);
  scope.g.inputs.push_back(captured);
  scope.captures.push_back(name);
  return captured;
}

// The main graph's weights the proto left out (WeightSplit), in the bytes
// the caller keeps alive.
struct LeftOut {
  std::span<const std::byte> bytes;
  const WeightSplit* split = nullptr;
};

void readGraph(const onnx::GraphProto& graph, Scope& scope, const ReadOptions& options, int depth, bool top,
               onnx::GraphProto* releasable = nullptr, const LeftOut* leftOut = nullptr);
constexpr std::size_t releasedFrom = std::size_t{64} << 10;

std::shared_ptr<Subgraph> readSubgraph(const onnx::GraphProto& proto, Scope& outer, const ReadOptions& options, int depth) {
  if (depth > maxSubgraphDepth) {
    throw OnnxError(OnnxError::Kind::limitExceeded,
                    "subgraphs are nested more than " + std::to_string(maxSubgraphDepth) + " deep");
  }
  auto sub = std::make_shared<Subgraph>();
  sub->graph.opset = outer.g.opset;
  // Facts handed in from outside use the outer graph's symbols.
  sub->graph.symbols = outer.g.symbols;
  Scope scope{sub->graph, &outer, {}};
  readGraph(proto, scope, options, depth, false);
  sub->formalInputs = static_cast<int>(sub->graph.inputs.size() - scope.captures.size());
  sub->captureSlots.assign(scope.captures.size(), -1);  // set by the node
  sub->graph.linkProducers();
  return sub;
}

void readNode(const onnx::NodeProto& node, int index, Scope& scope, const ReadOptions& options, int depth) {
  GraphData& g = scope.g;
  const std::string label = nodeLabel(node, index);
  if (!node.domain().empty() && node.domain() != "ai.onnx") {
    throw OnnxError(OnnxError::Kind::unsupportedOperator, "operators of domain " + node.domain() + " are not supported",
                    label, node.op_type());
  }
  if (node.op_type().empty()) malformed("node " + label + " names no operator");
  if (node.op_type() == "Constant") {
    readConstantNode(g, node, label, options);
    return;
  }
  // Refused by name before any of its attributes is looked at.
  if (!isSupportedOperator(node.op_type())) throw OnnxError::unknownOperator(node.op_type(), g.opset, label);
  NodeData n;
  n.name = label;
  std::vector<bool> present;
  for (const auto& in : node.input()) {
    if (in.empty()) {
      n.inputs.push_back(-1);
      present.push_back(false);
      continue;
    }
    const int v = resolve(scope, in);
    if (v < 0) malformed("node " + label + " reads \"" + in + "\", which nothing defines before it");
    n.inputs.push_back(v);
    present.push_back(true);
  }
  OpPtr op;
  try {
    std::map<std::string, std::shared_ptr<Subgraph>> read;
    std::vector<std::string> captured;
    for (const auto& a : node.attribute()) {
      if (a.type() == onnx::AttributeProto::GRAPHS) unsupported("attribute " + a.name() + " holds a list of graphs");
      if (a.type() != onnx::AttributeProto::GRAPH) continue;
      if (read.count(a.name())) malformed("node " + label + " has attribute " + a.name() + " twice");
      read[a.name()] = readSubgraph(a.g(), scope, options, depth + 1);
    }
    // Every name a subgraph reads from outside becomes an extra input.
    SubgraphMap subgraphs;
    for (auto& [name, editable] : read) {
      for (std::size_t k = 0; k < editable->captureSlots.size(); ++k) {
        const int v = editable->graph.inputs[static_cast<std::size_t>(editable->formalInputs) + k];
        const std::string& outerName = editable->graph.values[static_cast<std::size_t>(v)].name;
        auto it = std::find(captured.begin(), captured.end(), outerName);
        if (it == captured.end()) {
          captured.push_back(outerName);
          it = captured.end() - 1;
        }
        editable->captureSlots[k] = static_cast<int>(it - captured.begin());
      }
      subgraphs[name] = editable;
    }
    for (const auto& name : captured) {
      const int v = resolve(scope, name);
      if (v < 0) malformed("node " + label + " reads \"" + name + "\" in a subgraph, which nothing defines before it");
      n.inputs.push_back(v);
    }
    const Attributes attributes = attributesFromProto(node, options.limits);
    OpRequest request{node.op_type(), attributes, g.opset, node.input_size(), node.output_size(), present};
    request.subgraphs = &subgraphs;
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

// `releasable` (the same graph, when the caller keeps no use for the bytes
// of its large initializers) gives each large initializer's bytes back as
// soon as its tensor is made, so a model's weights are held once, not
// twice, while it is read.
void readGraph(const onnx::GraphProto& graph, Scope& scope, const ReadOptions& options, int depth, bool top,
               onnx::GraphProto* releasable, const LeftOut* leftOut) {
  GraphData& g = scope.g;
  if (graph.sparse_initializer_size() > 0) {
    throw OnnxError(OnnxError::Kind::unsupportedModel, "the graph has sparse initializers");
  }
  if (leftOut && leftOut->split->initializers.size() != static_cast<std::size_t>(graph.initializer_size())) {
    malformed("the graph's initializers do not parse as they were walked");
  }
  std::unordered_set<std::string> initializerNames;
  for (int index = 0; index < graph.initializer_size(); ++index) {
    const onnx::TensorProto& init = graph.initializer(index);
    if (init.name().empty()) malformed("an initializer has no name");
    if (!initializerNames.insert(init.name()).second) malformed("initializer \"" + init.name() + "\" appears twice");
    const DataType logical = dataTypeFromOnnx(init.data_type()).value_or(DataType::float32);
    const auto& place = leftOut ? leftOut->split->initializers[static_cast<std::size_t>(index)]
                                : std::optional<WeightSplit::Place>();
    Tensor value = place ? deferredTensorFromProto(init, leftOut->bytes.subspan(place->offset, place->bytes),
                                                   place->offset, options.keepAlive, options.limits)
                         : widenedTensorFromProto(init, options.limits);
    g.addConstant(init.name(), std::move(value), logical);
    if (releasable && init.has_raw_data() && init.raw_data().size() >= releasedFrom && isFloating(logical)) {
      // Shape inference reads only integer initializers' values.
      delete releasable->mutable_initializer(index)->release_raw_data();
    }
  }

  for (const auto& input : graph.input()) {
    // An input that also has an initializer takes that value.
    if (initializerNames.count(input.name())) continue;
    if (input.name().empty()) malformed("an input has no name");
    if (g.find(input.name()) >= 0) malformed("input \"" + input.name() + "\" appears twice");
    // A subgraph's formal input may leave its whole type to the node.
    const bool untyped = !top && input.type().value_case() == onnx::TypeProto::VALUE_NOT_SET;
    if (!input.type().has_tensor_type() && !untyped) {
      throw OnnxError(OnnxError::Kind::unsupportedModel, "input \"" + input.name() + "\" is not a tensor");
    }
    const int code = input.type().tensor_type().elem_type();
    // A subgraph's formal input may leave its type to the node.
    if (!dataTypeFromOnnx(code) && (top || code != 0)) {
      throw OnnxError(OnnxError::Kind::unsupportedModel,
                      "input \"" + input.name() + "\" has element type " + std::string(onnxTypeName(code)));
    }
    Fact fact = factFromProto(input.type(), g.symbols, top);
    const int v = g.addValue(input.name(), fact);
    g.values[v].declared = fact;
    g.inputs.push_back(v);
  }

  for (int index = 0; index < graph.node_size(); ++index) readNode(graph.node(index), index, scope, options, depth);

  for (const auto& out : graph.output()) {
    const int v = resolve(scope, out.name());
    if (v < 0) malformed("output \"" + out.name() + "\" is not defined");
    if (top && !options.ignoreOutputFacts && out.type().has_tensor_type()) {
      Fact declared = factFromProto(out.type(), g.symbols, true);
      if (auto merged = unify(g.values[v].declared, declared)) g.values[v].declared = *merged;
    }
    g.outputs.push_back(v);
  }
}

}  // namespace

GraphData readOnnxModel(std::span<const std::byte> bytes, const ReadOptions& options) {
  if (bytes.empty()) malformed("the model is empty");
  if (bytes.size() > options.maxModelBytes || bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    throw OnnxError(OnnxError::Kind::limitExceeded, "the model has " + std::to_string(bytes.size()) + " bytes");
  }
  onnx::ModelProto model;
  std::optional<WeightSplit> split;
  if (options.keepAlive) split = splitLargeWeights(bytes, releasedFrom);
  const bool parsed = split ? model.ParseFromArray(split->rest.data(), static_cast<int>(split->rest.size()))
                            : model.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
  if (!parsed) malformed("the bytes are not an ONNX model");
  if (split) split->rest = {};
  if (!model.has_graph()) malformed("the model holds no graph");
  if (model.ir_version() < minIrVersion || model.ir_version() > maxIrVersion) {
    throw OnnxError(OnnxError::Kind::unsupportedModel,
                    "IR version " + std::to_string(model.ir_version()) + " is outside " +
                        std::to_string(minIrVersion) + " to " + std::to_string(maxIrVersion));
  }
  GraphData g;
  if (split) g.sourceDigest = split->digest;
  g.opset = defaultOpset(model);
  if (g.opset > maxOpset) {
    throw OnnxError(OnnxError::Kind::unsupportedModel, "operator set " + std::to_string(g.opset) +
                                                           " is newer than " + std::to_string(maxOpset));
  }
  // Debian's checker refuses what is newer than it knows; our own checks
  // and analysis cover such models.
  const bool checkerKnows = model.ir_version() <= checkerIrVersion && g.opset <= checkerOpset;
  if (checkerKnows) {
    try {
      onnx::checker::check_model(model);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      malformed(std::string("the ONNX checker rejects it: ") + e.what());
    }
  }
  Scope scope{g, nullptr, {}};
  const LeftOut leftOut{bytes, split ? &*split : nullptr};
  readGraph(model.graph(), scope, options, 0, true, model.mutable_graph(), split ? &leftOut : nullptr);
  g.linkProducers();
  if (checkerKnows) addInferredFacts(model, g, options);
  return g;
}

}  // namespace platform::onnxrt
