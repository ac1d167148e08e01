// The graph representation shared by Graph, TypedGraph and StreamingGraph:
// values with their facts, nodes in topological order, the graph's inputs
// and outputs. Internal to the runtime.
#pragma once

#include "platform/onnxrt/Core/Fact.h"
#include "platform/onnxrt/Ops/Op.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::onnxrt {

struct ValueData {
  std::string name;
  Fact fact;
  // What the model file states about the value; analysis keeps what it
  // computes and takes from here only what it could not settle.
  Fact declared;
  int producer = -1;  // node index, -1 for inputs and constants
};

struct NodeData {
  std::string name;
  OpPtr op;
  std::vector<int> inputs;  // value indices, -1 where an optional input is left out
  std::vector<int> outputs;
};

struct GraphData {
  SymbolTable symbols;
  int opset = 17;
  std::vector<ValueData> values;
  std::vector<NodeData> nodes;
  std::vector<int> inputs;
  std::vector<int> outputs;
  // Tells the file read apart from others without reading its weights
  // whole (0 where the graph was read without keepAlive).
  std::uint64_t sourceDigest = 0;

  int find(std::string_view name) const;
  // The value of that name, or the first output of the node of that name.
  int findValueOrNode(std::string_view name) const;
  int addValue(std::string name, Fact fact = {});
  int addConstant(std::string name, Tensor value, std::optional<DataType> logical = std::nullopt);
  std::string uniqueName(const std::string& base) const;
  bool isConstant(int value) const { return values[value].fact.value && values[value].producer < 0 && !isInput(value); }
  bool isInput(int value) const;
  // Node index producing each value (-1 for none).
  void linkProducers();
  // Removes nodes that no output needs and values nothing refers to.
  void prune();
  // Consumers of each value as (node, input slot).
  std::vector<std::vector<std::pair<int, int>>> consumers() const;
  // Reorders nodes topologically; throws when there is a cycle.
  void sortNodes();

  std::vector<std::string> inputNames() const;
  std::vector<std::string> outputNames() const;
  // Throws invalidGraphEdit for an index past the end.
  const Fact& inputFact(std::size_t index) const;
  const Fact& outputFact(std::size_t index) const;

 private:
  mutable std::unordered_map<std::string, int> index_;
  mutable std::size_t indexedCount_ = 0;
};

}  // namespace platform::onnxrt
