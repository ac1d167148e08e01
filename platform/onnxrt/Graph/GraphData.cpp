#include "platform/onnxrt/Graph/GraphData.h"

#include "platform/onnxrt/Core/OnnxError.h"

#include <algorithm>

namespace platform::onnxrt {

int GraphData::find(std::string_view name) const {
  if (indexedCount_ > values.size()) {
    index_.clear();
    indexedCount_ = 0;
  }
  while (indexedCount_ < values.size()) {
    index_.emplace(values[indexedCount_].name, static_cast<int>(indexedCount_));
    ++indexedCount_;
  }
  auto it = index_.find(std::string(name));
  if (it == index_.end()) return -1;
  // Renamed or removed values leave stale entries behind; check.
  if (it->second < static_cast<int>(values.size()) && values[it->second].name == name) return it->second;
  index_.clear();
  indexedCount_ = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

int GraphData::findValueOrNode(std::string_view name) const {
  const int v = find(name);
  if (v >= 0) return v;
  for (const NodeData& n : nodes) {
    if (n.name == name && !n.outputs.empty()) return n.outputs[0];
  }
  return -1;
}

int GraphData::addValue(std::string name, Fact fact) {
  ValueData v;
  v.name = std::move(name);
  v.fact = std::move(fact);
  values.push_back(std::move(v));
  return static_cast<int>(values.size()) - 1;
}

int GraphData::addConstant(std::string name, Tensor value, std::optional<DataType> logical) {
  Fact fact = Fact::constant(std::move(value), logical);
  const int id = addValue(std::move(name), fact);
  values[id].declared = fact;
  return id;
}

std::string GraphData::uniqueName(const std::string& base) const {
  if (find(base) < 0) return base;
  for (int i = 1;; ++i) {
    std::string candidate = base + "." + std::to_string(i);
    if (find(candidate) < 0) return candidate;
  }
}

bool GraphData::isInput(int value) const {
  return std::find(inputs.begin(), inputs.end(), value) != inputs.end();
}

void GraphData::linkProducers() {
  for (auto& v : values) v.producer = -1;
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    for (int out : nodes[n].outputs) values[out].producer = static_cast<int>(n);
  }
}

std::vector<std::vector<std::pair<int, int>>> GraphData::consumers() const {
  std::vector<std::vector<std::pair<int, int>>> result(values.size());
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    for (std::size_t i = 0; i < nodes[n].inputs.size(); ++i) {
      const int v = nodes[n].inputs[i];
      if (v >= 0) result[v].emplace_back(static_cast<int>(n), static_cast<int>(i));
    }
  }
  return result;
}

void GraphData::prune() {
  linkProducers();
  std::vector<char> neededValue(values.size(), 0);
  std::vector<char> neededNode(nodes.size(), 0);
  std::vector<int> stack(outputs.begin(), outputs.end());
  while (!stack.empty()) {
    const int v = stack.back();
    stack.pop_back();
    if (v < 0 || neededValue[v]) continue;
    neededValue[v] = 1;
    const int p = values[v].producer;
    if (p >= 0 && !neededNode[p]) {
      neededNode[p] = 1;
      for (int in : nodes[p].inputs) stack.push_back(in);
      for (int out : nodes[p].outputs) neededValue[out] = 1;
    }
  }
  for (int in : inputs) neededValue[in] = 1;

  std::vector<int> remap(values.size(), -1);
  std::vector<ValueData> keptValues;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!neededValue[i]) continue;
    remap[i] = static_cast<int>(keptValues.size());
    keptValues.push_back(std::move(values[i]));
  }
  std::vector<NodeData> keptNodes;
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    if (!neededNode[n]) continue;
    NodeData node = std::move(nodes[n]);
    for (int& in : node.inputs) in = in >= 0 ? remap[in] : -1;
    for (int& out : node.outputs) out = remap[out];
    keptNodes.push_back(std::move(node));
  }
  for (int& in : inputs) in = remap[in];
  for (int& out : outputs) out = remap[out];
  values = std::move(keptValues);
  nodes = std::move(keptNodes);
  index_.clear();
  indexedCount_ = 0;
  linkProducers();
}

void GraphData::sortNodes() {
  linkProducers();
  std::vector<int> state(nodes.size(), 0);  // 0 new, 1 visiting, 2 done
  std::vector<int> order;
  order.reserve(nodes.size());
  // Iterative depth-first search keeps deep graphs off the call stack.
  for (std::size_t start = 0; start < nodes.size(); ++start) {
    if (state[start]) continue;
    std::vector<std::pair<int, std::size_t>> stack{{static_cast<int>(start), 0}};
    state[start] = 1;
    while (!stack.empty()) {
      auto& [n, next] = stack.back();
      if (next < nodes[n].inputs.size()) {
        const int v = nodes[n].inputs[next++];
        const int p = v >= 0 ? values[v].producer : -1;
        if (p < 0 || state[p] == 2) continue;
        if (state[p] == 1) throw OnnxError(OnnxError::Kind::malformedModel, "the graph has a cycle");
        state[p] = 1;
        stack.emplace_back(p, 0);
      } else {
        state[n] = 2;
        order.push_back(n);
        stack.pop_back();
      }
    }
  }
  std::vector<NodeData> sorted;
  sorted.reserve(nodes.size());
  for (int n : order) sorted.push_back(std::move(nodes[n]));
  nodes = std::move(sorted);
  linkProducers();
}

std::vector<std::string> GraphData::inputNames() const {
  std::vector<std::string> names;
  for (int v : inputs) names.push_back(values[v].name);
  return names;
}

std::vector<std::string> GraphData::outputNames() const {
  std::vector<std::string> names;
  for (int v : outputs) names.push_back(values[v].name);
  return names;
}

const Fact& GraphData::inputFact(std::size_t index) const {
  if (index >= inputs.size()) {
    throw OnnxError(OnnxError::Kind::invalidGraphEdit, "the graph has no input " + std::to_string(index));
  }
  return values[inputs[index]].fact;
}

const Fact& GraphData::outputFact(std::size_t index) const {
  if (index >= outputs.size()) {
    throw OnnxError(OnnxError::Kind::invalidGraphEdit, "the graph has no output " + std::to_string(index));
  }
  return values[outputs[index]].fact;
}

}  // namespace platform::onnxrt
