// Matrix products with a constant right operand packed once, when the plan
// is made, into column panels our own AVX2 / AVX-512 micro-kernels read
// straight through (OpenBLAS repacks its operands on every call and has no
// public way to keep them packed).
#pragma once

#include "platform/onnxrt/Core/LargeMemory.h"
#include "platform/onnxrt/Kernels/Simd.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::onnxrt {

class Parallel;

// While one lives on a thread, constant operands packed there may be held
// in bfloat16 where the processor computes it natively (sums stay float32).
// Plans set it for models whose metadata allows reduced precision.
class ReducedPrecision {
 public:
  explicit ReducedPrecision(bool allowed) noexcept;
  ~ReducedPrecision();
  ReducedPrecision(const ReducedPrecision&) = delete;
  ReducedPrecision& operator=(const ReducedPrecision&) = delete;
  static bool allowed() noexcept;

 private:
  bool previous_;
};

class PackedMatrix;
class PackedWeightFile;
class Tensor;

// The packed copies of one plan's constant weights, shared by every kernel
// the plan compiles: at planning, and at run time for each new shape of a
// step whose shapes settle only then, in every session. A weight is then
// packed once, not once per session and per window length. Safe to use
// from several threads.
class PackedWeights {
 public:
  // While one lives on a thread, products compiled there look up and keep
  // their packed weights in `cache` (none: each packs its own).
  class Scope {
   public:
    explicit Scope(PackedWeights* cache) noexcept;
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    PackedWeights* previous_;
  };
  static PackedWeights* current() noexcept;

  // The packing kept for `weights` (b of PackedMatrix::pack: its whole
  // data, or its matrix `batch` of k x n for a batch of them) with these
  // parameters at the current precision and vector level, or null. Keyed
  // by the tensor itself: a tensor freed and another made at its address
  // is not taken for it.
  std::shared_ptr<const PackedMatrix> find(const std::shared_ptr<const Tensor>& weights, bool transB, std::int64_t k,
                                           std::int64_t n, float alpha, std::int64_t batch = 0);
  void keep(const std::shared_ptr<const Tensor>& weights, bool transB, std::int64_t k, std::int64_t n, float alpha,
            std::shared_ptr<const PackedMatrix> packed, std::int64_t batch = 0);
  // Packings kept.
  std::size_t size();

  // Where find looks next for a weight read from a file (Tensor::origin)
  // before it is packed: packings kept beside that file.
  void useStored(std::shared_ptr<const PackedWeightFile> stored) noexcept { stored_ = std::move(stored); }
  // From now on every packing kept of a weight read from a file is also
  // recorded, for PackedWeightFile::write.
  void record() noexcept { recording_ = true; }
  struct Recorded {
    std::uint64_t originOffset = 0, originBytes = 0;
    bool transB = false;
    std::int64_t batch = 0;
    float alpha = 1.0f;
    std::shared_ptr<const PackedMatrix> packed;
  };
  std::vector<Recorded> recorded();

 private:
  struct Key {
    const Tensor* tensor;
    bool transB, reduced;
    std::int64_t k, n, batch;
    float alpha;
    int level;
    auto operator<=>(const Key&) const = default;
  };
  struct Entry {
    std::weak_ptr<const Tensor> tensor;
    std::shared_ptr<const PackedMatrix> packed;
  };
  static Key keyOf(const Tensor* tensor, bool transB, std::int64_t k, std::int64_t n, float alpha,
                   std::int64_t batch) noexcept;
  std::mutex mutex_;
  std::map<Key, Entry> entries_;
  std::shared_ptr<const PackedWeightFile> stored_;
  bool recording_ = false;
  std::vector<Recorded> recorded_;
};

class PackedMatrix {
 public:
  // alpha * op(B), op(B) of k x n (B^T when transB; ldb B's row stride).
  // Null when the processor has no vector level the packed kernels serve.
  // Held in halves when every value is one (weights stored as halves) and
  // `halves` allows it: the kernels widen them as they load, so the sums
  // are those of the float32 packing, read from half the memory.
  static std::shared_ptr<const PackedMatrix> pack(const float* b, std::int64_t ldb, bool transB, std::int64_t k,
                                                  std::int64_t n, float alpha = 1.0f, bool halves = true);

  // Rows of C the widest micro-kernel of the current vector level holds
  // (12 for AVX-512, 6 for AVX2): callers cut their row blocks to it.
  static std::int64_t tileRows() noexcept { return simd::level() == simd::Level::avx512 ? 12 : 6; }

  std::int64_t rows() const noexcept { return k_; }
  std::int64_t columns() const noexcept { return n_; }
  // Whether the kernels run at the level it was packed for (tests and
  // benchmarks may lower the level; the caller then takes the plain path).
  bool usable() const noexcept { return simd::level() >= level_; }
  // Held in bfloat16 (see ReducedPrecision).
  bool isReduced() const noexcept { return storage_ == Storage::bfloat16; }
  // Held in halves, each exactly its float32 value.
  bool isHalf() const noexcept { return storage_ == Storage::float16; }
  // The least depth (k) held in bfloat16: below it rounding the other
  // operand costs more than the product saves (one thread, AVX-512 BF16:
  // k = 16 runs at 0.4-1.0x of float32, k >= 32 at 1.07-3.2x, over
  // m 1..749 and n 16..4096; bench/OnnxRuntimeBench BM_ReducedPrecisionMatMul).
  static constexpr std::int64_t reducedFromDepth = 32;

  // C (m x n, row stride ldc) = A (m x k, row stride lda) * this, added to
  // C when `accumulate`; transA: A is given as its transpose (k x m, row
  // stride lda). Split over the threads by runs of row tiles and of
  // column panels; each element is summed in the same order whatever the
  // thread count.
  void multiply(std::int64_t m, const float* a, std::int64_t lda, float* c, std::int64_t ldc, bool accumulate,
                const Parallel& parallel, bool transA = false) const;
  // C = A * this + bias (n values, one per column): as multiply with
  // `accumulate` over rows of the bias, each thread writing the bias into
  // its own part of C.
  void multiplyAddingBias(std::int64_t m, const float* a, std::int64_t lda, const float* bias, float* c,
                          std::int64_t ldc, const Parallel& parallel) const;
  // Column panels [firstPanel, lastPanel) of multiply (or, with a bias, of
  // multiplyAddingBias) on the calling thread: for a caller that splits
  // several products over the pool at once. The same sums as multiply.
  std::int64_t panels() const noexcept { return layout_.panels; }
  void multiplyPanels(std::int64_t m, const float* a, std::int64_t lda, const float* bias, float* c, std::int64_t ldc,
                      bool accumulate, std::int64_t firstPanel, std::int64_t lastPanel) const;

  // C (m x n, row stride ldc) = alpha * op(A) * op(B), added to C when
  // `accumulate`, for a B that changes from call to call: packed into the
  // calling thread's scratch, then split as multiply splits (the same sums
  // whatever the thread count, and no OpenBLAS threads beside the pool's).
  // False, with nothing written, where the packed kernels do not serve.
  static bool multiplyOnce(bool transA, bool transB, std::int64_t m, std::int64_t n, std::int64_t k, float alpha,
                           const float* a, std::int64_t lda, const float* b, std::int64_t ldb, float* c,
                           std::int64_t ldc, bool accumulate, const Parallel& parallel);

  struct Layout {
    std::int64_t k = 0, n = 0, lanes = 0, panelWidth = 0, panels = 0, depth = 0;  // depth: rows per k block
  };
  enum class Storage : unsigned char { float32, bfloat16, float16 };

  // A packing over memory `owner` keeps alive (a mapped file), `bytes` of
  // it at `data` (64-byte aligned) as pack would lay op(B) of k x n out in
  // `storage` on this thread now; null where they do not fit that (another
  // precision, a processor without the instructions, other sizes).
  static std::shared_ptr<const PackedMatrix> over(std::int64_t k, std::int64_t n, Storage storage, const void* data,
                                                  std::size_t bytes, std::shared_ptr<const void> owner);

  Storage storage() const noexcept { return storage_; }
  // The packed values: storageBytes() with the slack the kernels may read
  // past the end, packedBytes() without (it is never used).
  const void* packedData() const noexcept { return data_; }
  std::size_t storageBytes() const noexcept;
  std::size_t packedBytes() const noexcept;

 private:
  PackedMatrix() = default;
  Layout layout_;
  std::int64_t k_ = 0, n_ = 0;
  simd::Level level_ = simd::Level::scalar;
  Storage storage_ = Storage::float32;
  LargeBlock block_;
  std::shared_ptr<const void> owner_;  // instead of block_ for a packing over a mapped file
  void* data_ = nullptr;  // 64-byte aligned
};

}  // namespace platform::onnxrt
