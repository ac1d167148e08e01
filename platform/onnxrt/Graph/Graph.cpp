#include "platform/onnxrt/Graph/Graph.h"

#include "platform/onnxrt/Graph/GraphData.h"
#include "platform/onnxrt/Graph/OnnxReader.h"
#include "platform/onnxrt/Graph/TypedGraph.h"

#include <algorithm>

namespace platform::onnxrt {

Graph::Graph(std::unique_ptr<GraphData> data) : data_(std::move(data)) {}
Graph::Graph(const Graph& other) : data_(std::make_unique<GraphData>(*other.data_)) {}
Graph& Graph::operator=(const Graph& other) {
  if (this != &other) data_ = std::make_unique<GraphData>(*other.data_);
  return *this;
}
Graph::Graph(Graph&&) noexcept = default;
Graph& Graph::operator=(Graph&&) noexcept = default;
Graph::~Graph() = default;

Graph Graph::read(std::span<const std::byte> bytes, const ReadOptions& options) try {
  return Graph(std::make_unique<GraphData>(readOnnxModel(bytes, options)));
} catch (const std::bad_alloc&) {
  throw outOfMemory();
}

Graph Graph::read(std::string_view bytes, const ReadOptions& options) {
  return read(std::as_bytes(std::span<const char>(bytes.data(), bytes.size())), options);
}

Symbol Graph::symbol(std::string_view name) { return data_->symbols.symbol(name); }
const SymbolTable& Graph::symbols() const { return data_->symbols; }
int Graph::opset() const { return data_->opset; }
std::uint64_t Graph::sourceDigest() const { return data_->sourceDigest; }
std::size_t Graph::inputCount() const { return data_->inputs.size(); }
std::size_t Graph::outputCount() const { return data_->outputs.size(); }

std::vector<std::string> Graph::inputNames() const { return data_->inputNames(); }
std::vector<std::string> Graph::outputNames() const { return data_->outputNames(); }
const Fact& Graph::inputFact(std::size_t index) const { return data_->inputFact(index); }
const Fact& Graph::outputFact(std::size_t index) const { return data_->outputFact(index); }

void Graph::setInputFact(std::size_t index, DataType type, DimShape shape) {
  if (index >= data_->inputs.size()) {
    throw OnnxError(OnnxError::Kind::invalidGraphEdit, "the graph has no input " + std::to_string(index));
  }
  for (const Dim& d : shape) {
    if (!d.isKnown() || (d.isConstant() && d.value() < 0)) {
      throw OnnxError(OnnxError::Kind::invalidGraphEdit, "an input dimension must be an integer or a symbol");
    }
    for (const auto& [id, c] : d.terms()) {
      if (id < 0 || id >= data_->symbols.size()) {
        throw OnnxError(OnnxError::Kind::invalidGraphEdit, "a dimension names a symbol of another graph");
      }
    }
  }
  ValueData& v = data_->values[data_->inputs[index]];
  v.fact = Fact(type, std::move(shape));
  v.declared = v.fact;
  // What ONNX inferred for intermediate values assumed the old inputs.
  for (ValueData& value : data_->values) {
    if (value.producer >= 0 && !value.declared.value) {
      const bool isOutput = std::find(data_->outputs.begin(), data_->outputs.end(),
                                      &value - data_->values.data()) != data_->outputs.end();
      if (!isOutput) value.declared = Fact{};
    }
  }
}

void Graph::selectInputs(const std::vector<std::string>& names) {
  std::vector<int> inputs;
  for (const std::string& name : names) {
    const int v = data_->find(name);
    if (v < 0) throw OnnxError(OnnxError::Kind::invalidGraphEdit, "no value is named \"" + name + "\"");
    if (data_->isConstant(v)) {
      throw OnnxError(OnnxError::Kind::invalidGraphEdit, "\"" + name + "\" is a constant");
    }
    if (std::find(inputs.begin(), inputs.end(), v) != inputs.end()) {
      throw OnnxError(OnnxError::Kind::invalidGraphEdit, "\"" + name + "\" is selected twice");
    }
    inputs.push_back(v);
  }
  // A selected intermediate value no longer comes from its node.
  for (NodeData& node : data_->nodes) {
    for (int& out : node.outputs) {
      if (std::find(inputs.begin(), inputs.end(), out) != inputs.end()) {
        ValueData& cut = data_->values[out];
        const int replacement = data_->addValue(data_->uniqueName(cut.name + ".cut"));
        out = replacement;
      }
    }
  }
  data_->inputs = std::move(inputs);
  data_->linkProducers();
}

void Graph::selectOutputs(const std::vector<std::string>& names) {
  std::vector<int> outputs;
  for (const std::string& name : names) {
    const int v = data_->findValueOrNode(name);
    if (v < 0) throw OnnxError(OnnxError::Kind::invalidGraphEdit, "no value or node is named \"" + name + "\"");
    outputs.push_back(v);
  }
  data_->outputs = std::move(outputs);
}

std::vector<AnalysisNote> Graph::analyse(AnalysisMode mode) try {
  // Nodes that no output needs are not analysed (nor kept).
  data_->prune();
  return analyseGraph(*data_, mode);
} catch (const std::bad_alloc&) {
  throw outOfMemory();
}

TypedGraph Graph::intoTyped() const& try {
  return Graph(std::make_unique<GraphData>(*data_)).intoTyped();
} catch (const std::bad_alloc&) {
  throw outOfMemory();
}

TypedGraph Graph::intoTyped() && try {
  std::unique_ptr<GraphData> data = std::move(data_);
  data_ = std::make_unique<GraphData>();
  data->prune();
  analyseGraph(*data, AnalysisMode::strict);
  requireSettled(*data);
  return TypedGraph(std::move(data));
} catch (const std::bad_alloc&) {
  throw outOfMemory();
}

}  // namespace platform::onnxrt
