// Matrix products: MatMul (with broadcast batches, and internally with
// transposed operands and a bias) and Gemm.

#include "platform/onnxrt/Exec/Parallel.h"
#include "platform/onnxrt/Kernels/Broadcast.h"
#include "platform/onnxrt/Kernels/Gemm.h"
#include "platform/onnxrt/Kernels/PackedGemm.h"
#include "platform/onnxrt/Ops/DataOps.h"
#include "platform/onnxrt/Ops/Fusions.h"
#include "platform/onnxrt/Ops/OpFactory.h"

#include <cstring>

namespace platform::onnxrt {
namespace {

void requireFloat(const Fact& f, const char* what) {
  if (!isFloating(typeOf(f))) unsupported(std::string(what) + " of " + std::string(name(typeOf(f))));
}

struct Geometry {
  std::int64_t m = 0, n = 0, k = 0;
  std::int64_t lda = 0, ldb = 0, ldc = 0;
  std::vector<std::int64_t> aOffsets, bOffsets, cOffsets;  // per batch element
};

// The axes of x permuted: axis d of the result is axis perm[d] of x (no
// permutation: x itself).
template <class S>
S permuted(const S& x, const std::vector<std::int64_t>& perm) {
  if (perm.empty()) return x;
  S out;
  for (const std::int64_t d : perm) out.push_back(x[static_cast<std::size_t>(d)]);
  return out;
}

// The element strides of the axes of a row-major tensor of `shape` seen
// through `perm` (as permuted orders its axes).
std::vector<std::int64_t> permutedStrides(const Shape& shape, const std::vector<std::int64_t>& perm) {
  return permuted(contiguousStrides(shape), perm);
}

// The offset of each element of the batch `out` in a tensor of `shape` (its
// batch axes, all but the last two, the last of out's) with element
// `strides`, broadcast along its axes of one.
std::vector<std::int64_t> batchOffsets(const Shape& out, const Shape& shape, const std::vector<std::int64_t>& strides) {
  const std::int64_t count = elementCount(out);
  const std::size_t first = out.size() - (shape.size() - 2);
  std::vector<std::int64_t> result;
  result.reserve(static_cast<std::size_t>(count));
  std::vector<std::int64_t> index(out.size(), 0);
  for (std::int64_t i = 0; i < count; ++i) {
    std::int64_t offset = 0;
    for (std::size_t d = first; d < out.size(); ++d) {
      if (shape[d - first] != 1) offset += index[d] * strides[d - first];
    }
    result.push_back(offset);
    for (std::size_t d = out.size(); d-- > 0;) {
      if (++index[d] < out[d]) break;
      index[d] = 0;
    }
  }
  return result;
}

// The plan let go of weights a kernel packed; they are gone if the vector
// level is lowered below the packing's after planning (tests only).
OnnxError weightsGone() {
  return OnnxError(OnnxError::Kind::invalidInput,
                   "the product's weights were packed for a vector level no longer in use; plan again at this level");
}

// A constant right operand of one product (matrix `batch` of k x n of a
// batch of them), packed for our kernels.
std::shared_ptr<const PackedMatrix> packConstant(const Fact& b, bool transB, std::int64_t k, std::int64_t n,
                                                 float alpha = 1.0f, std::int64_t batches = 1,
                                                 std::int64_t batch = 0) {
  if (!b.value || storageType(b.value->type()) != DataType::float32 || b.value->elementCount() != batches * k * n) {
    return nullptr;
  }
  PackedWeights* cache = PackedWeights::current();
  if (cache) {
    if (auto packed = cache->find(b.value, transB, k, n, alpha, batch)) return packed;
  }
  auto packed = PackedMatrix::pack(b.value->data<float>() + batch * k * n, transB ? k : n, transB, k, n, alpha);
  if (cache && packed) cache->keep(b.value, transB, k, n, alpha, packed, batch);
  return packed;
}

class MatMulKernel final : public Kernel {
 public:
  MatMulKernel(Geometry g, bool transA, bool transB, bool bias, float alpha,
               std::shared_ptr<const PackedMatrix> packed = nullptr,
               std::vector<std::shared_ptr<const PackedMatrix>> packedBatches = {})
      : g_(std::move(g)), transA_(transA), transB_(transB), bias_(bias), alpha_(alpha), packed_(std::move(packed)),
        batches_(std::move(packedBatches)) {}

  void run(const KernelIo& io) const override {
    const float* a = static_cast<const float*>(io.inputs[0]);
    const float* b = static_cast<const float*>(io.inputs[1]);
    const float* bias = bias_ ? static_cast<const float*>(io.inputs[2]) : nullptr;
    float* c = static_cast<float*>(io.outputs[0]);
    if (packed_ && packed_->usable()) {
      if (bias) packed_->multiplyAddingBias(g_.m, a, g_.lda, bias, c, g_.n, io.parallel);
      else packed_->multiply(g_.m, a, g_.lda, c, g_.n, false, io.parallel);
      return;
    }
    const std::int64_t batches = static_cast<std::int64_t>(g_.aOffsets.size());
    const bool packedBatches = !batches_.empty() && batches_.front()->usable();
    if (!b && !packedBatches) throw weightsGone();
    auto one = [&](std::int64_t i, const Parallel& parallel) {
      float* ci = c + g_.cOffsets[static_cast<std::size_t>(i)];
      if (bias) {
        for (std::int64_t r = 0; r < g_.m; ++r) std::memcpy(ci + r * g_.ldc, bias, static_cast<std::size_t>(g_.n) * sizeof(float));
      }
      const std::int64_t bOffset = g_.bOffsets[static_cast<std::size_t>(i)];
      if (packedBatches) {
        batches_[static_cast<std::size_t>(bOffset / (g_.k * g_.n))]->multiply(
            g_.m, a + g_.aOffsets[static_cast<std::size_t>(i)], g_.lda, ci, g_.ldc, bias != nullptr, parallel);
        return;
      }
      gemm(transA_, transB_, g_.m, g_.n, g_.k, alpha_, a + g_.aOffsets[static_cast<std::size_t>(i)], g_.lda,
           b + bOffset, g_.ldb, bias ? 1.0f : 0.0f, ci, g_.ldc, parallel);
    };
    const int threads = io.parallel.threads();
    const double work = static_cast<double>(batches) * static_cast<double>(g_.m) * static_cast<double>(g_.n) *
                        static_cast<double>(g_.k);
    if (packedBatches && threads > 1 && batches < threads && g_.m <= PackedMatrix::tileRows() && work >= 2.0e6) {
      // Few-row products of a batch of matrices (a decoder's per-slot
      // heads): one pass of the pool over all their panels keeps every
      // thread busy to the end, where one product after another would leave
      // most of them idle in each one's last round.
      const std::int64_t panels = batches_.front()->panels();
      io.parallel.forRange(batches * panels, 2, [&](std::int64_t first, std::int64_t last) {
        while (first < last) {
          const std::int64_t i = first / panels, p0 = first % panels;
          const std::int64_t p1 = std::min(panels, p0 + (last - first));
          const std::int64_t bOffset = g_.bOffsets[static_cast<std::size_t>(i)];
          batches_[static_cast<std::size_t>(bOffset / (g_.k * g_.n))]->multiplyPanels(
              g_.m, a + g_.aOffsets[static_cast<std::size_t>(i)], g_.lda, bias, c + g_.cOffsets[static_cast<std::size_t>(i)],
              g_.ldc, false, p0, p1);
          first += p1 - p0;
        }
      });
      return;
    }
    static const Parallel single(1);
    // Small batches (attention over a few positions) cost less in a row
    // than the pool's wake-up and join.
    if (!packedBatches && work < 2.5e5) {
      for (std::int64_t i = 0; i < batches; ++i) one(i, single);
    } else if (batches >= threads && threads > 1) {
      io.parallel.forRange(batches, 1, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t i = first; i < last; ++i) one(i, single);
      });
    } else {
      for (std::int64_t i = 0; i < batches; ++i) one(i, io.parallel);
    }
  }

 private:
  Geometry g_;
  bool transA_, transB_, bias_;
  float alpha_;
  std::shared_ptr<const PackedMatrix> packed_;  // constant b, packed at planning
  // Or each matrix of a constant batch of them, in b's order.
  std::vector<std::shared_ptr<const PackedMatrix>> batches_;

 public:
  bool holdsInput(std::size_t index) const override { return index == 1 && (packed_ || !batches_.empty()); }
};

// With permutations (fused transposes of other axes than the last two:
// attention's heads), an operand is its input's axes permuted before any
// transposing flag applies, and the output is the product's axes permuted:
// the kernels read and write them in place through strides.
class MatMulOp final : public Op {
 public:
  struct Permutations {
    std::vector<std::int64_t> a, b, y;  // empty: none
  };
  MatMulOp(bool transA, bool transB, bool bias, Permutations perms = {})
      : transA_(transA), transB_(transB), bias_(bias), perms_(std::move(perms)) {}
  std::string_view type() const override { return "MatMul"; }

  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    requireFloat(inputs[0], "MatMul");
    requireFloat(inputs[1], "MatMul");
    DimShape a = permuted(shapeOf(inputs[0]), perms_.a);
    DimShape b = permuted(shapeOf(inputs[1]), perms_.b);
    if (a.empty() || b.empty()) failNode("MatMul of a scalar");
    const bool vectorA = a.size() == 1;
    const bool vectorB = b.size() == 1;
    if (vectorA) a.insert(a.begin(), Dim(1));
    if (vectorB) b.push_back(Dim(1));
    if (transA_) std::swap(a[a.size() - 1], a[a.size() - 2]);
    if (transB_) std::swap(b[b.size() - 1], b[b.size() - 2]);
    const Dim& ka = a[a.size() - 1];
    const Dim& kb = b[b.size() - 2];
    if (ka.isConstant() && kb.isConstant() && ka.value() != kb.value()) {
      failNode("inner dimensions " + std::to_string(ka.value()) + " and " + std::to_string(kb.value()) + " differ");
    }
    const std::vector<DimShape> batches{DimShape(a.begin(), a.end() - 2), DimShape(b.begin(), b.end() - 2)};
    DimShape out = broadcastShapes(batches);
    if (!vectorA) out.push_back(a[a.size() - 2]);
    if (!vectorB) out.push_back(b[b.size() - 1]);
    if (bias_) {
      const DimShape& c = shapeOf(inputs[2]);
      if (c.size() != 1 || !provablyEqual(c[0], b[b.size() - 1])) failNode("the bias must match the columns");
    }
    return {Fact(typeOf(inputs[0]), permuted(out, perms_.y))};
  }

  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    if (permutes()) return compilePermuted(inputs, outputs);
    Shape a = concreteShape(inputs[0]);
    Shape b = concreteShape(inputs[1]);
    if (a.size() == 1) a.insert(a.begin(), 1);
    if (b.size() == 1) b.push_back(1);
    Geometry g;
    g.m = transA_ ? a[a.size() - 1] : a[a.size() - 2];
    g.k = transA_ ? a[a.size() - 2] : a[a.size() - 1];
    g.n = transB_ ? b[b.size() - 2] : b[b.size() - 1];
    g.lda = a[a.size() - 1];
    g.ldb = b[b.size() - 1];
    g.ldc = g.n;
    const Shape batchA(a.begin(), a.end() - 2);
    const Shape batchB(b.begin(), b.end() - 2);
    if (batchB.empty() || elementCount(batchB) == 1) {
      if (!transA_ && g.m > 0) {
        // One product: a's batches are more rows.
        g.m *= elementCount(batchA);
        g.aOffsets = {0};
        g.bOffsets = {0};
        g.cOffsets = {0};
        (void)outputs;
        auto packed = packConstant(inputs[1], transB_, g.k, g.n);
        return std::make_unique<MatMulKernel>(std::move(g), transA_, transB_, bias_, 1.0f, std::move(packed));
      }
    }
    const std::vector<Shape> batches{batchA, batchB};
    const Shape out = broadcastShapes(batches);
    const std::int64_t count = elementCount(out);
    g.aOffsets = batchOffsets(out, a, contiguousStrides(a));
    g.bOffsets = batchOffsets(out, b, contiguousStrides(b));
    for (std::int64_t i = 0; i < count; ++i) g.cOffsets.push_back(i * g.m * g.n);
    // A constant batch of matrices (per-slot heads) is packed matrix by
    // matrix, as a single one would be.
    std::vector<std::shared_ptr<const PackedMatrix>> packedBatches;
    if (!transA_ && g.m > 0 && inputs[1].value) {
      const std::int64_t matrices = elementCount(batchB);
      for (std::int64_t j = 0; j < matrices; ++j) {
        auto packed = packConstant(inputs[1], transB_, g.k, g.n, 1.0f, matrices, j);
        if (!packed) {
          packedBatches.clear();
          break;
        }
        packedBatches.push_back(std::move(packed));
      }
    }
    return std::make_unique<MatMulKernel>(std::move(g), transA_, transB_, bias_, 1.0f, nullptr,
                                          std::move(packedBatches));
  }

  StreamDecision stream(const StreamContext& c) const override {
    // The contracted axis must not be the streaming one.
    const int ra = c.inputs[0].rank();
    const int rb = c.inputs[1].rank();
    const int ka = ra == 1 ? 0 : (transA_ ? ra - 2 : ra - 1);
    const int kb = rb == 1 ? 0 : (transB_ ? rb - 1 : rb - 2);
    // The inputs' own axes the operands' contracted axes are.
    const auto inputAxis = [](const std::vector<std::int64_t>& perm, int axis) {
      return perm.empty() ? axis : static_cast<int>(perm[static_cast<std::size_t>(axis)]);
    };
    if ((c.streams[0].streamed() && c.streams[0].axis == inputAxis(perms_.a, ka)) ||
        (c.streams[1].streamed() && c.streams[1].axis == inputAxis(perms_.b, kb))) {
      rejectStreaming("the product sums along the streaming axis");
    }
    if (bias_ && c.streams[2].streamed()) rejectStreaming("the bias changes along the streaming axis");
    return StreamDecision::frameLocal();
  }

  bool transA() const { return transA_; }
  bool transB() const { return transB_; }
  bool hasBias() const { return bias_; }
  const Permutations& permutations() const { return perms_; }
  bool permutes() const { return !perms_.a.empty() || !perms_.b.empty() || !perms_.y.empty(); }

 private:
  // Every product of the batch through strides: no operand copied, none
  // packed at planning (a fused transpose's input is no constant).
  std::unique_ptr<Kernel> compilePermuted(std::span<const Fact> inputs, std::span<const Fact> outputs) const {
    const Shape ap = concreteShape(inputs[0]), bp = concreteShape(inputs[1]), yp = concreteShape(outputs[0]);
    const Shape a = permuted(ap, perms_.a), b = permuted(bp, perms_.b);
    const std::vector<std::int64_t> sa = permutedStrides(ap, perms_.a), sb = permutedStrides(bp, perms_.b);
    const std::size_t ra = a.size(), rb = b.size(), ry = yp.size();
    // The product's axis perm[e] is the output's axis e.
    const std::vector<std::int64_t> physical = contiguousStrides(yp);
    std::vector<std::int64_t> sy(ry, 1);
    Shape product(ry, 1);
    for (std::size_t e = 0; e < ry; ++e) {
      const auto d = perms_.y.empty() ? e : static_cast<std::size_t>(perms_.y[e]);
      sy[d] = physical[e];
      product[d] = yp[e];
    }
    Geometry g;
    g.m = transA_ ? a[ra - 1] : a[ra - 2];
    g.k = transA_ ? a[ra - 2] : a[ra - 1];
    g.n = transB_ ? b[rb - 2] : b[rb - 1];
    // Row i, depth k of A at i si + k sk; depth k, column j of B at k tk + j tj.
    const std::int64_t si = transA_ ? sa[ra - 1] : sa[ra - 2], sk = transA_ ? sa[ra - 2] : sa[ra - 1];
    const std::int64_t tk = transB_ ? sb[rb - 1] : sb[rb - 2], tj = transB_ ? sb[rb - 2] : sb[rb - 1];
    const bool ta = sk != 1, tb = tj != 1;
    g.lda = ta ? sk : si;
    g.ldb = tb ? tj : tk;
    g.ldc = sy[ry - 2];
    if ((ta && si != 1) || (tb && tk != 1) || sy[ry - 1] != 1) failNode("the fused transposes leave no unit stride");
    const Shape out(product.begin(), product.end() - 2);
    g.aOffsets = batchOffsets(out, a, sa);
    g.bOffsets = batchOffsets(out, b, sb);
    g.cOffsets = batchOffsets(out, product, sy);
    return std::make_unique<MatMulKernel>(std::move(g), ta, tb, bias_, 1.0f);
  }

  bool transA_, transB_, bias_;
  Permutations perms_;
};

class GemmKernel final : public Kernel {
 public:
  GemmKernel(std::int64_t m, std::int64_t n, std::int64_t k, bool transA, bool transB, float alpha, float beta,
             std::optional<BroadcastLayout> c, std::shared_ptr<const PackedMatrix> packed)
      : m_(m), n_(n), k_(k), transA_(transA), transB_(transB), alpha_(alpha), beta_(beta), c_(std::move(c)),
        packed_(std::move(packed)) {}
  void run(const KernelIo& io) const override {
    const float* a = static_cast<const float*>(io.inputs[0]);
    const float* b = static_cast<const float*>(io.inputs[1]);
    float* y = static_cast<float*>(io.outputs[0]);
    float beta = 0.0f;
    if (c_ && beta_ != 0.0f) {
      const float* c = static_cast<const float*>(io.inputs[2]);
      forEachRow<1>(*c_, 0, c_->rows(), [&](const auto& off, std::int64_t o, std::int64_t n, const auto& s) {
        for (std::int64_t i = 0; i < n; ++i) y[o + i] = beta_ * c[off[0] + i * s[0]];
      });
      beta = 1.0f;
    }
    if (packed_ && packed_->usable() && !transA_) {
      packed_->multiply(m_, a, k_, y, n_, beta != 0.0f, io.parallel);  // alpha is packed in
      return;
    }
    if (!b) throw weightsGone();
    gemm(transA_, transB_, m_, n_, k_, alpha_, a, transA_ ? m_ : k_, b, transB_ ? k_ : n_, beta, y, n_, io.parallel);
  }

 private:
  std::int64_t m_, n_, k_;
  bool transA_, transB_;
  float alpha_, beta_;
  std::optional<BroadcastLayout> c_;
  std::shared_ptr<const PackedMatrix> packed_;  // constant B times alpha, packed at planning

 public:
  bool holdsInput(std::size_t index) const override { return index == 1 && packed_ && !transA_; }
};

class GemmOp final : public Op {
 public:
  GemmOp(float alpha, float beta, bool transA, bool transB)
      : alpha_(alpha), beta_(beta), transA_(transA), transB_(transB) {}
  std::string_view type() const override { return "Gemm"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    requireFloat(inputs[0], "Gemm");
    const DimShape& a = shapeOf(inputs[0]);
    const DimShape& b = shapeOf(inputs[1]);
    if (a.size() != 2 || b.size() != 2) failNode("Gemm takes matrices");
    const Dim m = transA_ ? a[1] : a[0];
    const Dim ka = transA_ ? a[0] : a[1];
    const Dim kb = transB_ ? b[1] : b[0];
    const Dim n = transB_ ? b[0] : b[1];
    if (ka.isConstant() && kb.isConstant() && ka.value() != kb.value()) failNode("inner dimensions differ");
    const DimShape out{m, n};
    if (inputs.size() > 2 && !inputs[2].absent) {
      const std::vector<DimShape> shapes{out, shapeOf(inputs[2])};
      if (broadcastShapes(shapes).size() != 2) failNode("C does not broadcast to the output");
    }
    return {Fact(typeOf(inputs[0]), out)};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    const Shape a = concreteShape(inputs[0]);
    const Shape out = concreteShape(outputs[0]);
    const std::int64_t k = transA_ ? a[0] : a[1];
    std::optional<BroadcastLayout> c;
    if (inputs.size() > 2 && !inputs[2].absent) {
      const std::vector<Shape> shapes{concreteShape(inputs[2])};
      c = planBroadcast(out, shapes);
    }
    auto packed = transA_ ? nullptr : packConstant(inputs[1], transB_, k, out[1], alpha_);
    return std::make_unique<GemmKernel>(out[0], out[1], k, transA_, transB_, alpha_, beta_, std::move(c),
                                        std::move(packed));
  }
  StreamDecision stream(const StreamContext& c) const override {
    const int ka = transA_ ? 0 : 1;
    const int kb = transB_ ? 1 : 0;
    if ((c.streams[0].streamed() && c.streams[0].axis == ka) || (c.streams[1].streamed() && c.streams[1].axis == kb)) {
      rejectStreaming("the product sums along the streaming axis");
    }
    if (c.streams.size() > 2 && c.streams[2].streamed()) rejectStreaming("C changes along the streaming axis");
    return StreamDecision::frameLocal();
  }

 private:
  float alpha_, beta_;
  bool transA_, transB_;
};

}  // namespace

OpPtr fuseBiasIntoMatMul(const Op& op, std::span<const Fact> inputs, const Fact& bias) {
  auto* m = dynamic_cast<const MatMulOp*>(&op);
  if (!m || m->hasBias() || m->permutes() || !bias.value || !bias.shape || bias.shape->size() != 1) return nullptr;
  if (inputs[1].rank() < 2) return nullptr;
  const DimShape& b = shapeOf(inputs[1]);
  const Dim& n = m->transB() ? b[b.size() - 2] : b[b.size() - 1];
  if (!provablyEqual(n, (*bias.shape)[0])) return nullptr;
  return std::make_shared<MatMulOp>(m->transA(), m->transB(), true);
}

namespace {
// A full permutation of `rank` axes, or none.
const std::vector<std::int64_t>* permutationOf(const Op& transpose, int rank) {
  const auto* perm = transposePermutation(transpose);
  if (!perm || !*perm || static_cast<int>((*perm)->size()) != rank) return nullptr;
  std::vector<char> seen(static_cast<std::size_t>(rank), 0);
  for (const std::int64_t d : **perm) {
    if (d < 0 || d >= rank || seen[static_cast<std::size_t>(d)]) return nullptr;
    seen[static_cast<std::size_t>(d)] = 1;
  }
  return &**perm;
}
}  // namespace

OpPtr fuseTransposeIntoMatMul(const Op& op, std::span<const Fact> matmulInputs, int operand, const Op& transpose,
                              const Fact& transposeInput) {
  auto* m = dynamic_cast<const MatMulOp*>(&op);
  const int rank = transposeInput.rank();
  const auto* perm = permutationOf(transpose, rank);
  if (!m || !perm || rank < 2) return nullptr;
  MatMulOp::Permutations perms = m->permutations();
  std::vector<std::int64_t>& own = operand == 0 ? perms.a : perms.b;
  // The flags apply after an operand's permutation: one already there
  // would have to be composed.
  if (!own.empty()) return nullptr;
  bool lastTwo = true;
  for (int i = 0; i < rank - 2; ++i) lastTwo = lastTwo && (*perm)[static_cast<std::size_t>(i)] == i;
  lastTwo = lastTwo && (*perm)[static_cast<std::size_t>(rank - 2)] == rank - 1 &&
            (*perm)[static_cast<std::size_t>(rank - 1)] == rank - 2;
  if (lastTwo) {
    if (operand == 0) return std::make_shared<MatMulOp>(!m->transA(), m->transB(), m->hasBias(), perms);
    return std::make_shared<MatMulOp>(m->transA(), !m->transB(), m->hasBias(), perms);
  }
  // Other axes (attention's heads): read in place when the input's last
  // axis, of unit stride, stays one of the matrix's two. Constant weights
  // keep their packing (and a bias its fusion), and a constant is better
  // transposed once at planning.
  bool identity = true;
  for (int i = 0; i < rank; ++i) identity = identity && (*perm)[static_cast<std::size_t>(i)] == i;
  if (rank < 3 || identity || transposeInput.value || matmulInputs.size() < 2 || matmulInputs[1].value) return nullptr;
  if ((*perm)[static_cast<std::size_t>(rank - 1)] != rank - 1 && (*perm)[static_cast<std::size_t>(rank - 2)] != rank - 1) {
    return nullptr;
  }
  own = *perm;
  return std::make_shared<MatMulOp>(m->transA(), m->transB(), m->hasBias(), perms);
}

OpPtr fuseTransposeAfterMatMul(const Op& op, std::span<const Fact> matmulInputs, const Op& transpose,
                               const Fact& product) {
  auto* m = dynamic_cast<const MatMulOp*>(&op);
  const int rank = product.rank();
  const auto* perm = permutationOf(transpose, rank);
  // Written in place when the columns stay the last axis, of unit stride;
  // constant weights keep their packing.
  if (!m || !perm || rank < 3 || !m->permutations().y.empty() || (*perm)[static_cast<std::size_t>(rank - 1)] != rank - 1 ||
      matmulInputs.size() < 2 || matmulInputs[1].value) {
    return nullptr;
  }
  MatMulOp::Permutations perms = m->permutations();
  perms.y = *perm;
  return std::make_shared<MatMulOp>(m->transA(), m->transB(), m->hasBias(), perms);
}

void addLinearOps(OpTable& table) {
  table["MatMul"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(2, 2);
    return std::make_shared<MatMulOp>(false, false, false);
  };
  table["Gemm"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(2, 3);
    return std::make_shared<GemmOp>(s.attributes.getFloat("alpha", 1.0f), s.attributes.getFloat("beta", 1.0f),
                                    s.attributes.getInt("transA", 0) != 0, s.attributes.getInt("transB", 0) != 0);
  };
}

}  // namespace platform::onnxrt
