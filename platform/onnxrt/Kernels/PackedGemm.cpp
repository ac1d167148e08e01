#include "platform/onnxrt/Kernels/PackedGemm.h"

#include "platform/onnxrt/Core/LargeMemory.h"
#include "platform/onnxrt/Exec/Parallel.h"
#include "platform/onnxrt/Kernels/PackedWeightFile.h"
#include "platform/onnxrt/Ops/Op.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace platform::onnxrt {
namespace packed {
namespace avx2 {
void multiplyPanels(const PackedMatrix::Layout& p, const float* data, std::int64_t m, const float* a, std::int64_t lda,
                    bool transA, float* c, std::int64_t ldc, bool accumulate, std::int64_t first, std::int64_t last,
                    const float* whole, std::int64_t wholeFirst, std::int64_t wholeRows);
void multiplyPanels(const PackedMatrix::Layout& p, const std::uint16_t* data, std::int64_t m, const float* a,
                    std::int64_t lda, bool transA, float* c, std::int64_t ldc, bool accumulate, std::int64_t first,
                    std::int64_t last, const float* whole, std::int64_t wholeFirst, std::int64_t wholeRows);
void packWhole(const PackedMatrix::Layout& p, const float* a, std::int64_t lda, std::int64_t m, float* out,
               std::int64_t firstTile, std::int64_t lastTile);
}
namespace avx512 {
void multiplyPanels(const PackedMatrix::Layout& p, const float* data, std::int64_t m, const float* a, std::int64_t lda,
                    bool transA, float* c, std::int64_t ldc, bool accumulate, std::int64_t first, std::int64_t last,
                    const float* whole, std::int64_t wholeFirst, std::int64_t wholeRows);
void multiplyPanels(const PackedMatrix::Layout& p, const std::uint16_t* data, std::int64_t m, const float* a,
                    std::int64_t lda, bool transA, float* c, std::int64_t ldc, bool accumulate, std::int64_t first,
                    std::int64_t last, const float* whole, std::int64_t wholeFirst, std::int64_t wholeRows);
void packWhole(const PackedMatrix::Layout& p, const float* a, std::int64_t lda, std::int64_t m, float* out,
               std::int64_t firstTile, std::int64_t lastTile);
}
namespace bf16 {
// `whole`: A rounded by convertWhole (threads that share a product round
// it once) for `wholeRows` rows, these m starting at its row `wholeFirst`.
void multiplyPanels(const PackedMatrix::Layout& p, const std::uint32_t* data, std::int64_t m, const float* a,
                    std::int64_t lda, bool transA, float* c, std::int64_t ldc, bool accumulate, std::int64_t first,
                    std::int64_t last, const std::uint32_t* whole, std::int64_t wholeFirst, std::int64_t wholeRows);
// The words of m rows of A rounded k block by k block, each block's rows
// side by side; convertWhole rounds rows [firstRow, lastRow) of them.
std::int64_t wholeWords(const PackedMatrix::Layout& p, std::int64_t m);
void convertWhole(const PackedMatrix::Layout& p, const float* a, std::int64_t lda, bool transA, std::int64_t m,
                  std::uint32_t* out, std::int64_t firstRow, std::int64_t lastRow);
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

// The float32 layout at a vector level: blocks of k as deep as let sixteen
// of a panel's blocks share a core's second-level cache (deeper blocks add
// to each tile of C fewer times).
PackedMatrix::Layout floatLayout(simd::Level level, std::int64_t k, std::int64_t n) {
  PackedMatrix::Layout l;
  l.k = k;
  l.n = n;
  l.lanes = level == simd::Level::avx512 ? 16 : 8;
  l.panelWidth = 2 * l.lanes;
  l.panels = (n + l.panelWidth - 1) / l.panelWidth;
  const std::int64_t fit = simd::caches().l2 / (16 * l.panelWidth * static_cast<std::int64_t>(sizeof(float)));
  l.depth = std::clamp<std::int64_t>(fit / 16 * 16, 128, 1024);
  return l;
}

// Panels [firstPanel, lastPanel) of alpha * op(B) in the float32 layout:
// [k block][panel][k within the block][column within the panel], zeros
// past the last column.
void packFloatPanels(const PackedMatrix::Layout& l, const float* b, std::int64_t ldb, bool transB, float alpha,
                     float* data, std::int64_t firstPanel, std::int64_t lastPanel) {
  const std::int64_t w = l.panelWidth;
  for (std::int64_t k0 = 0; k0 < l.k; k0 += l.depth) {
    const std::int64_t depth = std::min(l.depth, l.k - k0);
    float* block = data + k0 * l.panels * w;
    for (std::int64_t j = firstPanel; j < lastPanel; ++j) {
      float* panel = block + j * depth * w;
      const std::int64_t col0 = j * w, columns = std::min(w, l.n - col0);
      if (columns < w) std::fill(panel, panel + depth * w, 0.0f);
      if (transB) {
        // Column c of the panel is row col0 + c of B, read along k.
        for (std::int64_t c = 0; c < columns; ++c) {
          const float* src = b + (col0 + c) * ldb + k0;
          for (std::int64_t kk = 0; kk < depth; ++kk) panel[kk * w + c] = alpha * src[kk];
        }
      } else {
        for (std::int64_t kk = 0; kk < depth; ++kk) {
          const float* src = b + (k0 + kk) * ldb + col0;
          float* row = panel + kk * w;
          // Unscaled (attention's values, packed per call): a plain copy,
          // where the scalar loop took a fifth of p.v's time.
          if (alpha == 1.0f) std::memcpy(row, src, static_cast<std::size_t>(columns) * sizeof(float));
          else for (std::int64_t c = 0; c < columns; ++c) row[c] = alpha * src[c];
        }
      }
    }
  }
}
// alpha x as a half in `out`; whether it is exactly that value.
__attribute__((target("avx2,f16c"))) inline bool toHalf(float alpha, float x, std::uint16_t& out) {
  const float v = alpha * x;
  const unsigned short h = _cvtss_sh(v, _MM_FROUND_TO_NEAREST_INT);
  out = h;
  return std::bit_cast<std::uint32_t>(_cvtsh_ss(h)) == std::bit_cast<std::uint32_t>(v);
}

// Panels [firstPanel, lastPanel) of the float32 layout in halves, while
// every value is one exactly (the same bits back: -0 stays -0, a NaN's
// payload must survive). False at the first value that is not, with the
// panels partly written; `stop` ends the other threads' packing early.
__attribute__((target("avx2,f16c"))) bool packHalfPanels(const PackedMatrix::Layout& l, const float* b,
                                                         std::int64_t ldb, bool transB, float alpha,
                                                         std::uint16_t* data, std::int64_t firstPanel,
                                                         std::int64_t lastPanel, const std::atomic<bool>& stop) {
  const std::int64_t w = l.panelWidth;
  for (std::int64_t k0 = 0; k0 < l.k; k0 += l.depth) {
    const std::int64_t depth = std::min(l.depth, l.k - k0);
    std::uint16_t* block = data + k0 * l.panels * w;
    for (std::int64_t j = firstPanel; j < lastPanel; ++j) {
      if (stop.load(std::memory_order_relaxed)) return false;
      std::uint16_t* panel = block + j * depth * w;
      const std::int64_t col0 = j * w, columns = std::min(w, l.n - col0);
      if (columns < w) std::fill(panel, panel + depth * w, std::uint16_t{0});
      bool exact = true;
      if (transB) {
        for (std::int64_t c = 0; c < columns; ++c) {
          const float* src = b + (col0 + c) * ldb + k0;
          for (std::int64_t kk = 0; kk < depth; ++kk) exact &= toHalf(alpha, src[kk], panel[kk * w + c]);
        }
      } else {
        for (std::int64_t kk = 0; kk < depth; ++kk) {
          const float* src = b + (k0 + kk) * ldb + col0;
          std::uint16_t* row = panel + kk * w;
          std::int64_t c = 0;
          const __m256 scale = _mm256_set1_ps(alpha);
          for (; c + 8 <= columns; c += 8) {
            const __m256 v = _mm256_mul_ps(scale, _mm256_loadu_ps(src + c));
            const __m128i h = _mm256_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + c), h);
            const __m256i same = _mm256_cmpeq_epi32(_mm256_castps_si256(_mm256_cvtph_ps(h)), _mm256_castps_si256(v));
            exact &= _mm256_movemask_epi8(same) == -1;
          }
          for (; c < columns; ++c) exact &= toHalf(alpha, src[c], row[c]);
        }
      }
      if (!exact) return false;
    }
  }
  return true;
}
}  // namespace

PackedWeights::Scope::Scope(PackedWeights* cache) noexcept : previous_(currentWeights) { currentWeights = cache; }
PackedWeights::Scope::~Scope() { currentWeights = previous_; }
PackedWeights* PackedWeights::current() noexcept { return currentWeights; }

PackedWeights::Key PackedWeights::keyOf(const Tensor* tensor, bool transB, std::int64_t k, std::int64_t n,
                                        float alpha, std::int64_t batch) noexcept {
  return {tensor, transB, ReducedPrecision::allowed(), k, n, batch, alpha, static_cast<int>(simd::level())};
}

std::shared_ptr<const PackedMatrix> PackedWeights::find(const std::shared_ptr<const Tensor>& weights, bool transB,
                                                        std::int64_t k, std::int64_t n, float alpha,
                                                        std::int64_t batch) {
  {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(keyOf(weights.get(), transB, k, n, alpha, batch));
    if (found != entries_.end() && found->second.tensor.lock() == weights) return found->second.packed;
  }
  const auto origin = weights->origin();
  if (!stored_ || !origin) return nullptr;
  auto packed = stored_->find(origin->offset, origin->bytes, transB, k, n, alpha, batch);
  if (packed) keep(weights, transB, k, n, alpha, packed, batch);
  return packed;
}

void PackedWeights::keep(const std::shared_ptr<const Tensor>& weights, bool transB, std::int64_t k, std::int64_t n,
                         float alpha, std::shared_ptr<const PackedMatrix> packed, std::int64_t batch) {
  const auto origin = weights->origin();
  std::lock_guard lock(mutex_);
  // Entries of freed tensors can never be found again.
  std::erase_if(entries_, [](const auto& entry) { return entry.second.tensor.expired(); });
  if (recording_ && origin) recorded_.push_back({origin->offset, origin->bytes, transB, batch, alpha, packed});
  entries_[keyOf(weights.get(), transB, k, n, alpha, batch)] = {weights, std::move(packed)};
}

std::vector<PackedWeights::Recorded> PackedWeights::recorded() {
  std::lock_guard lock(mutex_);
  return recorded_;
}

std::size_t PackedWeights::size() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

ReducedPrecision::ReducedPrecision(bool allowed) noexcept : previous_(reducedAllowed) { reducedAllowed = allowed; }
ReducedPrecision::~ReducedPrecision() { reducedAllowed = previous_; }
bool ReducedPrecision::allowed() noexcept { return reducedAllowed; }

namespace {

// The bfloat16 layout: blocks of k such that a block of a panel takes a
// third of a core's first-level cache (256 k of 32 columns in 48 KiB), so
// that it stays there while every row of A passes it.
PackedMatrix::Layout bf16Layout(simd::Level level, std::int64_t k, std::int64_t n) {
  PackedMatrix::Layout l;
  l.k = k;
  l.n = n;
  l.lanes = level == simd::Level::avx512 ? 16 : 8;
  l.panelWidth = 2 * l.lanes;
  l.panels = (n + l.panelWidth - 1) / l.panelWidth;
  l.depth = std::clamp<std::int64_t>(simd::caches().l1 / 3 / (l.panelWidth * 2) / 32 * 32, 64, 1024);
  return l;
}

bool packsBf16(simd::Level level, std::int64_t k) {
  return reducedAllowed && k >= PackedMatrix::reducedFromDepth && level == simd::Level::avx512 && simd::hasBf16512();
}

// Elements of a storage's packing (pairs of k in 32-bit words for
// bfloat16), and of the slack the kernels may read past their end.
std::size_t packedElements(const PackedMatrix::Layout& l, PackedMatrix::Storage s) {
  const std::int64_t depth = s == PackedMatrix::Storage::bfloat16 ? (l.k + 1) / 2 : l.k;
  return static_cast<std::size_t>(depth * l.panels * l.panelWidth);
}
constexpr std::size_t slackElements(PackedMatrix::Storage s) { return s == PackedMatrix::Storage::float16 ? 32 : 16; }
constexpr std::size_t elementBytes(PackedMatrix::Storage s) {
  return s == PackedMatrix::Storage::float16 ? sizeof(std::uint16_t) : sizeof(float);
}
std::size_t storageBytesOf(const PackedMatrix::Layout& l, PackedMatrix::Storage s) {
  return (packedElements(l, s) + slackElements(s)) * elementBytes(s);
}

// The layout and bytes (slack included) pack would give op(B) of k x n
// held in `storage`, on this thread now; false where pack would not hold
// it so (another precision, a processor without the instructions).
bool layoutFor(std::int64_t k, std::int64_t n, PackedMatrix::Storage storage, PackedMatrix::Layout& layout,
               std::size_t& bytes) noexcept {
  using Storage = PackedMatrix::Storage;
  const simd::Level level = simd::level();
  // The extents bound what the layouts multiply out to.
  constexpr std::int64_t maxExtent = std::int64_t{1} << 31;
  if (level == simd::Level::scalar || k <= 0 || n <= 0 || k > maxExtent || n > maxExtent) return false;
  if (k * n > (std::int64_t{1} << 40)) return false;
  const bool bf16 = packsBf16(level, k);
  if ((storage == Storage::bfloat16) != bf16) return false;
  if (storage == Storage::float16 && !simd::hasF16c()) return false;
  layout = bf16 ? bf16Layout(level, k, n) : floatLayout(level, k, n);
  bytes = storageBytesOf(layout, storage);
  return true;
}

}  // namespace

std::shared_ptr<const PackedMatrix> PackedMatrix::over(std::int64_t k, std::int64_t n, Storage storage,
                                                       const void* data, std::size_t bytes,
                                                       std::shared_ptr<const void> owner) {
  Layout layout;
  std::size_t expected = 0;
  if (!layoutFor(k, n, storage, layout, expected) || bytes != expected ||
      reinterpret_cast<std::uintptr_t>(data) % 64 != 0) {
    return nullptr;
  }
  std::shared_ptr<PackedMatrix> p(new PackedMatrix);
  p->layout_ = layout;
  p->k_ = k;
  p->n_ = n;
  p->level_ = simd::level();
  p->storage_ = storage;
  p->owner_ = std::move(owner);
  p->data_ = const_cast<void*>(data);
  return p;
}

std::size_t PackedMatrix::storageBytes() const noexcept { return storageBytesOf(layout_, storage_); }

std::size_t PackedMatrix::packedBytes() const noexcept {
  return packedElements(layout_, storage_) * elementBytes(storage_);
}

std::shared_ptr<const PackedMatrix> PackedMatrix::pack(const float* b, std::int64_t ldb, bool transB, std::int64_t k,
                                                       std::int64_t n, float alpha, bool halves) {
  const simd::Level level = simd::level();
  if (level == simd::Level::scalar || k <= 0 || n <= 0) return nullptr;
  std::shared_ptr<PackedMatrix> p(new PackedMatrix);
  Layout& l = p->layout_;
  l = bf16Layout(level, k, n);
  p->k_ = k;
  p->n_ = n;
  p->level_ = level;
  if (packsBf16(level, k)) {
    // Pairs of k in 32-bit words: half the words of the float layout.
    p->storage_ = Storage::bfloat16;
    requireWorkingBytes(packedElements(l, Storage::bfloat16), sizeof(float));
    p->block_ = allocateLarge(storageBytesOf(l, Storage::bfloat16), 64);
    if (!p->block_) throw std::bad_alloc();
    p->data_ = p->block_.get();
    packingPool().forRange(l.panels, 4, [&](std::int64_t firstPanel, std::int64_t lastPanel) {
      packed::bf16::pack(b, ldb, transB, k, n, alpha, l, static_cast<std::uint32_t*>(p->data_), firstPanel,
                         lastPanel);
    });
    return p;
  }
  l = floatLayout(level, k, n);
  const std::size_t count = packedElements(l, Storage::float32);
  // Panels are packed side by side on the shared pool: a model's weights
  // are packed once per load, and a large pack is the bulk of its time.
  if (halves && simd::hasF16c()) {
    requireWorkingBytes(count, sizeof(std::uint16_t));
    p->block_ = allocateLarge(storageBytesOf(l, Storage::float16), 64);
    if (!p->block_) throw std::bad_alloc();
    std::atomic<bool> inexact{false};
    packingPool().forRange(l.panels, 4, [&](std::int64_t firstPanel, std::int64_t lastPanel) {
      if (!packHalfPanels(l, b, ldb, transB, alpha, static_cast<std::uint16_t*>(p->block_.get()), firstPanel,
                          lastPanel, inexact)) {
        inexact.store(true, std::memory_order_relaxed);
      }
    });
    if (!inexact.load()) {
      p->storage_ = Storage::float16;
      p->data_ = p->block_.get();
      return p;
    }
    p->block_ = {};
  }
  requireWorkingBytes(count, sizeof(float));
  p->block_ = allocateLarge(storageBytesOf(l, Storage::float32), 64);
  if (!p->block_) throw std::bad_alloc();
  p->data_ = p->block_.get();
  packingPool().forRange(l.panels, 4, [&](std::int64_t firstPanel, std::int64_t lastPanel) {
    packFloatPanels(l, b, ldb, transB, alpha, static_cast<float*>(p->data_), firstPanel, lastPanel);
  });
  return p;
}

namespace {

// A thread's scratch, kept for its next product. A product the thread
// starts while waiting on its own (the pool's threads take any task), or
// one larger than the kept size, makes do with memory of its own.
template <class T>
struct Kept {
  std::vector<T> data;
  bool busy = false;
};
using KeptFloats = Kept<float>;

template <class T>
class Scratch {
 public:
  Scratch(Kept<T>& kept, std::size_t count, std::size_t keepUpTo) {
    if (!kept.busy && count <= keepUpTo) {
      kept.busy = true;
      kept_ = &kept;
      if (kept.data.size() < count) kept.data.resize(count);
      data_ = kept.data.data();
    } else {
      own_.resize(count);
      data_ = own_.data();
    }
  }
  ~Scratch() {
    if (kept_) kept_->busy = false;
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  T* data() const { return data_; }

 private:
  Kept<T>* kept_ = nullptr;
  std::vector<T> own_;
  T* data_ = nullptr;
};
using ScratchFloats = Scratch<float>;

// How a split product cuts C: runs of whole row tiles by runs of panels.
struct Split {
  std::int64_t rowParts = 1, panelParts = 1;
};

// The cut whose tasks, dealt dynamically to the threads, end soonest, with
// one more task's time for a thread that wakes late. A task's time is
// counted in tile-by-panel products, plus its reads of A and B and its own
// start. So products of few panels (192 columns are 6 AVX-512 panels) cut
// their rows too, and panel counts that share no factor with the threads
// (16 panels on 6) leave none of them idle for a last round.
Split splitOf(std::int64_t tiles, std::int64_t panels, std::int64_t threads) {
  // Runs of two panels over all rows, where they keep the threads busy:
  // each thread then streams its own part of a large packed operand once.
  const std::int64_t runs = std::min(std::max<std::int64_t>(1, panels / 2), 4 * threads);
  const std::int64_t slots = (runs + threads - 1) / threads * threads;
  const double perRun = static_cast<double>(panels) / static_cast<double>(runs);
  if (static_cast<double>(runs) / static_cast<double>(slots) * perRun /
          static_cast<double>((panels + runs - 1) / runs) >= 0.85)
    return {1, runs};
  Split best;
  double bestCost = 1e300;
  const std::int64_t most = 4 * threads;
  for (std::int64_t rp = 1; rp <= std::min(tiles, most); ++rp) {
    for (std::int64_t pp = 1; pp <= panels && rp * pp <= most; ++pp) {
      const std::int64_t tilesPer = (tiles + rp - 1) / rp, panelsPer = (panels + pp - 1) / pp;
      const std::int64_t rounds = (rp * pp + threads - 1) / threads;
      const double task =
          static_cast<double>(tilesPer * panelsPer) + 0.25 * static_cast<double>(tilesPer + panelsPer) + 0.5;
      const double cost = static_cast<double>(rounds + 1) * task;
      if (cost < bestCost) {
        bestCost = cost;
        best = {rp, pp};
      }
    }
  }
  return best;
}

// A product of one row tile over few panels (a decoding step's projection
// of 1,024 columns on 15 threads) leaves most threads idle in its last
// round: its k blocks are cut too.
struct KSplit {
  std::int64_t panelParts = 1, kParts = 1;
};

KSplit kSplitOf(const Split& panelsOnly, const PackedMatrix::Layout& layout, std::int64_t threads) {
  const std::int64_t panels = layout.panels;
  const std::int64_t blocks = (layout.k + layout.depth - 1) / layout.depth;
  // In panel-by-block units, with a quarter unit for a task's start and
  // its copy of A.
  auto span = [&](std::int64_t pp, std::int64_t kp) {
    const std::int64_t rounds = (pp * kp + threads - 1) / threads;
    const std::int64_t units = ((panels + pp - 1) / pp) * ((blocks + kp - 1) / kp);
    return static_cast<double>(rounds) * (static_cast<double>(units) + 0.25);
  };
  KSplit best{panelsOnly.panelParts, 1};
  double bestSpan = span(best.panelParts, 1);
  const double plain = bestSpan;
  for (std::int64_t kp = 2; kp <= blocks; ++kp) {
    for (std::int64_t pp = 1; pp <= panels && pp * kp <= 8 * threads; ++pp) {
      const double t = span(pp, kp);
      if (t < bestSpan) {
        bestSpan = t;
        best = {pp, kp};
      }
    }
  }
  // Every further k part costs its partial sums' round trip: only a clear gain.
  if (bestSpan > 0.85 * plain) return {panelsOnly.panelParts, 1};
  return best;
}

// Cut by panels and by groups of k blocks. The first group adds its blocks
// into C as one pass would; every later block's sum is kept apart and added
// to C, in block order, by the task that finishes a panel last: the same
// additions in the same order as one pass, so the same sums.
// run(part, k0, out, ldo, add, first, last) multiplies k [k0, k0 + part.k)
// of panels [first, last) into `out` (row stride ldo).
template <class Run>
void multiplySplittingK(const PackedMatrix::Layout& layout, const KSplit& ks, std::int64_t m, float* c,
                        std::int64_t ldc, bool accumulate, const float* bias, const Parallel& parallel,
                        const Run& run) {
  const std::int64_t panels = layout.panels, n = layout.n, width = layout.panelWidth;
  const std::int64_t blocks = (layout.k + layout.depth - 1) / layout.depth;
  auto groupStart = [&](std::int64_t g) { return g * blocks / ks.kParts; };
  const std::int64_t later = blocks - groupStart(1);
  const auto floats = static_cast<std::size_t>(later * m * n);
  thread_local KeptFloats kept;
  ScratchFloats scratch(kept, floats, std::size_t{4} << 20);
  float* partial = scratch.data();
  std::vector<std::atomic<int>> left(static_cast<std::size_t>(panels));
  for (auto& l : left) l.store(static_cast<int>(ks.kParts), std::memory_order_relaxed);
  auto fold = [&](std::int64_t j) {
    const std::int64_t column = j * width, columns = std::min(width, n - column);
    for (std::int64_t b = 0; b < later; ++b) {
      const float* from = partial + b * m * n + column;
      for (std::int64_t i = 0; i < m; ++i) {
        float* to = c + i * ldc + column;
        const float* p = from + i * n;
        for (std::int64_t x = 0; x < columns; ++x) to[x] += p[x];
      }
    }
  };
  parallel.forRange(ks.panelParts * ks.kParts, 1, [&](std::int64_t firstTask, std::int64_t lastTask) {
    for (std::int64_t t = firstTask; t < lastTask; ++t) {
      const std::int64_t q = t / ks.kParts, g = t % ks.kParts;
      const std::int64_t first = q * panels / ks.panelParts, last = (q + 1) * panels / ks.panelParts;
      if (last <= first) continue;
      const std::int64_t b0 = groupStart(g), b1 = groupStart(g + 1);
      auto blockRun = [&](std::int64_t from, std::int64_t to, float* out, std::int64_t ldo, bool add) {
        PackedMatrix::Layout part = layout;
        const std::int64_t k0 = from * layout.depth;
        part.k = std::min(layout.k, to * layout.depth) - k0;
        run(part, k0, out, ldo, add, first, last);
      };
      if (g == 0) {
        if (bias) {
          const std::int64_t column = first * width, columns = std::min(n, last * width) - column;
          for (std::int64_t i = 0; i < m; ++i) {
            std::memcpy(c + i * ldc + column, bias + column, static_cast<std::size_t>(columns) * sizeof(float));
          }
        }
        blockRun(b0, b1, c, ldc, accumulate);
      } else {
        for (std::int64_t b = b0; b < b1; ++b) blockRun(b, b + 1, partial + (b - groupStart(1)) * m * n, n, false);
      }
      for (std::int64_t j = first; j < last; ++j) {
        if (left[static_cast<std::size_t>(j)].fetch_sub(1, std::memory_order_acq_rel) == 1) fold(j);
      }
    }
  });
}

// C = A * the packed operand (layout over data, as PackedMatrix::multiply).
// With a bias (one value per column), each part of C starts as the bias and
// takes the product added, on the thread that computes it.
void multiplyPacked(const PackedMatrix::Layout& layout, const void* data, PackedMatrix::Storage storage,
                    simd::Level level,
                    std::int64_t m, const float* a, std::int64_t lda, float* c, std::int64_t ldc, bool accumulate,
                    const Parallel& parallel, bool transA, const float* bias = nullptr,
                    std::int64_t firstPanel = 0, std::int64_t lastPanel = -1) {
  if (m <= 0) return;
  const std::int64_t k = layout.k, n = layout.n;
  const bool wide = level == simd::Level::avx512;
  const bool reduced = storage == PackedMatrix::Storage::bfloat16;
  const bool half = storage == PackedMatrix::Storage::float16;
  accumulate = accumulate || bias;
  // Rows [row0, row0 + rows) of C (row stride ldo, from `out`) over k
  // [k0, k0 + part.k) of the packing, panels [first, last), by the storage
  // and the level.
  auto kernel = [&](const PackedMatrix::Layout& part, std::int64_t k0, std::int64_t row0, std::int64_t rows,
                    float* out, std::int64_t ldo, bool add, std::int64_t first, std::int64_t last,
                    const void* whole) {
    const float* ar = transA ? a + k0 * lda + row0 : a + row0 * lda + k0;
    const std::int64_t offset = k0 * layout.panels * layout.panelWidth;
    const auto* copied = static_cast<const float*>(whole);
    if (reduced) {
      packed::bf16::multiplyPanels(part, static_cast<const std::uint32_t*>(data) + offset / 2, rows, ar, lda, transA,
                                   out, ldo, add, first, last, static_cast<const std::uint32_t*>(whole), row0, m);
    } else if (half) {
      const auto* halves = static_cast<const std::uint16_t*>(data) + offset;
      if (wide) {
        packed::avx512::multiplyPanels(part, halves, rows, ar, lda, transA, out, ldo, add, first, last, copied, row0, m);
      } else {
        packed::avx2::multiplyPanels(part, halves, rows, ar, lda, transA, out, ldo, add, first, last, copied, row0, m);
      }
    } else {
      const auto* floats = static_cast<const float*>(data) + offset;
      if (wide) {
        packed::avx512::multiplyPanels(part, floats, rows, ar, lda, transA, out, ldo, add, first, last, copied, row0, m);
      } else {
        packed::avx2::multiplyPanels(part, floats, rows, ar, lda, transA, out, ldo, add, first, last, copied, row0, m);
      }
    }
  };
  // Rows [row0, row0 + rows) of C, panels [first, last); `whole`: all of A
  // copied by packWhole (rounded by convertWhole for a bfloat16 operand).
  auto run = [&](std::int64_t row0, std::int64_t rows, std::int64_t first, std::int64_t last, const void* whole) {
    float* cr = c + row0 * ldc;
    if (bias) {
      const std::int64_t column = first * layout.panelWidth;
      const std::int64_t columns = std::min(n, last * layout.panelWidth) - column;
      for (std::int64_t r = 0; r < rows && columns > 0; ++r) {
        std::memcpy(cr + r * ldc + column, bias + column, static_cast<std::size_t>(columns) * sizeof(float));
      }
    }
    kernel(layout, 0, row0, rows, cr, ldc, accumulate, first, last, whole);
  };
  if (lastPanel >= 0) {
    // One part of a split the caller makes.
    run(0, m, firstPanel, lastPanel, nullptr);
    return;
  }
  const double work = static_cast<double>(m) * static_cast<double>(n) * static_cast<double>(k);
  // A packed operand larger than half a core's second-level cache comes
  // from further out on every call: then even a few rows (a recurrent
  // layer's step) are worth splitting, each thread streaming its panels.
  const double bytes = static_cast<double>(k) * static_cast<double>(layout.panels * layout.panelWidth) *
                       (storage == PackedMatrix::Storage::float32 ? 4.0 : 2.0);
  const bool streamed = bytes * 2.0 > static_cast<double>(simd::caches().l2);
  if (parallel.threads() <= 1 || (work < 2.0e6 && !(streamed && work >= 1.0e5))) {
    run(0, m, 0, layout.panels, nullptr);
    return;
  }
  // Cuts between whole tiles keep every row in the tile it has on one
  // thread: the same sums whatever the cut.
  const std::int64_t rows = wide ? 12 : 6;
  const std::int64_t tiles = (m + rows - 1) / rows;
  const Split split = splitOf(tiles, layout.panels, parallel.threads());
  if (!reduced && tiles == 1 && streamed) {
    const KSplit ks = kSplitOf(split, layout, parallel.threads());
    if (ks.kParts > 1) {
      auto runPart = [&](const PackedMatrix::Layout& part, std::int64_t k0, float* out, std::int64_t ldo, bool add,
                         std::int64_t first, std::int64_t last) {
        kernel(part, k0, 0, m, out, ldo, add, first, last, nullptr);
      };
      multiplySplittingK(layout, ks, m, c, ldc, accumulate, bias, parallel, runPart);
      return;
    }
  }
  auto runParts = [&](const void* whole) {
    parallel.forRange(split.rowParts * split.panelParts, 1, [&](std::int64_t firstTask, std::int64_t lastTask) {
      for (std::int64_t t = firstTask; t < lastTask; ++t) {
        const std::int64_t r = t / split.panelParts, q = t % split.panelParts;
        const std::int64_t row0 = r * tiles / split.rowParts * rows;
        const std::int64_t row1 = std::min(m, (r + 1) * tiles / split.rowParts * rows);
        const std::int64_t first = q * layout.panels / split.panelParts;
        const std::int64_t last = (q + 1) * layout.panels / split.panelParts;
        if (row1 > row0 && last > first) run(row0, row1 - row0, first, last, whole);
      }
    });
  };
  // Split by panels, every thread would round the same rows of A to
  // bfloat16 again: they are rounded once, side by side, and shared.
  if (reduced && split.panelParts > 1) {
    thread_local Kept<std::uint32_t> kept;
    Scratch<std::uint32_t> scratch(kept, static_cast<std::size_t>(packed::bf16::wholeWords(layout, m)), SIZE_MAX);
    std::uint32_t* out = scratch.data();
    parallel.forRange(tiles, 2, [&](std::int64_t first, std::int64_t last) {
      packed::bf16::convertWhole(layout, a, lda, transA, m, out, first * rows, std::min(m, last * rows));
    });
    runParts(out);
    return;
  }
  // Split by panels, every thread would copy the same rows of A tile by
  // tile for its own panels: where the copy pays (as multiplyPanels
  // decides), A is copied once, the threads sharing the rows, and then read
  // by all of them.
  if (!reduced && !transA && m >= rows && (layout.panels >= 8 || lda % 512 == 0)) {
    const auto floats = static_cast<std::size_t>(tiles * rows * k);
    thread_local KeptFloats kept;
    ScratchFloats scratch(kept, floats, SIZE_MAX);
    float* out = scratch.data();
    parallel.forRange(tiles, 2, [&](std::int64_t first, std::int64_t last) {
      if (wide) packed::avx512::packWhole(layout, a, lda, m, out, first, last);
      else packed::avx2::packWhole(layout, a, lda, m, out, first, last);
    });
    runParts(out);
    return;
  }
  runParts(nullptr);
}

}  // namespace

void PackedMatrix::multiply(std::int64_t m, const float* a, std::int64_t lda, float* c, std::int64_t ldc,
                            bool accumulate, const Parallel& parallel, bool transA) const {
  multiplyPacked(layout_, data_, storage_, level_, m, a, lda, c, ldc, accumulate, parallel, transA);
}

void PackedMatrix::multiplyPanels(std::int64_t m, const float* a, std::int64_t lda, const float* bias, float* c,
                                  std::int64_t ldc, bool accumulate, std::int64_t firstPanel,
                                  std::int64_t lastPanel) const {
  static const Parallel single(1);
  firstPanel = std::clamp<std::int64_t>(firstPanel, 0, layout_.panels);
  lastPanel = std::clamp<std::int64_t>(lastPanel, firstPanel, layout_.panels);
  multiplyPacked(layout_, data_, storage_, level_, m, a, lda, c, ldc, accumulate, single, false, bias, firstPanel,
                 lastPanel);
}

void PackedMatrix::multiplyAddingBias(std::int64_t m, const float* a, std::int64_t lda, const float* bias, float* c,
                                      std::int64_t ldc, const Parallel& parallel) const {
  multiplyPacked(layout_, data_, storage_, level_, m, a, lda, c, ldc, false, parallel, false, bias);
}

bool PackedMatrix::multiplyOnce(bool transA, bool transB, std::int64_t m, std::int64_t n, std::int64_t k, float alpha,
                                const float* a, std::int64_t lda, const float* b, std::int64_t ldb, float* c,
                                std::int64_t ldc, bool accumulate, const Parallel& parallel) {
  const simd::Level level = simd::level();
  if (level == simd::Level::scalar || m <= 0 || n <= 0 || k <= 0) return false;
  const Layout l = floatLayout(level, k, n);
  const auto floats = static_cast<std::size_t>(k * l.panels * l.panelWidth);
  // Kept for the thread's next product, as multiply keeps its copy of A,
  // unless so large that keeping it would hold memory long after.
  thread_local KeptFloats kept;
  ScratchFloats scratch(kept, floats, std::size_t{4} << 20);
  float* data = scratch.data();
  const double work = static_cast<double>(m) * static_cast<double>(n) * static_cast<double>(k);
  const auto packPanels = [&](std::int64_t first, std::int64_t last) {
    packFloatPanels(l, b, ldb, transB, alpha, data, first, last);
  };
  if (parallel.threads() > 1 && work >= 2.0e6) {
    parallel.forRange(l.panels, 4, [&](std::int64_t first, std::int64_t last) { packPanels(first, last); });
  } else {
    packPanels(0, l.panels);
  }
  multiplyPacked(l, data, Storage::float32, level, m, a, lda, c, ldc, accumulate, parallel, transA);
  return true;
}

}  // namespace platform::onnxrt
