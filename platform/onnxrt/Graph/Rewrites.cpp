#include "platform/onnxrt/Graph/Rewrites.h"

#include "platform/onnxrt/Graph/Analysis.h"
#include "platform/onnxrt/Ops/ControlFlowOps.h"
#include "platform/onnxrt/Ops/DataOps.h"
#include "platform/onnxrt/Ops/InternalOps.h"
#include "platform/onnxrt/Ops/ElementwiseOps.h"
#include "platform/onnxrt/Ops/AttentionSoftmax.h"
#include "platform/onnxrt/Ops/Fusions.h"
#include "platform/onnxrt/Ops/GatedLinearUnit.h"
#include "platform/onnxrt/Ops/RelativeShift.h"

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
  return changed;
}

}  // namespace

bool inlineSettledBranches(GraphData& g) {
  bool changed = false;
  std::vector<NodeData> nodes;
  for (NodeData& n : g.nodes) {
    SubgraphPtr branch;
    if (!n.inputs.empty() && n.inputs[0] >= 0) branch = settledIfBranch(*n.op, g.values[static_cast<std::size_t>(n.inputs[0])].fact);
    if (!branch) {
      nodes.push_back(std::move(n));
      continue;
    }
    changed = true;
    const GraphData& b = branch->graph;
    const std::string prefix = n.name + "/";
    std::vector<int> map(b.values.size(), -1);
    for (std::size_t k = 0; k < branch->captureSlots.size(); ++k) {
      const std::size_t input = static_cast<std::size_t>(branch->formalInputs) + k;
      map[static_cast<std::size_t>(b.inputs[input])] = n.inputs[1 + static_cast<std::size_t>(branch->captureSlots[k])];
    }
    for (std::size_t v = 0; v < b.values.size(); ++v) {
      const ValueData& value = b.values[v];
      if (map[v] >= 0 || value.producer >= 0 || !value.fact.value) continue;
      map[v] = g.addConstant(g.uniqueName(prefix + value.name), *value.fact.value, value.fact.type);
    }
    // A branch output its nodes compute becomes the node's output itself.
    std::vector<char> taken(n.outputs.size(), 0);
    for (std::size_t o = 0; o < n.outputs.size() && o < b.outputs.size(); ++o) {
      const int bv = b.outputs[o];
      if (bv >= 0 && b.values[static_cast<std::size_t>(bv)].producer >= 0 && map[static_cast<std::size_t>(bv)] < 0) {
        map[static_cast<std::size_t>(bv)] = n.outputs[o];
        taken[o] = 1;
      }
    }
    for (const NodeData& bn : b.nodes) {
      NodeData copy;
      copy.name = prefix + bn.name;
      copy.op = bn.op;
      for (int in : bn.inputs) {
        if (in >= 0 && map[static_cast<std::size_t>(in)] < 0) failNode("a branch reads a value it does not define");
        copy.inputs.push_back(in >= 0 ? map[static_cast<std::size_t>(in)] : -1);
      }
      for (int out : bn.outputs) {
        if (map[static_cast<std::size_t>(out)] < 0) {
          map[static_cast<std::size_t>(out)] = g.addValue(g.uniqueName(prefix + b.values[static_cast<std::size_t>(out)].name));
        }
        copy.outputs.push_back(map[static_cast<std::size_t>(out)]);
      }
      nodes.push_back(std::move(copy));
    }
    // Outputs that are outer values, constants or repeated: a copy.
    for (std::size_t o = 0; o < n.outputs.size() && o < b.outputs.size(); ++o) {
      if (taken[o]) continue;
      NodeData identity;
      identity.name = prefix + "output" + std::to_string(o);
      identity.op = makeIdentityOp();
      identity.inputs = {map[static_cast<std::size_t>(b.outputs[o])]};
      identity.outputs = {n.outputs[o]};
      nodes.push_back(std::move(identity));
    }
  }
  g.nodes = std::move(nodes);
  g.linkProducers();
  return changed;
}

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
    if (inlineSettledBranches(g)) {
      changed = true;
      analyseGraph(g, AnalysisMode::strict);
    }
    changed |= dropPassThroughs(g);
    changed |= fusePads(g);
    g.prune();
    if (!changed) break;
  }
  analyseGraph(g, AnalysisMode::strict);
}

namespace {

struct Uses {
  std::vector<int> count;
  explicit Uses(const GraphData& g) : count(g.values.size(), 0) {
    for (const NodeData& n : g.nodes) {
      for (int in : n.inputs) {
        if (in >= 0) ++count[static_cast<std::size_t>(in)];
      }
    }
    for (int out : g.outputs) ++count[static_cast<std::size_t>(out)];
  }
  // Read by exactly one node input and not a graph output.
  bool once(const GraphData& g, int v) const {
    return count[static_cast<std::size_t>(v)] == 1 && !isGraphOutput(g, v);
  }
};

const NodeData* producerOf(const GraphData& g, int v) {
  const int p = v >= 0 ? g.values[static_cast<std::size_t>(v)].producer : -1;
  return p >= 0 ? &g.nodes[static_cast<std::size_t>(p)] : nullptr;
}

bool swapsLastTwoOfThree(const Op& transpose) {
  const auto* perm = transposePermutation(transpose);
  return perm && *perm && **perm == std::vector<std::int64_t>{0, 2, 1};
}

// Whether v is a float32 constant of one element equal to `want`.
bool isScalar(const GraphData& g, int v, float want) {
  if (v < 0) return false;
  const Fact& f = g.values[static_cast<std::size_t>(v)].fact;
  return f.value && f.value->type() == DataType::float32 && f.value->elementCount() == 1 &&
         f.value->data<float>()[0] == want;
}

// The operand of a two-input node beside a scalar constant `want`, or -1.
int besideScalar(const GraphData& g, const NodeData& n, float want) {
  if (n.inputs.size() != 2) return -1;
  if (isScalar(g, n.inputs[1], want)) return n.inputs[0];
  if (isScalar(g, n.inputs[0], want)) return n.inputs[1];
  return -1;
}

// node = Mul(Mul(x, Add(Erf(Mul(x, 1/sqrt 2)), 1)), 0.5) becomes one
// ErfGelu reading x; that ErfGelu, with x a convolution's or an instance
// norm's output read only there (a signal encoder's erf GELU), is written
// by that node.
bool fuseConvErfGelu(GraphData& g, const Uses& uses, NodeData& node) {
  if (unaryKindOf(*node.op) == UnaryKind::erfGelu && node.inputs.size() == 1) {
    const int x = node.inputs[0];
    const NodeData* producer = producerOf(g, x);
    if (!producer || !uses.once(g, x)) return false;
    OpPtr fused = fuseErfGeluIntoConv(*producer->op);
    if (!fused) fused = fuseErfGeluIntoInstanceNorm(*producer->op);
    if (!fused) return false;
    node.inputs = producer->inputs;
    node.op = fused;
    return true;
  }
  if (binaryKindOf(*node.op) != BinaryKind::mul) return false;
  const int h = besideScalar(g, node, 0.5f);
  const NodeData* times = producerOf(g, h);
  if (!times || !uses.once(g, h) || binaryKindOf(*times->op) != BinaryKind::mul || times->inputs.size() != 2) return false;
  for (int side = 0; side < 2; ++side) {
    const int x = times->inputs[static_cast<std::size_t>(side)];
    const int plus = times->inputs[static_cast<std::size_t>(1 - side)];
    const NodeData* add = producerOf(g, plus);
    if (!add || !uses.once(g, plus) || binaryKindOf(*add->op) != BinaryKind::add) continue;
    const int e = besideScalar(g, *add, 1.0f);
    const NodeData* erf = producerOf(g, e);
    if (!erf || !uses.once(g, e) || unaryKindOf(*erf->op) != UnaryKind::erf || erf->inputs.empty()) continue;
    const int a = erf->inputs[0];
    const NodeData* scaled = producerOf(g, a);
    if (!scaled || !uses.once(g, a) || binaryKindOf(*scaled->op) != BinaryKind::mul ||
        besideScalar(g, *scaled, kInvSqrt2) != x) {
      continue;
    }
    const ValueData& value = g.values[static_cast<std::size_t>(x)];
    if (value.fact.type != DataType::float32 ||
        value.fact.shape != g.values[static_cast<std::size_t>(node.outputs[0])].fact.shape) {
      continue;
    }
    node.inputs = {x};
    node.op = makeUnaryOp(UnaryKind::erfGelu);
    return true;
  }
  return false;
}

// Each fusion rewrites the node that consumes a producer's only output,
// taking the producer's inputs; the producer is then dead and pruned.
bool fuseRound(GraphData& g) {
  g.linkProducers();
  const Uses uses(g);
  bool changed = false;
  for (NodeData& node : g.nodes) {
    // Two products summed (a cache blended with a new entry by masks): one
    // pass instead of three, writing neither product.
    if (binaryKindOf(*node.op) == BinaryKind::add && node.inputs.size() == 2 && node.inputs[0] != node.inputs[1]) {
      const NodeData* x = producerOf(g, node.inputs[0]);
      const NodeData* y = producerOf(g, node.inputs[1]);
      auto isFloat = [&](int v) {
        return v >= 0 && g.values[static_cast<std::size_t>(v)].fact.type == DataType::float32;
      };
      auto isProduct = [&](const NodeData* p, int v) {
        return p && binaryKindOf(*p->op) == BinaryKind::mul && p->inputs.size() == 2 && uses.once(g, v) &&
               isFloat(p->inputs[0]) && isFloat(p->inputs[1]);
      };
      if (isProduct(x, node.inputs[0]) && isProduct(y, node.inputs[1]) && isFloat(node.outputs[0])) {
        node.inputs = {x->inputs[0], x->inputs[1], y->inputs[0], y->inputs[1]};
        // Halves are held as floats: a widening cast read only here changes
        // no stored value, and the products read its input instead.
        for (int& v : node.inputs) {
          const NodeData* cast = producerOf(g, v);
          if (cast && cast->op->type() == "Cast" && cast->inputs.size() == 1 && cast->inputs[0] >= 0 &&
              uses.once(g, v) && g.values[static_cast<std::size_t>(cast->inputs[0])].fact.type == DataType::float16)
            v = cast->inputs[0];
        }
        node.op = makeMulAddOp();
        changed = true;
        continue;
      }
    }
    // A cast to float16 that only graph outputs read: their halves are
    // rounded as they are written, so the cast need not pass over them.
    if (node.op->type() == "Cast" && node.inputs.size() == 1 && node.outputs.size() == 1 && node.inputs[0] >= 0 &&
        producerOf(g, node.inputs[0]) &&
        g.values[static_cast<std::size_t>(node.inputs[0])].fact.type == DataType::float32 &&
        g.values[static_cast<std::size_t>(node.outputs[0])].fact.type == DataType::float16 &&
        isGraphOutput(g, node.outputs[0]) &&
        uses.count[static_cast<std::size_t>(node.outputs[0])] ==
            std::count(g.outputs.begin(), g.outputs.end(), node.outputs[0])) {
      node.op = makeHalfViewOp();
      changed = true;
      continue;
    }
    // A residual sum written by the convolution before it (ahead of the
    // bias fusion, which passes over every later sum of a round once it
    // has fused one).
    if (binaryKindOf(*node.op) == BinaryKind::add && node.inputs.size() == 2) {
      bool summed = false;
      for (int side = 0; side < 2; ++side) {
        const int conv = node.inputs[static_cast<std::size_t>(side)];
        const int other = node.inputs[static_cast<std::size_t>(1 - side)];
        const NodeData* c = producerOf(g, conv);
        if (!c || other < 0 || other == conv || !uses.once(g, conv) || c->op->type() != "Conv") continue;
        const Fact& sum = g.values[static_cast<std::size_t>(node.outputs[0])].fact;
        if (g.values[static_cast<std::size_t>(conv)].fact.shape != sum.shape) continue;
        OpPtr fused = fuseResidualIntoConv(*c->op, inputFacts(g, *c), g.values[static_cast<std::size_t>(other)].fact, sum);
        if (!fused) continue;
        node.inputs = {c->inputs[0], c->inputs[1], c->inputs.size() > 2 ? c->inputs[2] : -1, other};
        node.op = fused;
        summed = true;
        break;
      }
      if (summed) {
        changed = true;
        continue;
      }
    }
    // Bias after a matrix product.
    if (binaryKindOf(*node.op) == BinaryKind::add && node.inputs.size() == 2) {
      for (int side = 0; side < 2; ++side) {
        const int product = node.inputs[static_cast<std::size_t>(side)];
        const int bias = node.inputs[static_cast<std::size_t>(1 - side)];
        const NodeData* m = producerOf(g, product);
        if (!m || !uses.once(g, product) || m->op->type() != "MatMul") continue;
        OpPtr fused = fuseBiasIntoMatMul(*m->op, inputFacts(g, *m), g.values[static_cast<std::size_t>(bias)].fact);
        if (!fused || g.values[static_cast<std::size_t>(product)].fact.shape != g.values[static_cast<std::size_t>(node.outputs[0])].fact.shape) continue;
        node.inputs = {m->inputs[0], m->inputs[1], bias};
        node.op = fused;
        changed = true;
        break;
      }
      if (changed) continue;
    }
    // A transpose into a matrix product's operand.
    if (node.op->type() == "MatMul") {
      for (int operand = 0; operand < 2; ++operand) {
        const int t = node.inputs[static_cast<std::size_t>(operand)];
        const NodeData* tr = producerOf(g, t);
        if (!tr || !uses.once(g, t) || tr->op->type() != "Transpose") continue;
        OpPtr fused = fuseTransposeIntoMatMul(*node.op, inputFacts(g, node), operand, *tr->op,
                                               g.values[static_cast<std::size_t>(tr->inputs[0])].fact);
        if (!fused) continue;
        node.inputs[static_cast<std::size_t>(operand)] = tr->inputs[0];
        node.op = fused;
        changed = true;
      }
    }
    // A transpose of a matrix product's output, written by the product.
    if (node.op->type() == "Transpose" && node.inputs.size() == 1 && node.inputs[0] >= 0) {
      const int product = node.inputs[0];
      const NodeData* m = producerOf(g, product);
      if (m && uses.once(g, product) && m->op->type() == "MatMul" && m->outputs.size() == 1) {
        if (OpPtr fused = fuseTransposeAfterMatMul(*m->op, inputFacts(g, *m), *node.op,
                                                  g.values[static_cast<std::size_t>(product)].fact)) {
          node.inputs = m->inputs;
          node.op = fused;
          changed = true;
          continue;
        }
      }
    }
    if (fuseConvErfGelu(g, uses, node)) {
      changed = true;
      continue;
    }
    // x * sigmoid(x)
    if (binaryKindOf(*node.op) == BinaryKind::mul && node.inputs.size() == 2) {
      for (int side = 0; side < 2; ++side) {
        const int gate = node.inputs[static_cast<std::size_t>(side)];
        const int x = node.inputs[static_cast<std::size_t>(1 - side)];
        const NodeData* sg = producerOf(g, gate);
        if (!sg || !uses.once(g, gate) || unaryKindOf(*sg->op) != UnaryKind::sigmoid || sg->inputs[0] != x) continue;
        if (g.values[static_cast<std::size_t>(x)].fact.shape != g.values[static_cast<std::size_t>(node.outputs[0])].fact.shape) continue;
        node.op = makeUnaryOp(UnaryKind::swish);
        node.inputs = {x};
        changed = true;
        break;
      }
      if (changed) continue;
    }
    // Batch normalisation folded into the convolution before it.
    if (node.op->type() == "BatchNormalization") {
      const int conv = node.inputs[0];
      const NodeData* c = producerOf(g, conv);
      if (c && uses.once(g, conv) && c->op->type() == "Conv") {
        Tensor weights, bias;
        OpPtr fused = fuseBatchNormIntoConv(*c->op, inputFacts(g, *c), *node.op, inputFacts(g, node), weights, bias);
        if (fused) {
          const int w = g.addConstant(g.uniqueName(node.name + ".weights"), std::move(weights));
          const int b = g.addConstant(g.uniqueName(node.name + ".bias"), std::move(bias));
          node.inputs = {c->inputs[0], w, b};
          node.op = fused;
          changed = true;
          continue;
        }
      }
    }
    // Attention scores summed, scaled and masked in the softmax's pass.
    if (node.op->type() == "Softmax" && fuseAttentionSoftmax(g, node)) {
      changed = true;
      continue;
    }
    // A gated linear unit in one pass over its rows.
    if (fuseGatedLinearUnit(g, node)) {
      changed = true;
      continue;
    }
    // The shift of relative-position scores in one copy.
    if (node.op->type() == "Slice" && fuseRelativeShift(g, node)) {
      changed = true;
      continue;
    }
    // A depthwise convolution along time between transposes of the last
    // two axes runs on the time-major rows themselves.
    if (node.op->type() == "Transpose" && node.inputs.size() == 1 && swapsLastTwoOfThree(*node.op)) {
      const int out = node.inputs[0];
      const NodeData* c = producerOf(g, out);
      const NodeData* t = c && uses.once(g, out) && c->op->type() == "Conv" ? producerOf(g, c->inputs[0]) : nullptr;
      if (t && t->op->type() == "Transpose" && swapsLastTwoOfThree(*t->op)) {
        if (OpPtr fused = fuseTransposesIntoDepthwiseConv(*c->op, inputFacts(g, *c))) {
          node.inputs = c->inputs;
          node.inputs[0] = t->inputs[0];
          node.op = fused;
          changed = true;
          continue;
        }
      }
    }
    // An activation written by the convolution.
    if (unaryKindOf(*node.op)) {
      const int in = node.inputs[0];
      const NodeData* c = producerOf(g, in);
      if (c && uses.once(g, in)) {
        OpPtr fused = fuseActivation(*c->op, *node.op);
        if (!fused) fused = fuseActivationIntoTimeConv(*c->op, *node.op);
        if (fused) {
          node.inputs = c->inputs;
          node.op = fused;
          changed = true;
        }
      }
    }
  }
  return changed;
}

// A subsampling's strided convolution of one channel and the depthwise one
// after it, as one node, once every other fusion has given each its
// activation (the depthwise one's sums, Relus and norms taken in first).
bool fuseConvPairs(GraphData& g) {
  const Uses uses(g);
  bool changed = false;
  for (NodeData& node : g.nodes) {
    if (node.op->type() != "Conv" || node.inputs.size() < 2 || node.outputs.size() != 1) continue;
    const int middle = node.inputs[0];
    const NodeData* c = producerOf(g, middle);
    // The first's output is read by this node alone: it is never stored.
    if (!c || !uses.once(g, middle) || c->op->type() != "Conv" || c->outputs.size() != 1) continue;
    OpPtr fused = fuseConvPair(*c->op, inputFacts(g, *c), *node.op, inputFacts(g, node));
    if (!fused) continue;
    node.inputs = {c->inputs[0], c->inputs[1], c->inputs.size() > 2 ? c->inputs[2] : -1, node.inputs[1],
                   node.inputs.size() > 2 ? node.inputs[2] : -1};
    node.op = fused;
    changed = true;
  }
  return changed;
}

}  // namespace

void optimiseGraph(GraphData& g) {
  for (int round = 0; round < 8; ++round) {
    const bool changed = fuseRound(g);
    g.prune();
    g.sortNodes();
    analyseGraph(g, AnalysisMode::strict);
    if (!changed) break;
  }
  if (fuseConvPairs(g)) {
    g.prune();
    g.sortNodes();
    analyseGraph(g, AnalysisMode::strict);
  }
}

}  // namespace platform::onnxrt
