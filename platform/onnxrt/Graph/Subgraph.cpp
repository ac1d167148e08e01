#include "platform/onnxrt/Graph/Subgraph.h"

#include "platform/onnxrt/Exec/Plan.h"
#include "platform/onnxrt/Graph/Analysis.h"
#include "platform/onnxrt/Graph/Rewrites.h"
#include "platform/onnxrt/Graph/TypedGraph.h"

namespace platform::onnxrt {

std::vector<Fact> subgraphInputFacts(const Subgraph& sub, std::span<const Fact> formal,
                                     std::span<const Fact> captured) {
  std::vector<Fact> facts(formal.begin(), formal.end());
  facts.resize(static_cast<std::size_t>(sub.formalInputs));
  for (int slot : sub.captureSlots) {
    if (slot < 0 || static_cast<std::size_t>(slot) >= captured.size()) failNode("a subgraph reads a value the node lacks");
    facts.push_back(captured[static_cast<std::size_t>(slot)]);
  }
  return facts;
}

GraphData analyseSubgraph(const Subgraph& sub, std::span<const Fact> inputs) {
  GraphData g = sub.graph;
  if (inputs.size() != g.inputs.size()) failNode("a subgraph takes " + std::to_string(g.inputs.size()) + " inputs");
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    ValueData& v = g.values[static_cast<std::size_t>(g.inputs[i])];
    // What the subgraph declares fills what the node leaves open.
    Fact given = inputs[i];
    if (!given.type) given.type = v.declared.type;
    if (!given.shape) given.shape = v.declared.shape;
    v.fact = given;
    v.declared = given;
  }
  // Inputs that are constants stay constants for folding.
  analyseGraph(g, AnalysisMode::strict, true);
  for (int out : g.outputs) {
    if (!g.values[static_cast<std::size_t>(out)].fact.isComplete()) {
      throw OnnxError(OnnxError::Kind::unsettledGraph,
                      "subgraph output \"" + g.values[static_cast<std::size_t>(out)].name + "\" is not settled");
    }
  }
  return g;
}

std::vector<Fact> subgraphOutputFacts(const GraphData& analysed) {
  std::vector<Fact> facts;
  for (int out : analysed.outputs) facts.push_back(analysed.values[static_cast<std::size_t>(out)].fact);
  return facts;
}

std::shared_ptr<const Plan> planSubgraph(const GraphData& analysed, std::size_t maxTensorBytes) {
  // An input analysed with a value (an outer constant, or a value the run
  // is planned for) keeps it: the plan is used only for that value.
  auto data = std::make_unique<GraphData>(analysed);
  TypedGraph typed(std::move(data));
  typed.simplify();
  PlanOptions options;
  options.maxTensorBytes = maxTensorBytes;
  return std::make_shared<const Plan>(typed, options);
}

}  // namespace platform::onnxrt
