// A graph whose every value has a settled element type and shape. It can
// be simplified and optimised, extended with nodes, converted to streaming
// form, and planned for execution.
#pragma once

#include "platform/onnxrt/Core/Attributes.h"
#include "platform/onnxrt/Core/Fact.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::onnxrt {

struct GraphData;
class StreamingGraph;
class Plan;

enum class ReduceKind { max, sum, mean };

class TypedGraph {
 public:
  TypedGraph(const TypedGraph& other);
  TypedGraph& operator=(const TypedGraph& other);
  TypedGraph(TypedGraph&&) noexcept;
  TypedGraph& operator=(TypedGraph&&) noexcept;
  ~TypedGraph();

  const SymbolTable& symbols() const;
  int opset() const;
  std::size_t inputCount() const;
  std::size_t outputCount() const;
  std::vector<std::string> inputNames() const;
  std::vector<std::string> outputNames() const;
  const Fact& inputFact(std::size_t index) const;
  const Fact& outputFact(std::size_t index) const;
  // The fact of a value by name; throws invalidGraphEdit when none has it.
  const Fact& fact(std::string_view valueName) const;
  // (node name, operator) in execution order.
  std::vector<std::pair<std::string, std::string>> nodes() const;

  // Folds constants and removes nodes that do nothing or that no output
  // needs; fuses constant padding into the convolution after it.
  void simplify();
  // simplify, then fusions for execution (batch normalisation into
  // convolutions, biases and transposes into matrix products).
  void optimise();

  // Converts the graph to run frame by frame along `axis`, `pulse` frames
  // per run. Throws streamingNotPossible naming the node that prevents it.
  StreamingGraph toStreaming(Symbol axis, std::int64_t pulse = 1) const;

  // --- Adding nodes; each returns the name of the (first) new value.
  std::string addConstant(const std::string& name, Tensor value);
  // Any supported operator by its ONNX name, with the graph's operator set.
  // Outputs are named `name`, then `name:1`, `name:2` ...
  std::string addNode(const std::string& name, std::string_view opType, const std::vector<std::string>& inputs,
                      const Attributes& attributes = {}, int outputCount = 1);
  // A reduction over `axes` that keeps them with length 1.
  std::string addReduce(const std::string& name, ReduceKind kind, const std::string& input,
                        const std::vector<std::int64_t>& axes);
  // Element-wise product with broadcasting.
  std::string addMul(const std::string& name, const std::string& a, const std::string& b);
  // Makes these values (or the first outputs of these nodes) the outputs.
  void selectOutputs(const std::vector<std::string>& names);

  const GraphData& data() const { return *data_; }

 private:
  friend class Graph;
  friend class Plan;
  friend class StreamingGraph;
  friend std::shared_ptr<const Plan> planSubgraph(const GraphData&, std::size_t);
  explicit TypedGraph(std::unique_ptr<GraphData> data);
  std::unique_ptr<GraphData> data_;
};

}  // namespace platform::onnxrt
