// Type and shape analysis over a graph, with constant folding.
#pragma once

#include "platform/onnxrt/Graph/GraphData.h"

#include <string>
#include <vector>

namespace platform::onnxrt {

enum class AnalysisMode {
  strict,   // the first node that cannot be settled fails the analysis
  carryOn,  // such a node is logged and its outputs stay unknown
};

struct AnalysisNote {
  std::string node;
  std::string op;
  std::string message;
};

// `quiet` keeps notes out of the log.
std::vector<AnalysisNote> analyseGraph(GraphData& graph, AnalysisMode mode, bool quiet = false);

// Runs one node on constant inputs.
std::vector<Tensor> evaluateNode(const Op& op, std::span<const Fact> inputs, std::span<const Fact> outputs);

// Throws unsettledGraph naming the first node whose outputs are not
// complete, and checks that every input and output is complete.
void requireSettled(const GraphData& graph);

}  // namespace platform::onnxrt
