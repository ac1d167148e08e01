/*
 * Computes the relative-position shift as one row copy per query and finds the node chain that can
 * be replaced by it. The fusion walks back from the last Slice through producers, checking each
 * value's shape and each node's constants, and rewrites that Slice only once the whole chain has
 * matched. From then on the op infers the output shape, and its compile step turns a concrete
 * shape into the plane count and frame length that the kernel runs on. The chain helpers return
 * null or nullopt for what is absent or not known, which the matcher takes as no match.
 */
#include "platform/onnxrt/Ops/RelativeShift.h"

#include "platform/onnxrt/Exec/Parallel.h"
#include "platform/onnxrt/Ops/DataOps.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace platform::onnxrt {
namespace {

class RelativeShiftKernel final : public Kernel {
 public:
  RelativeShiftKernel(std::int64_t planes, std::int64_t frames) : planes_(planes), frames_(frames) {}
  void run(const KernelIo& io) const override {
    const float* x = static_cast<const float*>(io.inputs[0]);
    float* y = static_cast<float*>(io.outputs[0]);
    const std::int64_t t = frames_, in = 2 * t - 1;
    // Planes and queries are flattened into one row count, so r % t recovers the query. Each row
    // writes its own t floats of y, so ranges can run in parallel without overlapping.
    io.parallel.forRange(planes_ * t, 32, [&](std::int64_t b, std::int64_t e) {
      for (std::int64_t r = b; r < e; ++r) {
        const std::int64_t i = r % t;
        // With t = 3 a source row holds 5 scores: query 0 copies columns 2 to 4, query 1 columns 1
        // to 3 and query 2 columns 0 to 2.
        std::memcpy(y + r * t, x + r * in + (t - 1 - i), static_cast<std::size_t>(t) * sizeof(float));
      }
    });
  }

 private:
  std::int64_t planes_, frames_;
};

class RelativeShiftOp final : public Op {
 public:
  std::string_view type() const override { return "RelativeShift"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    if (inputs.size() != 1 || typeOf(inputs[0]) != DataType::float32) failNode("takes one float32 input");
    DimShape s = shapeOf(inputs[0]);
    if (s.size() < 2) failNode("takes scores of rank 2 at least");
    const Dim& t = s[s.size() - 2];
    const Dim& l = s[s.size() - 1];
    // Symbolic lengths pass here unchecked, which is why compile tests the same relation again on
    // the concrete shape.
    if (t.isConstant() && l.isConstant() && l.value() != 2 * t.value() - 1) {
      failNode("takes 2T-1 distances for T queries");
    }
    s.back() = t;
    return {Fact(DataType::float32, s)};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const Shape s = concreteShape(inputs[0]);
    const std::int64_t t = s[s.size() - 2];
    if (s.back() != 2 * t - 1) failNode("takes 2T-1 distances for T queries");
    // The leading axes collapse into one plane count: [2, 4, 3, 5] gives 120 / 15 = 8 planes of 3
    // queries.
    return std::make_unique<RelativeShiftKernel>(elementCount(s) / std::max<std::int64_t>(1, t * s.back()), t);
  }
};

// The pointer leads into g.nodes, so it holds only while that vector is not resized.
const NodeData* chainProducer(const GraphData& g, int v) {
  const int p = v >= 0 ? g.values[static_cast<std::size_t>(v)].producer : -1;
  return p >= 0 ? &g.nodes[static_cast<std::size_t>(p)] : nullptr;
}

std::optional<Shape> chainShape(const GraphData& g, int v) {
  if (v < 0) return std::nullopt;
  const Fact& f = g.values[static_cast<std::size_t>(v)].fact;
  if (!f.isConcrete() || f.type != DataType::float32) return std::nullopt;
  return concreteShape(f);
}

std::optional<std::int64_t> chainInteger(const GraphData& g, const NodeData& n, std::size_t input) {
  if (input >= n.inputs.size() || n.inputs[input] < 0) return std::nullopt;
  const Fact& f = g.values[static_cast<std::size_t>(n.inputs[input])].fact;
  if (!f.value || f.value->elementCount() != 1) return std::nullopt;
  if (f.value->type() == DataType::int64) return f.value->data<std::int64_t>()[0];
  if (f.value->type() == DataType::int32) return f.value->data<std::int32_t>()[0];
  return std::nullopt;
}

}  // namespace

// A Slice of one axis with step 1: its axis (made non-negative) and start
// (clamped as Slice clamps it).
bool singleAxisSlice(const GraphData& g, const NodeData& n, std::size_t rank, std::int64_t& axis,
                    std::int64_t& start) {
  // Inputs are read by position as data, starts, ends, axes and optional steps. The end must be a
  // constant too, but its value is not returned, so a caller has to check the output length
  // itself.
  if (n.op->type() != "Slice" || n.inputs.size() < 4) return false;
  const auto s = chainInteger(g, n, 1), a = chainInteger(g, n, 3);
  if (!s || !a || !chainInteger(g, n, 2)) return false;
  if (n.inputs.size() > 4 && n.inputs[4] >= 0) {
    const auto step = chainInteger(g, n, 4);
    if (!step || *step != 1) return false;
  }
  axis = *a < 0 ? *a + static_cast<std::int64_t>(rank) : *a;
  if (axis < 0 || axis >= static_cast<std::int64_t>(rank)) return false;
  const auto in = chainShape(g, n.inputs[0]);
  if (!in) return false;
  const std::int64_t dim = (*in)[static_cast<std::size_t>(axis)];
  // On an axis of length 6 a start of -2 becomes 4, -9 becomes 0 and 9 becomes 6.
  start = *s < 0 ? std::max<std::int64_t>(0, *s + dim) : std::min(*s, dim);
  return true;
}

OpPtr makeRelativeShiftOp() { return std::make_shared<RelativeShiftOp>(); }

bool fuseRelativeShift(GraphData& g, NodeData& slice) {
  const auto out = slice.outputs.empty() ? std::nullopt : chainShape(g, slice.outputs[0]);
  if (!out || out->size() < 2) return false;
  const std::size_t rank = out->size();
  const std::int64_t t = (*out)[rank - 2];
  if ((*out)[rank - 1] != t || t < 1) return false;
  // Leading axes and the last two as the chain leaves each value.
  auto is = [&](int v, std::int64_t rows, std::int64_t cols) {
    const auto s = chainShape(g, v);
    if (!s || s->size() != rank || (*s)[rank - 2] != rows || (*s)[rank - 1] != cols) return false;
    return std::equal(s->begin(), s->end() - 2, out->begin());
  };
  std::int64_t axis = 0, start = 0;
  if (!singleAxisSlice(g, slice, rank, axis, start) || axis != static_cast<std::int64_t>(rank) - 1 || start != 0)
    return false;
  const NodeData* r2 = chainProducer(g, slice.inputs[0]);
  if (!r2 || r2->op->type() != "Reshape" || !is(slice.inputs[0], t, 2 * t - 1)) return false;
  const NodeData* s1 = chainProducer(g, r2->inputs[0]);
  if (!s1 || !singleAxisSlice(g, *s1, rank, axis, start) || axis != static_cast<std::int64_t>(rank) - 2 ||
      start != 1 || !is(r2->inputs[0], 2 * t - 1, t))
    return false;
  const NodeData* r1 = chainProducer(g, s1->inputs[0]);
  if (!r1 || r1->op->type() != "Reshape" || !is(s1->inputs[0], 2 * t, t)) return false;
  const NodeData* pad = chainProducer(g, r1->inputs[0]);
  if (!pad || pad->op->type() != "Pad" || !is(r1->inputs[0], t, 2 * t)) return false;
  std::vector<Fact> padFacts;
  for (int v : pad->inputs) padFacts.push_back(v >= 0 ? g.values[static_cast<std::size_t>(v)].fact : Fact::missing());
  std::vector<std::int64_t> pads;
  // Pads list the begins of all axes and then the ends, so the one allowed entry, at rank - 1, is
  // the begin of the last axis. For rank 4 that is 0,0,0,1,0,0,0,0.
  if (!isConstantZeroPad(*pad->op, padFacts, pads) || pads.size() != 2 * rank) return false;
  for (std::size_t i = 0; i < 2 * rank; ++i) {
    if (pads[i] != (i == rank - 1 ? 1 : 0)) return false;
  }
  const int scores = pad->inputs[0];
  if (!is(scores, t, 2 * t - 1)) return false;
  // For T = 2, rows abc and def pad to 0abc and 0def, regroup as 0a, bc, 0d, ef, lose the first
  // row, regroup as bc0 and def, and end as bc and de, just what the kernel copies. The earlier
  // nodes stay in the graph, so other readers of their values are not affected.
  slice.inputs = {scores};
  slice.op = makeRelativeShiftOp();
  return true;
}

}  // namespace platform::onnxrt
