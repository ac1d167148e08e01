// The graphs a control-flow node holds (If branches, Loop and Scan bodies).
// Values a subgraph reads from the graphs around it become inputs of its
// own: the node takes them as extra inputs after its ONNX ones, so analysis,
// planning and pruning see every dependency as an ordinary edge.
#pragma once

#include "platform/onnxrt/Graph/GraphData.h"

#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform::onnxrt {

class Plan;

struct Subgraph {
  // Inputs: the formal ones first, then one per value read from outside.
  GraphData graph;
  int formalInputs = 0;
  // Per value read from outside: its index among the node's extra inputs.
  std::vector<int> captureSlots;
};

using SubgraphPtr = std::shared_ptr<const Subgraph>;
using SubgraphMap = std::map<std::string, SubgraphPtr, std::less<>>;

// Deepest nesting of subgraphs a model may have.
constexpr int maxSubgraphDepth = 16;

// The subgraph's input facts: the formal ones given, the captured ones
// picked from the node's extra inputs.
std::vector<Fact> subgraphInputFacts(const Subgraph& sub, std::span<const Fact> formal,
                                     std::span<const Fact> captured);
// Analyses the subgraph (strict) for those input facts; returns it with
// every value settled (constants folded).
GraphData analyseSubgraph(const Subgraph& sub, std::span<const Fact> inputs);
// Output facts of the analysed subgraph.
std::vector<Fact> subgraphOutputFacts(const GraphData& analysed);
// A plan of the analysed subgraph (simplified, with one intra-op thread).
std::shared_ptr<const Plan> planSubgraph(const GraphData& analysed, std::size_t maxTensorBytes);

}  // namespace platform::onnxrt
