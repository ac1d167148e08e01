/*
 * Folds the arithmetic in front of a last-axis softmax into the softmax node, and runs the folded
 * node. The rewrite walks backwards from the softmax input through its producers, taking off a key
 * mask, then a one-element constant scale, then a sum of two scores, and at the end swaps the
 * node's inputs and operator. The operator checks three input slots, the last two of which may be
 * absent, and compiles to a kernel holding row count, row length and scale. The kernel spreads the
 * rows over threads and builds and normalises each one in the output buffer.
 */
#include "platform/onnxrt/Ops/AttentionSoftmax.h"

#include "platform/onnxrt/Exec/Parallel.h"
#include "platform/onnxrt/Kernels/VectorMath.h"
#include "platform/onnxrt/Ops/ElementwiseOps.h"

#include <algorithm>

namespace platform::onnxrt {
namespace {

// A null second or third input pointer stands for an absent addend or mask.
class AttentionSoftmaxKernel final : public Kernel {
 public:
  AttentionSoftmaxKernel(std::int64_t rows, std::int64_t length, bool scaled, float scale)
      : rows_(rows), length_(length), scaled_(scaled), scale_(scale) {}
  void run(const KernelIo& io) const override {
    const float* a = static_cast<const float*>(io.inputs[0]);
    const float* b = static_cast<const float*>(io.inputs[1]);
    const float* mask = static_cast<const float*>(io.inputs[2]);
    float* y = static_cast<float*>(io.outputs[0]);
    // The row length also sets the grain below: rows of 512 give 4096 / 512 = 8 rows, rows longer
    // than 4096 give 1, and the inner max keeps a zero length from being divided by.
    const std::int64_t n = length_;
    // The scale held by value, so the loops need not reload it after every
    // store (a float that a store to the row might alias).
    io.parallel.forRange(rows_, std::max<std::int64_t>(1, 4096 / std::max<std::int64_t>(1, n)),
                         [&, scaled = scaled_, scale = scale_](std::int64_t first, std::int64_t last) {
                           for (std::int64_t r = first; r < last; ++r) {
                             const float* ar = a + r * n;
                             float* yr = y + r * n;
                             // Each step rounded as its node rounds it.
                             if (!b && !mask) {
                               // The scale in the pass that finds the maximum.
                               vmath::softmax(ar, yr, n, scaled ? scale : 1.0f);
                               continue;
                             }
                             const float* br = b ? b + r * n : nullptr;
                             for (std::int64_t i = 0; i < n; ++i) {
                               float v = ar[i];
                               if (br) v = v + br[i];
                               // The order is part of the result: scores 1 and 2, scale 0.5 and
                               // mask -1 give (1 + 2) * 0.5 - 1 = 0.5. Adding the mask before
                               // scaling would halve it too.
                               if (scaled) v = v * scale;
                               // Indexed by key alone, without r * n, since one mask row serves
                               // the whole tensor.
                               if (mask) v = v + mask[i];
                               yr[i] = v;
                             }
                             vmath::softmax(yr, yr, n);
                           }
                         });
  }

 private:
  std::int64_t rows_, length_;
  bool scaled_;
  float scale_;
};

class AttentionSoftmaxOp final : public Op {
 public:
  AttentionSoftmaxOp(bool scaled, float scale) : scaled_(scaled), scale_(scale) {}
  std::string_view type() const override { return "AttentionSoftmax"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    // The count stays three even when the addend or mask is missing; a missing one keeps its slot
    // and is marked absent.
    if (inputs.size() != 3) failNode("takes scores, an addend and a mask");
    for (const Fact& f : inputs) {
      if (!f.absent && typeOf(f) != DataType::float32) failNode("takes float32 inputs");
    }
    const DimShape& s = shapeOf(inputs[0]);
    if (s.empty()) failNode("takes scores of rank 1 at least");
    if (!inputs[1].absent && shapeOf(inputs[1]) != s) failNode("the addend must have the scores' shape");
    if (!inputs[2].absent) {
      const DimShape& m = shapeOf(inputs[2]);
      // Lengths that cannot be proved equal are refused. For scores [2, 8, 16, 64] the mask has to
      // be [1, 1, 1, 64].
      if (m.size() != s.size() || !provablyEqual(m.back(), s.back())) failNode("the mask must be one row of keys");
      for (std::size_t i = 0; i + 1 < m.size(); ++i) {
        if (!m[i].isConstant() || m[i].value() != 1) failNode("the mask must be one row of keys");
      }
    }
    return {Fact(DataType::float32, s)};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const Shape s = concreteShape(inputs[0]);
    const std::int64_t n = s.back();
    // Leading axes collapse into rows: [2, 8, 16, 64] gives 16384 / 64 = 256 rows. An empty last
    // axis gives zero rows instead of a division by zero.
    return std::make_unique<AttentionSoftmaxKernel>(n > 0 ? elementCount(s) / n : 0, n, scaled_, scale_);
  }
  // Each row is read before it is written.
  int inPlaceInput(std::span<const Fact>, std::span<const Fact>) const override { return 0; }

 private:
  bool scaled_;
  float scale_;
};

// Gives null for a missing value (negative index) and for one that no node produces. The pointer
// reaches into g.nodes, so use it before that list changes.
const NodeData* scoreProducer(const GraphData& g, int v) {
  const int p = v >= 0 ? g.values[static_cast<std::size_t>(v)].producer : -1;
  return p >= 0 ? &g.nodes[static_cast<std::size_t>(p)] : nullptr;
}

}  // namespace

OpPtr makeAttentionSoftmaxOp(bool scaled, float scale) { return std::make_shared<AttentionSoftmaxOp>(scaled, scale); }

// The node is changed just before returning true; a false return leaves it as it was. Producers
// that were folded in stay in the graph, so other readers of their outputs still find them.
bool fuseAttentionSoftmax(GraphData& g, NodeData& softmax) {
  if (softmax.inputs.size() != 1 || softmax.outputs.size() != 1) return false;
  const Fact& out = g.values[static_cast<std::size_t>(softmax.outputs[0])].fact;
  if (!out.isConcrete() || out.type != DataType::float32 || out.shape->empty()) return false;
  const int rank = static_cast<int>(out.shape->size());
  if (!isSoftmaxOverLastAxis(*softmax.op, rank)) return false;
  const Shape shape = concreteShape(out);
  auto full = [&](int v) {
    if (v < 0) return false;
    const Fact& f = g.values[static_cast<std::size_t>(v)].fact;
    return f.isConcrete() && f.type == DataType::float32 && concreteShape(f) == shape;
  };
  // Indexes without checking the sign, so callers test v >= 0 first.
  auto keyRow = [&](int v) {
    const Fact& f = g.values[static_cast<std::size_t>(v)].fact;
    if (!f.isConcrete() || f.type != DataType::float32) return false;
    const Shape m = concreteShape(f);
    if (m.size() != shape.size() || m.back() != shape.back()) return false;
    return std::all_of(m.begin(), m.end() - 1, [](std::int64_t d) { return d == 1; });
  };
  int x = softmax.inputs[0], mask = -1, addend = -1;
  bool scaled = false;
  float scale = 1.0f;
  if (!full(x)) return false;
  // The mask, added last.
  if (const NodeData* p = scoreProducer(g, x); p && binaryKindOf(*p->op) == BinaryKind::add && p->inputs.size() == 2) {
    for (int side = 0; side < 2; ++side) {
      const int m = p->inputs[static_cast<std::size_t>(side)], other = p->inputs[static_cast<std::size_t>(1 - side)];
      // When the scores themselves are [1, ..., 1, keys], both operands look like a key row; the
      // !full test then declines to name either one the mask.
      if (m >= 0 && keyRow(m) && !full(m) && full(other)) {
        mask = m;
        x = other;
        break;
      }
    }
  }
  // The scale: a constant of one element.
  if (const NodeData* p = scoreProducer(g, x); p && binaryKindOf(*p->op) == BinaryKind::mul && p->inputs.size() == 2) {
    for (int side = 0; side < 2; ++side) {
      const int s = p->inputs[static_cast<std::size_t>(side)], other = p->inputs[static_cast<std::size_t>(1 - side)];
      if (s < 0 || !full(other)) continue;
      const Fact& f = g.values[static_cast<std::size_t>(s)].fact;
      if (!f.value || f.value->type() != DataType::float32 || f.value->elementCount() != 1) continue;
      scaled = true;
      scale = f.value->data<float>()[0];
      x = other;
      break;
    }
  }
  // Two scores summed; only with the scale or mask after them, which is
  // what makes the fusion worth its while.
  if (const NodeData* p = scoreProducer(g, x);
      (scaled || mask >= 0) && p && binaryKindOf(*p->op) == BinaryKind::add && p->inputs.size() == 2 &&
      full(p->inputs[0]) && full(p->inputs[1])) {
    // Traced for Add(Mul(Add(a, b), 0.5), m): x moved from the outer sum to the product to the
    // inner sum, and ends at a, with b the addend, m the mask and 0.5 the scale.
    addend = p->inputs[1];
    x = p->inputs[0];
  }
  if (!scaled && mask < 0) return false;
  // An addend or mask still at -1 marks an absent input. With three inputs the node fails the size
  // test at the top, so a second call leaves it alone.
  softmax.inputs = {x, addend, mask};
  softmax.op = makeAttentionSoftmaxOp(scaled, scale);
  return true;
}

}  // namespace platform::onnxrt
