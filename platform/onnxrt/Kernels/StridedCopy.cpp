#include "platform/onnxrt/Kernels/StridedCopy.h"

#include "platform/onnxrt/Exec/Parallel.h"
#include "platform/onnxrt/Kernels/SmallIndex.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/dsp/Simd/VectorClones.h"

namespace platform::onnxrt {

StridedView simplified(StridedView view) {
  StridedView out;
  out.offset = view.offset;
  for (std::size_t i = 0; i < view.shape.size(); ++i) {
    if (view.shape[i] == 1) continue;
    if (!out.shape.empty() && out.strides.back() == view.strides[i] * view.shape[i]) {
      out.shape.back() *= view.shape[i];
      out.strides.back() = view.strides[i];
    } else {
      out.shape.push_back(view.shape[i]);
      out.strides.push_back(view.strides[i]);
    }
  }
  return out;
}

namespace {

// Side of the square blocks a transpose is copied in: the source lines a
// block reads stay in the first-level cache while its columns are written.
constexpr std::int64_t kBlock = 16;
// Bytes below which a copy stays on the calling thread, and the least a
// thread takes: smaller pieces cost more to hand out than to copy.
constexpr std::int64_t kSplitBytes = 64 << 10;

// The source offset of row `row` (all axes but the last, in order) of the
// axes [0, rank - 1) other than `skip`.
std::int64_t rowOffset(const StridedView& v, std::int64_t row, std::size_t skip) {
  std::int64_t offset = v.offset;
  for (std::size_t d = v.shape.size() - 1; d-- > 0;) {
    if (d == skip) continue;
    offset += row % v.shape[d] * v.strides[d];
    row /= v.shape[d];
  }
  return offset;
}

// Rows [first, last) of the destination, each its last axis.
template <class T>
void copyRows(T* dst, const T* src, const StridedView& v, std::int64_t first, std::int64_t last) {
  const std::size_t rank = v.shape.size();
  const std::int64_t n = v.shape[rank - 1];
  const std::int64_t s = v.strides[rank - 1];
  SmallIndex index(rank);
  std::int64_t rest = first;
  for (std::size_t d = rank - 1; d-- > 0;) {
    index[d] = rest % v.shape[d];
    rest /= v.shape[d];
  }
  std::int64_t offset = rowOffset(v, first, rank);
  dst += first * n;
  for (std::int64_t r = first; r < last; ++r) {
    const T* in = src + offset;
    if (s == 1) {
      std::memcpy(dst, in, static_cast<std::size_t>(n) * sizeof(T));
    } else {
      for (std::int64_t i = 0; i < n; ++i) dst[i] = in[i * s];
    }
    dst += n;
    for (std::size_t d = rank - 1; d-- > 0;) {
      ++index[d];
      offset += v.strides[d];
      if (index[d] < v.shape[d]) break;
      offset -= index[d] * v.strides[d];
      index[d] = 0;
    }
  }
}

typedef std::uint32_t Lanes8 __attribute__((vector_size(32)));

// One kBlock-square block of 4-byte elements, whole: source lines `in`
// (`step` apart, kBlock elements each) become the destination's columns
// (its lines `pitch` apart), eight by eight in registers.
TIRLOW_VECTOR_CLONES void transposeBlock32(const std::uint32_t* in, std::int64_t step, std::uint32_t* out,
                                           std::int64_t pitch) {
  static_assert(kBlock % 8 == 0);
  for (std::int64_t j0 = 0; j0 < kBlock; j0 += 8) {
    for (std::int64_t i0 = 0; i0 < kBlock; i0 += 8) {
      Lanes8 r[8];
      // (No helpers taking or giving vectors: the baseline clone's ABI differs.)
      for (int k = 0; k < 8; ++k) std::memcpy(&r[k], in + (j0 + k) * step + i0, sizeof r[k]);
      // Pairs of lines interleaved, then pairs of pairs, then halves.
      Lanes8 t[8], u[8];
      for (int k = 0; k < 8; k += 2) {
        t[k] = __builtin_shufflevector(r[k], r[k + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[k + 1] = __builtin_shufflevector(r[k], r[k + 1], 2, 10, 3, 11, 6, 14, 7, 15);
      }
      for (int k = 0; k < 8; k += 4) {
        for (int h = 0; h < 2; ++h) {
          u[k + 2 * h] = __builtin_shufflevector(t[k + h], t[k + h + 2], 0, 1, 8, 9, 4, 5, 12, 13);
          u[k + 2 * h + 1] = __builtin_shufflevector(t[k + h], t[k + h + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        }
      }
      for (int k = 0; k < 4; ++k) {
        const Lanes8 low = __builtin_shufflevector(u[k], u[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        const Lanes8 high = __builtin_shufflevector(u[k], u[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
        std::memcpy(out + (i0 + k) * pitch + j0, &low, sizeof low);
        std::memcpy(out + (i0 + k + 4) * pitch + j0, &high, sizeof high);
      }
    }
  }
}

// A transpose: the destination's last axis is strided in the source and
// axis `a` is contiguous there. Pieces [first, last) of the planes (every
// index of the other axes) by runs of kBlock along `a`, each copied in
// square blocks.
template <class T>
void copyBlocks(T* dst, const T* src, const StridedView& v, std::size_t a, std::int64_t first, std::int64_t last) {
  const std::size_t rank = v.shape.size();
  const std::int64_t n = v.shape[rank - 1];
  const std::int64_t s = v.strides[rank - 1];
  const std::int64_t height = v.shape[a];
  std::int64_t rowsBelow = 1;  // destination rows per step along `a`
  for (std::size_t d = a + 1; d + 1 < rank; ++d) rowsBelow *= v.shape[d];
  const std::int64_t runs = (height + kBlock - 1) / kBlock;
  for (std::int64_t piece = first; piece < last; ++piece) {
    const std::int64_t plane = piece / runs;
    const std::int64_t i0 = piece % runs * kBlock;
    const std::int64_t i1 = std::min(height, i0 + kBlock);
    // The plane's first row: its index along `a` is 0.
    const std::int64_t below = plane % rowsBelow, above = plane / rowsBelow;
    const std::int64_t row = (above * height) * rowsBelow + below;
    const T* in = src + rowOffset(v, row, rank) + i0 * v.strides[a];
    T* out = dst + (row + i0 * rowsBelow) * n;
    for (std::int64_t j0 = 0; j0 < n; j0 += kBlock) {
      const std::int64_t j1 = std::min(n, j0 + kBlock);
      if constexpr (sizeof(T) == 4) {
        if (j1 - j0 == kBlock && i1 - i0 == kBlock && v.strides[a] == 1) {
          transposeBlock32(reinterpret_cast<const std::uint32_t*>(in + j0 * s), s,
                           reinterpret_cast<std::uint32_t*>(out + j0), rowsBelow * n);
          continue;
        }
      }
      for (std::int64_t i = 0; i < i1 - i0; ++i) {
        const T* from = in + i * v.strides[a];
        T* to = out + i * rowsBelow * n;
        for (std::int64_t j = j0; j < j1; ++j) to[j] = from[j * s];
      }
    }
  }
}

template <class T>
void copyTyped(T* dst, const T* src, const StridedView& v, const Parallel& parallel) {
  const std::size_t rank = v.shape.size();
  if (rank == 0) {
    dst[0] = src[v.offset];
    return;
  }
  const std::int64_t n = v.shape[rank - 1];
  std::int64_t rows = 1;
  for (std::size_t i = 0; i + 1 < rank; ++i) rows *= v.shape[i];
  if (n == 0 || rows == 0) return;
  const std::int64_t bytes = rows * n * static_cast<std::int64_t>(sizeof(T));
  const bool split = parallel.threads() > 1 && bytes >= kSplitBytes;
  // The axis read contiguously, when the last one is not.
  std::size_t a = rank;
  if (v.strides[rank - 1] != 1 && n >= kBlock) {
    for (std::size_t d = 0; d + 1 < rank; ++d) {
      if (v.strides[d] == 1 && v.shape[d] >= kBlock) a = d;
    }
  }
  if (a < rank) {
    const std::int64_t pieces = rows / v.shape[a] * ((v.shape[a] + kBlock - 1) / kBlock);
    if (split) {
      const std::int64_t grain = std::max<std::int64_t>(1, kSplitBytes / 2 / std::max<std::int64_t>(1, bytes / pieces));
      parallel.forRange(pieces, grain,
                        [&](std::int64_t first, std::int64_t last) { copyBlocks(dst, src, v, a, first, last); });
    } else {
      copyBlocks(dst, src, v, a, 0, pieces);
    }
    return;
  }
  if (split) {
    const std::int64_t grain = std::max<std::int64_t>(1, kSplitBytes / 2 / (n * static_cast<std::int64_t>(sizeof(T))));
    parallel.forRange(rows, grain, [&](std::int64_t first, std::int64_t last) { copyRows(dst, src, v, first, last); });
  } else {
    copyRows(dst, src, v, 0, rows);
  }
}

}  // namespace

void copyStrided(void* dst, const void* src, const StridedView& view, std::size_t elementSize,
                 const Parallel& parallel) {
  switch (elementSize) {
    case 1: copyTyped(static_cast<std::uint8_t*>(dst), static_cast<const std::uint8_t*>(src), view, parallel); break;
    case 2: copyTyped(static_cast<std::uint16_t*>(dst), static_cast<const std::uint16_t*>(src), view, parallel); break;
    case 4: copyTyped(static_cast<std::uint32_t*>(dst), static_cast<const std::uint32_t*>(src), view, parallel); break;
    default: copyTyped(static_cast<std::uint64_t*>(dst), static_cast<const std::uint64_t*>(src), view, parallel); break;
  }
}

}  // namespace platform::onnxrt
