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
  std::int64_t lda = 0, ldb = 0;
  std::vector<std::int64_t> aOffsets, bOffsets;  // per batch element
};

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
    const std::int64_t block = g_.m * g_.n;
    const bool packedBatches = !batches_.empty() && batches_.front()->usable();
    if (!b && !packedBatches) throw weightsGone();
    auto one = [&](std::int64_t i, const Parallel& parallel) {
      float* ci = c + i * block;
      if (bias) {
        for (std::int64_t r = 0; r < g_.m; ++r) std::memcpy(ci + r * g_.n, bias, static_cast<std::size_t>(g_.n) * sizeof(float));
      }
      const std::int64_t bOffset = g_.bOffsets[static_cast<std::size_t>(i)];
      if (packedBatches) {
        batches_[static_cast<std::size_t>(bOffset / (g_.k * g_.n))]->multiply(
            g_.m, a + g_.aOffsets[static_cast<std::size_t>(i)], g_.lda, ci, g_.n, bias != nullptr, parallel);
        return;
      }
      gemm(transA_, transB_, g_.m, g_.n, g_.k, alpha_, a + g_.aOffsets[static_cast<std::size_t>(i)], g_.lda,
           b + bOffset, g_.ldb, bias ? 1.0f : 0.0f, ci, g_.n, parallel);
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
              g_.m, a + g_.aOffsets[static_cast<std::size_t>(i)], g_.lda, bias, c + i * block, g_.n, false, p0, p1);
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

class MatMulOp final : public Op {
 public:
  MatMulOp(bool transA, bool transB, bool bias) : transA_(transA), transB_(transB), bias_(bias) {}
  std::string_view type() const override { return "MatMul"; }

  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    requireFloat(inputs[0], "MatMul");
    requireFloat(inputs[1], "MatMul");
    DimShape a = shapeOf(inputs[0]);
    DimShape b = shapeOf(inputs[1]);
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
    return {Fact(typeOf(inputs[0]), out)};
  }

  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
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
    const Shape batchA(a.begin(), a.end() - 2);
    const Shape batchB(b.begin(), b.end() - 2);
    if (batchB.empty() || elementCount(batchB) == 1) {
      if (!transA_ && g.m > 0) {
        // One product: a's batches are more rows.
        g.m *= elementCount(batchA);
        g.aOffsets = {0};
        g.bOffsets = {0};
        (void)outputs;
        auto packed = packConstant(inputs[1], transB_, g.k, g.n);
        return std::make_unique<MatMulKernel>(std::move(g), transA_, transB_, bias_, 1.0f, std::move(packed));
      }
    }
    const std::vector<Shape> batches{batchA, batchB};
    const Shape out = broadcastShapes(batches);
    const std::int64_t count = elementCount(out);
    // Offsets of each broadcast batch element in a and in b.
    auto offsets = [&](const Shape& shape, std::int64_t matrix) {
      std::vector<std::int64_t> result;
      std::vector<std::int64_t> index(out.size(), 0);
      for (std::int64_t i = 0; i < count; ++i) {
        std::int64_t offset = 0;
        std::int64_t stride = matrix;
        for (std::size_t d = out.size(); d-- > 0;) {
          const std::size_t sd = d + shape.size() - out.size();
          if (d + shape.size() >= out.size()) {
            const std::int64_t len = shape[sd];
            if (len != 1) offset += index[d] * stride;
            stride *= len;
          }
        }
        result.push_back(offset);
        for (std::size_t d = out.size(); d-- > 0;) {
          if (++index[d] < out[d]) break;
          index[d] = 0;
        }
      }
      return result;
    };
    g.aOffsets = offsets(batchA, a[a.size() - 1] * a[a.size() - 2]);
    g.bOffsets = offsets(batchB, b[b.size() - 1] * b[b.size() - 2]);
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
    if ((c.streams[0].streamed() && c.streams[0].axis == ka) || (c.streams[1].streamed() && c.streams[1].axis == kb)) {
      rejectStreaming("the product sums along the streaming axis");
    }
    if (bias_ && c.streams[2].streamed()) rejectStreaming("the bias changes along the streaming axis");
    return StreamDecision::frameLocal();
  }

  bool transA() const { return transA_; }
  bool transB() const { return transB_; }
  bool hasBias() const { return bias_; }

 private:
  bool transA_, transB_, bias_;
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
  if (!m || m->hasBias() || !bias.value || !bias.shape || bias.shape->size() != 1) return nullptr;
  if (inputs[1].rank() < 2) return nullptr;
  const DimShape& b = shapeOf(inputs[1]);
  const Dim& n = m->transB() ? b[b.size() - 2] : b[b.size() - 1];
  if (!provablyEqual(n, (*bias.shape)[0])) return nullptr;
  return std::make_shared<MatMulOp>(m->transA(), m->transB(), true);
}

OpPtr fuseTransposeIntoMatMul(const Op& op, int operand, const Op& transpose, const Fact& transposeInput) {
  auto* m = dynamic_cast<const MatMulOp*>(&op);
  const auto* perm = transposePermutation(transpose);
  if (!m || !perm || !*perm) return nullptr;
  const int rank = transposeInput.rank();
  if (rank < 2 || static_cast<int>((*perm)->size()) != rank) return nullptr;
  // Only a swap of the last two axes.
  for (int i = 0; i < rank - 2; ++i) {
    if ((**perm)[static_cast<std::size_t>(i)] != i) return nullptr;
  }
  if ((**perm)[static_cast<std::size_t>(rank - 2)] != rank - 1 || (**perm)[static_cast<std::size_t>(rank - 1)] != rank - 2) {
    return nullptr;
  }
  if (operand == 0) return std::make_shared<MatMulOp>(!m->transA(), m->transB(), m->hasBias());
  return std::make_shared<MatMulOp>(m->transA(), !m->transB(), m->hasBias());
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
