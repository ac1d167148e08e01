/*
 * Turns a Mul of a value's first half by the Sigmoid of its second half, both cut from the last
 * axis, into one node that computes the product directly. The fusion starts at the Mul and walks
 * back through producers until both operands lead to Slices of one value, then rewrites the Mul in
 * place. The new operator infers a last axis of half the length, and its kernel works through the
 * rows in parallel.
 */
#include "platform/onnxrt/Ops/GatedLinearUnit.h"

#include "platform/onnxrt/Exec/Parallel.h"
#include "platform/onnxrt/Kernels/VectorMath.h"
#include "platform/onnxrt/Ops/ElementwiseOps.h"
#include "platform/onnxrt/Ops/RelativeShift.h"

#include <algorithm>
#include <optional>

namespace platform::onnxrt {
namespace {

class GatedLinearUnitKernel final : public Kernel {
 public:
  GatedLinearUnitKernel(std::int64_t rows, std::int64_t half) : rows_(rows), half_(half) {}
  void run(const KernelIo& io) const override {
    const float* x = static_cast<const float*>(io.inputs[0]);
    float* y = static_cast<float*>(io.outputs[0]);
    // Rows per grain, for about 8192 output elements: a half of 256 gives 32 rows, and one above
    // 4096 gives a single row. The inner max avoids a division by zero when the half is empty.
    const std::int64_t grain = std::max<std::int64_t>(1, 8192 / std::max<std::int64_t>(1, half_));
    io.parallel.forRange(rows_, grain, [&](std::int64_t b, std::int64_t e) {
      for (std::int64_t r = b; r < e; ++r) {
        // Input rows are twice as long as output rows: with a half of 4, row 3 is read from
        // element 24 and written at element 12.
        const float* in = x + r * 2 * half_;
        float* out = y + r * half_;
        // The gate into the output row, then times the first half: the
        // values of Sigmoid and Mul.
        vmath::sigmoid(in + half_, out, half_);
        for (std::int64_t i = 0; i < half_; ++i) out[i] = in[i] * out[i];
      }
    });
  }

 private:
  std::int64_t rows_, half_;
};

class GatedLinearUnitOp final : public Op {
 public:
  std::string_view type() const override { return "GatedLinearUnit"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    if (inputs.size() != 1 || typeOf(inputs[0]) != DataType::float32) failNode("takes one float32 input");
    DimShape s = shapeOf(inputs[0]);
    // The last axis must be constant because it is halved here; leading axes may stay symbolic. A
    // constant 0 is even and passes.
    if (s.empty() || !s.back().isConstant() || s.back().value() % 2 != 0) failNode("takes an even last axis");
    s.back() = Dim(s.back().value() / 2);
    return {Fact(DataType::float32, s)};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const Shape s = concreteShape(inputs[0]);
    const std::int64_t half = s.back() / 2;
    // Shape {2, 5, 8} gives a half of 4 and 80 / 8 = 10 rows. An empty last axis gives no rows
    // instead of dividing by zero.
    return std::make_unique<GatedLinearUnitKernel>(half > 0 ? elementCount(s) / (2 * half) : 0, half);
  }
  // An output row depends on the matching input row alone, and the kernel keeps no state between
  // runs.
  StreamDecision stream(const StreamContext&) const override { return StreamDecision::frameLocal(); }
};

// Gives nullptr for a negative index or a value no node produces; halfOf accepts that null, so
// calls can be nested unchecked.
const NodeData* gateProducer(const GraphData& g, int v) {
  const int p = v >= 0 ? g.values[static_cast<std::size_t>(v)].producer : -1;
  return p >= 0 ? &g.nodes[static_cast<std::size_t>(p)] : nullptr;
}

// The value whose last axis `slice` cuts at [start, start + width), or -1.
int halfOf(const GraphData& g, const NodeData* slice, std::int64_t start, std::int64_t width) {
  if (!slice || slice->op->type() != "Slice" || slice->inputs.empty() || slice->outputs.empty()) return -1;
  const Fact& in = g.values[static_cast<std::size_t>(slice->inputs[0])].fact;
  const Fact& out = g.values[static_cast<std::size_t>(slice->outputs[0])].fact;
  if (!in.isConcrete() || !out.isConcrete() || in.type != DataType::float32) return -1;
  const Shape a = concreteShape(in), b = concreteShape(out);
  // The source must be exactly twice the width, so that cuts at 0 and at width cover it without
  // gap or overlap.
  if (a.empty() || a.size() != b.size() || a.back() != 2 * width || b.back() != width) return -1;
  std::int64_t axis = 0, from = 0;
  if (!singleAxisSlice(g, *slice, a.size(), axis, from) || axis != static_cast<std::int64_t>(a.size()) - 1 ||
      from != start)
    return -1;
  return slice->inputs[0];
}

}  // namespace

OpPtr makeGatedLinearUnitOp() { return std::make_shared<GatedLinearUnitOp>(); }

bool fuseGatedLinearUnit(GraphData& g, NodeData& mul) {
  if (binaryKindOf(*mul.op) != BinaryKind::mul || mul.inputs.size() != 2 || mul.outputs.size() != 1) return false;
  const Fact& out = g.values[static_cast<std::size_t>(mul.outputs[0])].fact;
  if (!out.isConcrete() || out.type != DataType::float32) return false;
  const Shape shape = concreteShape(out);
  if (shape.empty()) return false;
  const std::int64_t width = shape.back();
  // Multiplication commutes, so either operand may be the gate; side is the plain half.
  for (int side = 0; side < 2; ++side) {
    const NodeData* gate = gateProducer(g, mul.inputs[static_cast<std::size_t>(1 - side)]);
    if (!gate || unaryKindOf(*gate->op) != UnaryKind::sigmoid || gate->inputs.size() != 1) continue;
    const int value = halfOf(g, gateProducer(g, mul.inputs[static_cast<std::size_t>(side)]), 0, width);
    // Both cuts must come from the same value, with the gate in the second half, as the kernel
    // reads it.
    if (value < 0 || halfOf(g, gateProducer(g, gate->inputs[0]), width, width) != value) continue;
    // Both halves keep their leading axes: the product has no broadcast.
    Shape whole = concreteShape(g.values[static_cast<std::size_t>(value)].fact);
    whole.back() = width;
    if (whole != shape) continue;
    // The Mul keeps its output value, so readers of the product need no rewiring.
    mul.inputs = {value};
    mul.op = makeGatedLinearUnitOp();
    return true;
  }
  return false;
}

}  // namespace platform::onnxrt
