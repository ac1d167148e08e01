#include "platform/onnxrt/Kernels/PackedGemm.h"

#include "platform/onnxrt/Core/LargeMemory.h"
#include "platform/onnxrt/Exec/Parallel.h"
#include "platform/onnxrt/Ops/Op.h"

#include <algorithm>
#include <new>
#include <cstring>
#include <vector>

namespace platform::onnxrt {
namespace packed {
namespace avx2 {
void multiplyPanels(const PackedMatrix::Layout& p, const float* data, std::int64_t m, const float* a, std::int64_t lda,
                    bool transA, float* c, std::int64_t ldc, bool accumulate, std::int64_t first, std::int64_t last,
                    const float* whole);
void packWhole(const PackedMatrix::Layout& p, const float* a, std::int64_t lda, std::int64_t m, float* out,
               std::int64_t firstTile, std::int64_t lastTile);
}
namespace avx512 {
void multiplyPanels(const PackedMatrix::Layout& p, const float* data, std::int64_t m, const float* a, std::int64_t lda,
                    bool transA, float* c, std::int64_t ldc, bool accumulate, std::int64_t first, std::int64_t last,
                    const float* whole);
void packWhole(const PackedMatrix::Layout& p, const float* a, std::int64_t lda, std::int64_t m, float* out,
               std::int64_t firstTile, std::int64_t lastTile);
}
namespace bf16 {
void multiplyPanels(const PackedMatrix::Layout& p, const std::uint32_t* data, std::int64_t m, const float* a,
                    std::int64_t lda, bool transA, float* c, std::int64_t ldc, bool accumulate, std::int64_t first,
                    std::int64_t last);
// Panels [firstPanel, lastPanel) of the layout.
void pack(const float* b, std::int64_t ldb, bool transB, std::int64_t k, std::int64_t n, float alpha,
          const PackedMatrix::Layout& l, std::uint32_t* data, std::int64_t firstPanel, std::int64_t lastPanel);
}
}  // namespace packed

namespace {
thread_local bool reducedAllowed = false;

const Parallel& packingPool() {
  static const Parallel pool(processCores());
  return pool;
}
}  // namespace

namespace {
thread_local PackedWeights* currentWeights = nullptr;
}  // namespace

PackedWeights::Scope::Scope(PackedWeights* cache) noexcept : previous_(currentWeights) { currentWeights = cache; }
PackedWeights::Scope::~Scope() { currentWeights = previous_; }
PackedWeights* PackedWeights::current() noexcept { return currentWeights; }

PackedWeights::Key PackedWeights::keyOf(const Tensor* tensor, bool transB, std::int64_t k, std::int64_t n,
                                        float alpha) noexcept {
  return {tensor, transB, ReducedPrecision::allowed(), k, n, alpha, static_cast<int>(simd::level())};
}

std::shared_ptr<const PackedMatrix> PackedWeights::find(const std::shared_ptr<const Tensor>& weights, bool transB,
                                                        std::int64_t k, std::int64_t n, float alpha) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(keyOf(weights.get(), transB, k, n, alpha));
  if (found == entries_.end() || found->second.tensor.lock() != weights) return nullptr;
  return found->second.packed;
}

void PackedWeights::keep(const std::shared_ptr<const Tensor>& weights, bool transB, std::int64_t k, std::int64_t n,
                         float alpha, std::shared_ptr<const PackedMatrix> packed) {
  std::lock_guard lock(mutex_);
  // Entries of freed tensors can never be found again.
  std::erase_if(entries_, [](const auto& entry) { return entry.second.tensor.expired(); });
  entries_[keyOf(weights.get(), transB, k, n, alpha)] = {weights, std::move(packed)};
}

std::size_t PackedWeights::size() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

ReducedPrecision::ReducedPrecision(bool allowed) noexcept : previous_(reducedAllowed) { reducedAllowed = allowed; }
ReducedPrecision::~ReducedPrecision() { reducedAllowed = previous_; }
bool ReducedPrecision::allowed() noexcept { return reducedAllowed; }

std::shared_ptr<const PackedMatrix> PackedMatrix::pack(const float* b, std::int64_t ldb, bool transB, std::int64_t k,
                                                       std::int64_t n, float alpha) {
  const simd::Level level = simd::level();
  if (level == simd::Level::scalar || k <= 0 || n <= 0) return nullptr;
  std::shared_ptr<PackedMatrix> p(new PackedMatrix);
  Layout& l = p->layout_;
  l.k = k;
  l.n = n;
  l.lanes = level == simd::Level::avx512 ? 16 : 8;
  l.panelWidth = 2 * l.lanes;
  l.panels = (n + l.panelWidth - 1) / l.panelWidth;
  // bfloat16 blocks of k: a block of a panel takes a third of a core's
  // first-level cache (256 k of 32 columns in 48 KiB), so that it stays
  // there while every row of A passes it.
  l.depth = std::clamp<std::int64_t>(simd::caches().l1 / 3 / (l.panelWidth * 2) / 32 * 32, 64, 1024);
  p->k_ = k;
  p->n_ = n;
  p->level_ = level;
  if (reducedAllowed && k >= reducedFromDepth && level == simd::Level::avx512 && simd::hasBf16512()) {
    // Pairs of k in 32-bit words: half the words of the float layout.
    p->bf16_ = true;
    const std::int64_t words = (k + 1) / 2 * l.panels * l.panelWidth;
    requireWorkingBytes(static_cast<std::uint64_t>(words), sizeof(float));
    p->storage_ = allocateLarge((static_cast<std::size_t>(words) + 16) * sizeof(float), 64);
    if (!p->storage_) throw std::bad_alloc();
    p->data_ = static_cast<float*>(p->storage_.get());
    packingPool().forRange(l.panels, 4, [&](std::int64_t firstPanel, std::int64_t lastPanel) {
      packed::bf16::pack(b, ldb, transB, k, n, alpha, l, reinterpret_cast<std::uint32_t*>(p->data_), firstPanel,
                         lastPanel);
    });
    return p;
  }
  // Blocks of k as deep as let sixteen of a panel's blocks share a core's
  // second-level cache: deeper blocks add to each tile of C fewer times.
  const std::int64_t fit = simd::caches().l2 / (16 * l.panelWidth * static_cast<std::int64_t>(sizeof(float)));
  l.depth = std::clamp<std::int64_t>(fit / 16 * 16, 128, 1024);
  const std::int64_t count = k * l.panels * l.panelWidth;
  requireWorkingBytes(static_cast<std::uint64_t>(count), sizeof(float));
  p->storage_ = allocateLarge((static_cast<std::size_t>(count) + 16) * sizeof(float), 64);
  if (!p->storage_) throw std::bad_alloc();
  p->data_ = static_cast<float*>(p->storage_.get());
  // [k block][panel][k within the block][column within the panel], zeros
  // past the last column.
  // Panels are packed side by side on the shared pool: a model's weights
  // are packed once per load, and a large pack is the bulk of its time.
  packingPool().forRange(l.panels, 4, [&](std::int64_t firstPanel, std::int64_t lastPanel) {
  for (std::int64_t k0 = 0; k0 < k; k0 += l.depth) {
    const std::int64_t depth = std::min(l.depth, k - k0);
    float* block = p->data_ + k0 * l.panels * l.panelWidth;
    for (std::int64_t j = firstPanel; j < lastPanel; ++j) {
      float* panel = block + j * depth * l.panelWidth;
      for (std::int64_t kk = 0; kk < depth; ++kk) {
        float* row = panel + kk * l.panelWidth;
        for (std::int64_t c = 0; c < l.panelWidth; ++c) {
          const std::int64_t col = j * l.panelWidth + c;
          const std::int64_t r = k0 + kk;
          row[c] = col < n ? alpha * (transB ? b[col * ldb + r] : b[r * ldb + col]) : 0.0f;
        }
      }
    }
  }
  });
  return p;
}

void PackedMatrix::multiply(std::int64_t m, const float* a, std::int64_t lda, float* c, std::int64_t ldc,
                            bool accumulate, const Parallel& parallel, bool transA) const {
  if (m <= 0) return;
  const bool wide = level_ == simd::Level::avx512;
  auto run = [&](std::int64_t first, std::int64_t last, const float* whole) {
    if (bf16_) {
      packed::bf16::multiplyPanels(layout_, reinterpret_cast<const std::uint32_t*>(data_), m, a, lda, transA, c, ldc,
                                   accumulate, first, last);
    } else if (wide) {
      packed::avx512::multiplyPanels(layout_, data_, m, a, lda, transA, c, ldc, accumulate, first, last, whole);
    } else {
      packed::avx2::multiplyPanels(layout_, data_, m, a, lda, transA, c, ldc, accumulate, first, last, whole);
    }
  };
  const double work = static_cast<double>(m) * static_cast<double>(n_) * static_cast<double>(k_);
  // A packed operand larger than half a core's second-level cache comes
  // from further out on every call: then even a few rows (a recurrent
  // layer's step) are worth splitting, each thread streaming its panels.
  const double bytes = static_cast<double>(k_) * static_cast<double>(layout_.panels * layout_.panelWidth) *
                       (bf16_ ? 2.0 : 4.0);
  const bool streamed = bytes * 2.0 > static_cast<double>(simd::caches().l2);
  if (parallel.threads() <= 1 || (work < 2.0e6 && !(streamed && work >= 1.0e5))) {
    run(0, layout_.panels, nullptr);
    return;
  }
  // Split by panels, every thread would copy the same rows of A tile by
  // tile for its own panels: where the copy pays (as multiplyPanels
  // decides), A is copied once, the threads sharing the rows, and then read
  // by all of them.
  const std::int64_t rows = wide ? 12 : 6;
  if (!bf16_ && !transA && m >= rows && (layout_.panels >= 8 || lda % 512 == 0)) {
    const std::int64_t tiles = (m + rows - 1) / rows;
    const auto floats = static_cast<std::size_t>(tiles * rows * k_);
    // Kept for the thread's next product; a product this thread starts
    // while waiting on its own (the pool's threads take any task) makes do
    // with a copy of its own.
    struct Kept {
      std::vector<float> data;
      bool busy = false;
    };
    thread_local Kept kept;
    std::vector<float> own;
    float* out = nullptr;
    struct Release {
      Kept* kept;
      ~Release() {
        if (kept) kept->busy = false;
      }
    } release{nullptr};
    if (!kept.busy) {
      kept.busy = true;
      release.kept = &kept;
      if (kept.data.size() < floats) kept.data.resize(floats);
      out = kept.data.data();
    } else {
      own.resize(floats);
      out = own.data();
    }
    parallel.forRange(tiles, 2, [&](std::int64_t first, std::int64_t last) {
      if (wide) packed::avx512::packWhole(layout_, a, lda, m, out, first, last);
      else packed::avx2::packWhole(layout_, a, lda, m, out, first, last);
    });
    parallel.forRange(layout_.panels, 2, [&](std::int64_t first, std::int64_t last) { run(first, last, out); });
    return;
  }
  parallel.forRange(layout_.panels, 2, [&](std::int64_t first, std::int64_t last) { run(first, last, nullptr); });
}

}  // namespace platform::onnxrt
