#include "platform/onnxrt/Graph/TypedGraph.h"

#include "platform/onnxrt/Graph/Analysis.h"
#include "platform/onnxrt/Graph/GraphData.h"
#include "platform/onnxrt/Graph/Rewrites.h"
#include "platform/onnxrt/Ops/OpFactory.h"

namespace platform::onnxrt {

TypedGraph::TypedGraph(std::unique_ptr<GraphData> data) : data_(std::move(data)) {}
TypedGraph::TypedGraph(const TypedGraph& other) : data_(std::make_unique<GraphData>(*other.data_)) {}
TypedGraph& TypedGraph::operator=(const TypedGraph& other) {
  if (this != &other) data_ = std::make_unique<GraphData>(*other.data_);
  return *this;
}
TypedGraph::TypedGraph(TypedGraph&&) noexcept = default;
TypedGraph& TypedGraph::operator=(TypedGraph&&) noexcept = default;
TypedGraph::~TypedGraph() = default;

const SymbolTable& TypedGraph::symbols() const { return data_->symbols; }
int TypedGraph::opset() const { return data_->opset; }
std::size_t TypedGraph::inputCount() const { return data_->inputs.size(); }
std::size_t TypedGraph::outputCount() const { return data_->outputs.size(); }

std::vector<std::string> TypedGraph::inputNames() const { return data_->inputNames(); }
std::vector<std::string> TypedGraph::outputNames() const { return data_->outputNames(); }
const Fact& TypedGraph::inputFact(std::size_t index) const { return data_->inputFact(index); }
const Fact& TypedGraph::outputFact(std::size_t index) const { return data_->outputFact(index); }

const Fact& TypedGraph::fact(std::string_view valueName) const {
  const int v = data_->find(valueName);
  if (v < 0) throw OnnxError(OnnxError::Kind::invalidGraphEdit, "no value is named \"" + std::string(valueName) + "\"");
  return data_->values[v].fact;
}

std::vector<std::pair<std::string, std::string>> TypedGraph::nodes() const {
  std::vector<std::pair<std::string, std::string>> list;
  for (const NodeData& n : data_->nodes) list.emplace_back(n.name, std::string(n.op->type()));
  return list;
}

void TypedGraph::simplify() try {
  simplifyGraph(*data_);
} catch (const std::bad_alloc&) {
  throw outOfMemory();
}

void TypedGraph::optimise() try {
  simplifyGraph(*data_);
  optimiseGraph(*data_);
} catch (const std::bad_alloc&) {
  throw outOfMemory();
}

std::string TypedGraph::addConstant(const std::string& name, Tensor value) {
  if (data_->find(name) >= 0) throw OnnxError(OnnxError::Kind::invalidGraphEdit, "\"" + name + "\" already exists");
  const DataType logical = value.type();
  if (value.type() == DataType::float16) value = value.toType(DataType::float32);
  data_->addConstant(name, std::move(value), logical);
  return name;
}

std::string TypedGraph::addNode(const std::string& name, std::string_view opType,
                                const std::vector<std::string>& inputs, const Attributes& attributes,
                                int outputCount) {
  if (name.empty()) throw OnnxError(OnnxError::Kind::invalidGraphEdit, "a node needs a name");
  if (outputCount < 1) throw OnnxError(OnnxError::Kind::invalidGraphEdit, "a node needs an output");
  std::vector<std::string> outputNames{name};
  for (int i = 1; i < outputCount; ++i) outputNames.push_back(name + ":" + std::to_string(i));
  for (const auto& out : outputNames) {
    if (data_->find(out) >= 0) throw OnnxError(OnnxError::Kind::invalidGraphEdit, "\"" + out + "\" already exists");
  }
  NodeData node;
  node.name = name;
  std::vector<bool> present;
  std::vector<Fact> facts;
  for (const std::string& in : inputs) {
    if (in.empty()) {
      node.inputs.push_back(-1);
      present.push_back(false);
      facts.push_back(Fact::missing());
      continue;
    }
    const int v = data_->findValueOrNode(in);
    if (v < 0) throw OnnxError(OnnxError::Kind::invalidGraphEdit, "no value or node is named \"" + in + "\"");
    node.inputs.push_back(v);
    present.push_back(true);
    facts.push_back(data_->values[v].fact);
  }
  try {
    OpRequest request{opType, attributes, data_->opset, static_cast<int>(inputs.size()), outputCount, present};
    node.op = makeOp(request);
    // The new node must fit its inputs before it joins the graph.
    std::vector<Fact> outputs = node.op->infer(facts);
    if (outputs.size() < static_cast<std::size_t>(outputCount)) failNode("the operator gives fewer outputs");
    for (int i = 0; i < outputCount; ++i) {
      const int v = data_->addValue(outputNames[static_cast<std::size_t>(i)], outputs[static_cast<std::size_t>(i)]);
      node.outputs.push_back(v);
    }
  } catch (const OnnxError& e) {
    throw e.atNode(name, std::string(opType));
  }
  data_->nodes.push_back(std::move(node));
  data_->linkProducers();
  return name;
}

std::string TypedGraph::addReduce(const std::string& name, ReduceKind kind, const std::string& input,
                                  const std::vector<std::int64_t>& axes) {
  const char* op = kind == ReduceKind::max ? "ReduceMax" : kind == ReduceKind::sum ? "ReduceSum" : "ReduceMean";
  // ReduceSum takes its axes as an input from operator set 13 on; the
  // others as an attribute.
  if (kind == ReduceKind::sum && data_->opset >= 13) {
    const std::string axesName = data_->uniqueName(name + ".axes");
    addConstant(axesName, Tensor::of<std::int64_t>({static_cast<std::int64_t>(axes.size())}, std::span(axes)));
    return addNode(name, op, {input, axesName}, Attributes{{"keepdims", std::int64_t{1}}});
  }
  return addNode(name, op, {input}, Attributes{{"axes", axes}, {"keepdims", std::int64_t{1}}});
}

std::string TypedGraph::addMul(const std::string& name, const std::string& a, const std::string& b) {
  return addNode(name, "Mul", {a, b});
}

void TypedGraph::selectOutputs(const std::vector<std::string>& names) {
  std::vector<int> outputs;
  for (const std::string& name : names) {
    const int v = data_->findValueOrNode(name);
    if (v < 0) throw OnnxError(OnnxError::Kind::invalidGraphEdit, "no value or node is named \"" + name + "\"");
    outputs.push_back(v);
  }
  data_->outputs = std::move(outputs);
  data_->prune();
}

}  // namespace platform::onnxrt
