#include "platform/onnxrt/Graph/Rewrites.h"

#include "platform/onnxrt/Graph/Analysis.h"
#include "platform/onnxrt/Ops/ElementwiseOps.h"
#include "platform/onnxrt/Ops/Fusions.h"

#include <algorithm>

namespace platform::onnxrt {
namespace {

std::vector<Fact> inputFacts(const GraphData& g, const NodeData& n) {
  std::vector<Fact> facts;
  for (int in : n.inputs) facts.push_back(in >= 0 ? g.values[in].fact : Fact::missing());
  return facts;
}

std::vector<Fact> outputFacts(const GraphData& g, const NodeData& n) {
  std::vector<Fact> facts;
  for (int out : n.outputs) facts.push_back(g.values[out].fact);
  return facts;
}

bool isGraphOutput(const GraphData& g, int v) {
  return std::find(g.outputs.begin(), g.outputs.end(), v) != g.outputs.end();
}

// Nodes whose outputs analysis folded into constants are dropped; the
// values stay as constants.
bool dropFolded(GraphData& g) {
  bool changed = false;
  std::vector<NodeData> kept;
  for (NodeData& n : g.nodes) {
    const bool folded = !n.op->isStateful() && std::all_of(n.outputs.begin(), n.outputs.end(), [&](int v) {
      return g.values[v].fact.value != nullptr;
    });
    if (folded) {
      for (int v : n.outputs) g.values[v].declared = g.values[v].fact;
      changed = true;
    } else {
      kept.push_back(std::move(n));
    }
  }
  g.nodes = std::move(kept);
  g.linkProducers();
  return changed;
}

bool dropPassThroughs(GraphData& g) {
  bool changed = false;
  for (NodeData& n : g.nodes) {
    if (n.outputs.size() != 1) continue;
    const int k = n.op->passThrough(inputFacts(g, n), outputFacts(g, n));
    if (k < 0 || n.inputs[static_cast<std::size_t>(k)] < 0) continue;
    const int out = n.outputs[0];
    const int in = n.inputs[static_cast<std::size_t>(k)];
    if (isGraphOutput(g, out)) continue;
    replaceUses(g, out, in, true);
    changed = true;
  }
  return changed;
}

// Constant zero padding straight into a convolution.
bool fusePads(GraphData& g) {
  bool changed = false;
  auto consumers = g.consumers();
  for (NodeData& conv : g.nodes) {
    if (conv.op->type() != "Conv" || conv.inputs.empty() || conv.inputs[0] < 0) continue;
    const int padded = conv.inputs[0];
    const int p = g.values[padded].producer;
    if (p < 0 || isGraphOutput(g, padded)) continue;
    const NodeData& pad = g.nodes[static_cast<std::size_t>(p)];
    if (pad.op->type() != "Pad") continue;
    const std::vector<Fact> padInputs = inputFacts(g, pad);
    OpPtr fused = fusePadIntoConv(*pad.op, padInputs, *conv.op);
    if (!fused) continue;
    conv.op = fused;
    conv.inputs[0] = pad.inputs[0];
    changed = true;
  }
  (void)consumers;
  return changed;
}

}  // namespace

void replaceUses(GraphData& g, int from, int to, bool keepOutputs) {
  for (NodeData& n : g.nodes) {
    for (int& in : n.inputs) {
      if (in == from) in = to;
    }
  }
  if (!keepOutputs) {
    for (int& out : g.outputs) {
      if (out == from) out = to;
    }
  }
}

void simplifyGraph(GraphData& g) {
  for (int round = 0; round < 8; ++round) {
    analyseGraph(g, AnalysisMode::strict);
    bool changed = dropFolded(g);
    changed |= dropPassThroughs(g);
    changed |= fusePads(g);
    g.prune();
    if (!changed) break;
  }
  analyseGraph(g, AnalysisMode::strict);
}

void optimiseGraph(GraphData& g) {
  (void)g;
}

}  // namespace platform::onnxrt
