// The packed product's micro-kernels, written once over GCC vector types of
// L floats; one source file per instruction set includes it. Panels are
// 2L columns wide; a tile is up to 12 (AVX-512) or 6 (AVX2) rows of C held
// in registers over a k block of the packed operand. Block sizes follow the
// core's caches, read at run time. Panels hold floats, or halves widened
// as they are loaded (the same values, so the same sums, from half the
// memory).
#pragma once

#include "platform/onnxrt/Kernels/PackedGemm.h"
#include "platform/onnxrt/Kernels/Simd.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

template <int L>
struct V {
  typedef float F __attribute__((vector_size(4 * L)));
};

template <int L>
inline typename V<L>::F loadV(const float* p) {
  typename V<L>::F v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <int L>
inline void storeV(float* p, typename V<L>::F v) {
  std::memcpy(p, &v, sizeof v);
}

template <int L>
inline typename V<L>::F loadPanel(const float* p) {
  return loadV<L>(p);
}

template <int L>
inline typename V<L>::F loadPanel(const std::uint16_t* p) {
  using F = typename V<L>::F;
  if constexpr (L == 16) {
    // Masked: GCC's unmasked form reads an undefined register and warns.
    return reinterpret_cast<F>(
        _mm512_maskz_cvtph_ps(__mmask16(0xffff), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))));
  } else {
    return reinterpret_cast<F>(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
  }
}

// One float in every lane straight from memory (0 + x would cost an add:
// it is not x for x = -0).
template <int L>
inline typename V<L>::F broadcast(const float& x) {
  using F = typename V<L>::F;
  if constexpr (L == 16) {
    return reinterpret_cast<F>(_mm512_set1_ps(x));
  } else {
    return reinterpret_cast<F>(_mm256_set1_ps(x));
  }
}

// R x 2L tile of C += A rows * packed panel over `depth` k, row i of A
// read at rows[i][k * step].
template <int L, int R, class T>
inline void tileOf(const float* const (&rows)[R], std::int64_t step, const T* panel, std::int64_t depth, float* c,
                   std::int64_t ldc, bool accumulate, std::int64_t columns) {
  using F = typename V<L>::F;
  F acc[R][2];
#pragma GCC unroll 16
  for (int i = 0; i < R; ++i) acc[i][0] = acc[i][1] = F{};
#pragma GCC unroll 2
  for (std::int64_t k = 0; k < depth; ++k) {
    const F b0 = loadPanel<L>(panel + k * 2 * L);
    const F b1 = loadPanel<L>(panel + k * 2 * L + L);
#pragma GCC unroll 16
    for (int i = 0; i < R; ++i) {
      const F av = broadcast<L>(rows[i][k * step]);
      acc[i][0] += av * b0;
      acc[i][1] += av * b1;
    }
  }
  if (columns == 2 * L) {
#pragma GCC unroll 16
    for (int i = 0; i < R; ++i) {
      float* ci = c + i * ldc;
      if (accumulate) {
        storeV<L>(ci, loadV<L>(ci) + acc[i][0]);
        storeV<L>(ci + L, loadV<L>(ci + L) + acc[i][1]);
      } else {
        storeV<L>(ci, acc[i][0]);
        storeV<L>(ci + L, acc[i][1]);
      }
    }
    return;
  }
  // Unrolled as the loops above, so that the sums stay in registers and
  // are not put on the stack at every tile's end for this rare case.
#pragma GCC unroll 16
  for (int i = 0; i < R; ++i) {
    float buf[2 * L];
    storeV<L>(buf, acc[i][0]);
    storeV<L>(buf + L, acc[i][1]);
    float* ci = c + i * ldc;
    for (std::int64_t j = 0; j < columns; ++j) ci[j] = accumulate ? ci[j] + buf[j] : buf[j];
  }
}

// rows x 2L tile of C += A rows * packed panel over `depth` k.
// A is read row-major (element i, k at a[i lda + k]) or, transA, from its
// transpose (at a[k lda + i]: the rows of a k are side by side). Panels of
// halves (a model's weights) take tileOf, as measured; those of floats
// keep the loop they had, with none of the prefetching below: the
// aligner's convolutions (floats, A transposed) ran up to 7 % slower in
// some rounds with both.
template <int L, int R, bool TA, class T>
inline void tile(const float* a, std::int64_t lda, const T* panel, std::int64_t depth, float* c, std::int64_t ldc,
                 bool accumulate, std::int64_t columns) {
  if constexpr (sizeof(T) == 2) {
    const float* rows[R];
#pragma GCC unroll 16
    for (int i = 0; i < R; ++i) rows[i] = TA ? a + i : a + i * lda;
    tileOf<L, R>(rows, TA ? lda : 1, panel, depth, c, ldc, accumulate, columns);
  } else {
    using F = typename V<L>::F;
    F acc[R][2];
#pragma GCC unroll 16
    for (int i = 0; i < R; ++i) acc[i][0] = acc[i][1] = F{};
    const float* rows[R];
#pragma GCC unroll 16
    for (int i = 0; i < R; ++i) rows[i] = TA ? a + i : a + i * lda;
    const std::int64_t step = TA ? lda : 1;
    for (std::int64_t k = 0; k < depth; ++k) {
      const F b0 = loadPanel<L>(panel + k * 2 * L);
      const F b1 = loadPanel<L>(panel + k * 2 * L + L);
#pragma GCC unroll 16
      for (int i = 0; i < R; ++i) {
        const F av = broadcast<L>(rows[i][k * step]);
        acc[i][0] += av * b0;
        acc[i][1] += av * b1;
      }
    }
    if (columns == 2 * L) {
#pragma GCC unroll 16
      for (int i = 0; i < R; ++i) {
        float* ci = c + i * ldc;
        if (accumulate) {
          storeV<L>(ci, loadV<L>(ci) + acc[i][0]);
          storeV<L>(ci + L, loadV<L>(ci + L) + acc[i][1]);
        } else {
          storeV<L>(ci, acc[i][0]);
          storeV<L>(ci + L, acc[i][1]);
        }
      }
      return;
    }
    for (int i = 0; i < R; ++i) {
      float buf[2 * L];
      storeV<L>(buf, acc[i][0]);
      storeV<L>(buf + L, acc[i][1]);
      float* ci = c + i * ldc;
      for (std::int64_t j = 0; j < columns; ++j) ci[j] = accumulate ? ci[j] + buf[j] : buf[j];
    }
  }
}

template <int L, int R, bool TA, class T>
inline void rowsOf(std::int64_t m, const float* a, std::int64_t lda, const T* panel, std::int64_t depth, float* c,
                   std::int64_t ldc, bool accumulate, std::int64_t columns) {
  const std::int64_t rowStep = TA ? 1 : lda;
  std::int64_t i = 0;
  for (; i + R <= m; i += R) tile<L, R, TA>(a + i * rowStep, lda, panel, depth, c + i * ldc, ldc, accumulate, columns);
  const std::int64_t rest = m - i;
  a += i * rowStep;
  c += i * ldc;
  // The remaining rows, by halves.
  if constexpr (R > 1) {
    if (rest >= R / 2 && R / 2 >= 1) {
      tile<L, R / 2, TA>(a, lda, panel, depth, c, ldc, accumulate, columns);
      a += (R / 2) * rowStep;
      c += (R / 2) * ldc;
      const std::int64_t left = rest - R / 2;
      for (std::int64_t r = 0; r < left; ++r) {
        tile<L, 1, TA>(a + r * rowStep, lda, panel, depth, c + r * ldc, ldc, accumulate, columns);
      }
      return;
    }
  }
  for (std::int64_t r = 0; r < rest; ++r) tile<L, 1, TA>(a + r * rowStep, lda, panel, depth, c + r * ldc, ldc, accumulate, columns);
}

// A tile of fewer than R rows of a packed block of A (rows R apart).
template <int L, int R, int N, class T>
inline void packedRest(std::int64_t rest, const float* a, const T* panel, std::int64_t depth, float* c,
                       std::int64_t ldc, bool accumulate, std::int64_t columns) {
  if constexpr (N >= 1) {
    if (rest == N) {
      tile<L, N, true>(a, R, panel, depth, c, ldc, accumulate, columns);
    } else {
      packedRest<L, R, N - 1, T>(rest, a, panel, depth, c, ldc, accumulate, columns);
    }
  }
}

// Rows of a block of A packed tile by tile ([tile][k][row within the
// tile]): every tile reads its rows from one run of memory, not from R
// rows a whole row stride apart that share a few cache sets. The rows left
// past the last whole tile take one tile of their own size. `next`: the
// panel that follows (as deep), asked for into the second-level cache a
// part per tile, so that its first tile does not wait on memory page by
// page (the core's own prefetching stops at each 4 KiB page; the weights
// of a model mapped from its file: 1-4 % less time over the recogniser's
// products).
template <int L, int R, class T>
inline void packedRowsOf(std::int64_t m, const float* packedA, const T* panel, std::int64_t depth, float* c,
                         std::int64_t ldc, bool accumulate, std::int64_t columns, const T* next = nullptr) {
  // The prefetching and the tiles of four serve panels of halves (see tile).
  constexpr bool halves = sizeof(T) == 2;
  const std::int64_t tiles = m / R;
  const std::int64_t lines =
      halves && next && tiles > 0 ? depth * 2 * L * static_cast<std::int64_t>(sizeof(T)) / 64 : 0;
  const char* ahead = reinterpret_cast<const char*>(next);
  std::int64_t asked = 0;
  std::int64_t i = 0;
  // Two rows past the whole tiles would take a tile of two, whose four sums
  // wait on their own latency at every k (half the core's rate): they and
  // the last whole tile go as two tiles of four (188 rows, the recogniser's
  // window, are 31 tiles and two rows).
  const std::int64_t whole = halves && R == 6 && m % R == 2 && m > R ? m - R - 2 : m;
  for (; i + R <= whole; i += R) {
    // A shallow tile is soon done and stores its rows of C: the next
    // tile's lines are asked for now, so that their trip from memory
    // overlaps this tile's sums (attention's scores, k = 64, a block of C
    // never seen before per head: 0.75-0.9 of sgemm's rate, 1.06-1.08 so).
    if (depth <= 128 && i + 2 * R <= m) {
#pragma GCC unroll 16
      for (int r = 0; r < R; ++r) {
        __builtin_prefetch(c + (i + R + r) * ldc, 1);
        __builtin_prefetch(c + (i + R + r) * ldc + 2 * L - 1, 1);
      }
    }
    // A deep tile adding to C the sums of an earlier k block finds C's
    // lines long gone to the third-level cache (the whole block of rows
    // passed since): they are asked for at its start and come while it
    // sums, instead of stalling its end (the recogniser's weight products,
    // 188 x 1024 by 1024 to 4096 columns in halves: 2-6 % less time).
    if (halves && accumulate && depth > 128) {
#pragma GCC unroll 16
      for (int r = 0; r < R; ++r) {
        __builtin_prefetch(c + (i + r) * ldc, 1);
        __builtin_prefetch(c + (i + r) * ldc + 2 * L - 1, 1);
      }
    }
    for (const std::int64_t upto = (i / R + 1) * lines / std::max<std::int64_t>(tiles, 1); asked < upto; ++asked) {
      __builtin_prefetch(ahead + asked * 64, 0, 2);
    }
    tile<L, R, true>(packedA + i * depth, R, panel, depth, c + i * ldc, ldc, accumulate, columns);
  }
  if constexpr (R == 6) {
    if (whole != m) {
      // Rows i..i+3 from the last whole tile; i+4, i+5 from its end and
      // the two rows after from the part tile (both packed R rows apart).
      const float* last = packedA + i * depth;
      const float* part = packedA + (i + R) * depth;
      tile<L, 4, true>(last, R, panel, depth, c + i * ldc, ldc, accumulate, columns);
      const float* mixed[4] = {last + 4, last + 5, part, part + 1};
      tileOf<L, 4>(mixed, R, panel, depth, c + (i + 4) * ldc, ldc, accumulate, columns);
      return;
    }
  }
  if (i < m) packedRest<L, R, R - 1, T>(m - i, packedA + i * depth, panel, depth, c + i * ldc, ldc, accumulate, columns);
}

// Six rows of A (row stride lda) over k [0, depth) as packRows lays a
// whole tile out, eight k at a time by a transpose in registers: the
// element by element copy took 5 % of a product's time over 188 rows by
// 4096 x 1024 (each of its stores six floats from the last).
inline void packSixRows(const float* a, std::int64_t lda, std::int64_t depth, float* dst) {
  std::int64_t k = 0;
  const __m256 zero = _mm256_setzero_ps();
  for (; k + 8 <= depth; k += 8) {
    const __m256 t0 = _mm256_unpacklo_ps(_mm256_loadu_ps(a + k), _mm256_loadu_ps(a + lda + k));
    const __m256 t1 = _mm256_unpackhi_ps(_mm256_loadu_ps(a + k), _mm256_loadu_ps(a + lda + k));
    const __m256 t2 = _mm256_unpacklo_ps(_mm256_loadu_ps(a + 2 * lda + k), _mm256_loadu_ps(a + 3 * lda + k));
    const __m256 t3 = _mm256_unpackhi_ps(_mm256_loadu_ps(a + 2 * lda + k), _mm256_loadu_ps(a + 3 * lda + k));
    const __m256 t4 = _mm256_unpacklo_ps(_mm256_loadu_ps(a + 4 * lda + k), _mm256_loadu_ps(a + 5 * lda + k));
    const __m256 t5 = _mm256_unpackhi_ps(_mm256_loadu_ps(a + 4 * lda + k), _mm256_loadu_ps(a + 5 * lda + k));
    // Rows 0-3 of k = 0, 4 (by halves), 1, 5, 2, 6, 3, 7; rows 4-5 likewise.
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xee);
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xee);
    const __m256 s4 = _mm256_shuffle_ps(t4, zero, 0x44), s5 = _mm256_shuffle_ps(t4, zero, 0xee);
    const __m256 s6 = _mm256_shuffle_ps(t5, zero, 0x44), s7 = _mm256_shuffle_ps(t5, zero, 0xee);
    // Each k's six rows and two zeros, stored in order so that the next
    // store covers the zeros; the last k's six go as four and two (a
    // masked store of six took a quarter of the copy's time on Zen 3).
    float* d = dst + k * 6;
    _mm256_storeu_ps(d, _mm256_permute2f128_ps(s0, s4, 0x20));
    _mm256_storeu_ps(d + 6, _mm256_permute2f128_ps(s1, s5, 0x20));
    _mm256_storeu_ps(d + 12, _mm256_permute2f128_ps(s2, s6, 0x20));
    _mm256_storeu_ps(d + 18, _mm256_permute2f128_ps(s3, s7, 0x20));
    _mm256_storeu_ps(d + 24, _mm256_permute2f128_ps(s0, s4, 0x31));
    _mm256_storeu_ps(d + 30, _mm256_permute2f128_ps(s1, s5, 0x31));
    _mm256_storeu_ps(d + 36, _mm256_permute2f128_ps(s2, s6, 0x31));
    _mm_storeu_ps(d + 42, _mm256_extractf128_ps(s3, 1));
    _mm_storel_pi(reinterpret_cast<__m64*>(d + 46), _mm256_extractf128_ps(s7, 1));
  }
  for (; k < depth; ++k)
    for (std::int64_t r = 0; r < 6; ++r) dst[k * 6 + r] = a[r * lda + k];
}

// Rows [0, rows) and k [0, depth) of A (row stride lda) packed for
// packedRowsOf; TA: A given as its transpose (element i, k at a[k lda +
// i]), whose tile rows of a k are read side by side.
template <int R, bool TA = false>
inline void packRows(const float* a, std::int64_t lda, std::int64_t rows, std::int64_t depth, float* out) {
  for (std::int64_t t = 0; t < rows; t += R) {
    const std::int64_t height = std::min<std::int64_t>(R, rows - t);
    float* dst = out + t * depth;
    if constexpr (TA) {
      for (std::int64_t k = 0; k < depth; ++k)
        for (std::int64_t r = 0; r < height; ++r) dst[k * R + r] = a[k * lda + t + r];
    } else {
      if (R == 6 && height == 6) {
        packSixRows(a + t * lda, lda, depth, dst);
        continue;
      }
      for (std::int64_t r = 0; r < height; ++r)
        for (std::int64_t k = 0; k < depth; ++k) dst[k * R + r] = a[(t + r) * lda + k];
    }
  }
}

// Rows [first R, last R) of the whole of A (m rows, row stride lda) packed
// for packedRowsOf, k block by k block: block k0 at out + k0 * (m rounded
// up to whole tiles), its rows from i at i * depth within it.
template <int R>
inline void packWhole(const platform::onnxrt::PackedMatrix::Layout& p, const float* a, std::int64_t lda,
                      std::int64_t m, float* out, std::int64_t firstTile, std::int64_t lastTile) {
  const std::int64_t padded = (m + R - 1) / R * R;
  const std::int64_t r0 = firstTile * R, r1 = std::min(m, lastTile * R);
  if (r1 <= r0) return;
  for (std::int64_t k0 = 0; k0 < p.k; k0 += p.depth) {
    const std::int64_t depth = std::min(p.depth, p.k - k0);
    packRows<R>(a + r0 * lda + k0, lda, r1 - r0, depth, out + k0 * padded + r0 * depth);
  }
}

// Rows of A per block: as many as fill half a core's second-level cache at
// the packed operand's depth (whole tiles), so that the block stays there
// while the panels pass it.
template <int R>
inline std::int64_t rowBlockFor(std::int64_t depth) {
  const std::int64_t fit = platform::onnxrt::simd::caches().l2 / 2 / (depth * static_cast<std::int64_t>(sizeof(float)));
  return std::max<std::int64_t>(R, fit / R * R);
}

// Panels [first, last) of C: k blocks outermost, so a block of a panel
// stays near the core while every row of A passes it. `whole`: A already
// packed by packWhole (threads that share a product copy it once) for
// `wholeRows` rows, these m starting at its row `wholeFirst` (whole tiles).
template <int L, int R, bool TA, class T>
inline void multiplyPanels(const platform::onnxrt::PackedMatrix::Layout& p, const T* data, std::int64_t m,
                           const float* a, std::int64_t lda, float* c, std::int64_t ldc, bool accumulate,
                           std::int64_t first, std::int64_t last, const float* whole, std::int64_t wholeFirst,
                           std::int64_t wholeRows) {
  // Tall products go by blocks of rows too, so that a block of A stays in
  // the second-level cache while the panels pass it; a shallow product
  // (fewer k than a block) takes more rows at once.
  std::int64_t rowBlock = rowBlockFor<R>(std::min(p.depth, p.k));
  // A shallow product whose panels fit half the second-level cache (an
  // attention's scores, k = 64) takes as many rows at once as keep their
  // rows of C there too: taken by panels down all the rows, C's lines went
  // out to memory and came back for the next panel (0.70 of sgemm's rate
  // over 499 x 499 x 64, 0.85 so).
  if (p.k <= p.depth) {
    const std::int64_t width = (last - first) * p.panelWidth, l2 = platform::onnxrt::simd::caches().l2;
    if (p.k * width * static_cast<std::int64_t>(sizeof(float)) <= l2 / 2) {
      const std::int64_t fit = l2 / 2 / ((p.k + width) * static_cast<std::int64_t>(sizeof(float)));
      rowBlock = std::min(rowBlock, std::max<std::int64_t>(R, fit / R * R));
    }
  }
  // An A of a whole tile or more is packed first where the copy pays: it
  // costs about one panel's product (a scalar pass over the block), so it
  // takes many panels to share it (attention's p.v, 188 x 188 by 8 panels
  // of values, ran 0.92 ms packed and 0.83-0.88 so for 8 heads on Zen 3:
  // twelve or more), or row-major rows a multiple of 2 KiB
  // apart, whose lines crowd a few cache sets. Given transposed (a
  // convolution's columns), each tile then reads one run of memory, not a
  // line per k (7 % less time over the aligner's strided layers). A
  // convolution's taps (a few panels, rows 128 B to 1 KiB apart) took 12 %
  // less time unpacked in the speaker-embedding network.
  const std::int64_t panels = last - first;
  const bool packA = whole || (m >= R && panels >= 2 && (panels >= 12 || (!TA && lda % 512 == 0)));
  const std::int64_t padded = (wholeRows + R - 1) / R * R;
  thread_local std::vector<float> packedA;
  if (packA && !whole) packedA.resize(static_cast<std::size_t>(std::min(rowBlock, m + R) * std::min(p.depth, p.k)));
  for (std::int64_t i0 = 0; i0 < m; i0 += rowBlock) {
    const std::int64_t rows = std::min(rowBlock, m - i0);
    const float* ai = TA ? a + i0 : a + i0 * lda;
    float* ci = c + i0 * ldc;
    for (std::int64_t k0 = 0; k0 < p.k; k0 += p.depth) {
      const std::int64_t depth = std::min(p.depth, p.k - k0);
      const T* block = data + k0 * p.panels * p.panelWidth;
      const bool add = accumulate || k0 > 0;
      const float* blockA = whole ? whole + k0 * padded + (wholeFirst + i0) * depth : packedA.data();
      if (packA && !whole) packRows<R, TA>(TA ? ai + k0 * lda : ai + k0, lda, rows, depth, packedA.data());
      for (std::int64_t j = first; j < last; ++j) {
        const std::int64_t columns = std::min(p.panelWidth, p.n - j * p.panelWidth);
        const T* panel = block + j * depth * p.panelWidth;
        // Halves are widened by each tile as it loads them. Widening a
        // panel once into a float run every tile then read was 4-7 % slower
        // on Zen 3 over every shape tried (60 to 1,000 rows by 1024 x 1024
        // to 4096 x 1024, weights cold or cached, whole runs or runs cut to
        // a quarter of the first-level cache): the pass cost more than the
        // conversions it saved, which overlap the sums.
        if (packA) {
          packedRowsOf<L, R, T>(rows, blockA, panel, depth, ci + j * p.panelWidth, ldc, add, columns,
                                j + 1 < last ? panel + depth * p.panelWidth : nullptr);
        } else {
          rowsOf<L, R, TA>(rows, TA ? ai + k0 * lda : ai + k0, lda, panel, depth, ci + j * p.panelWidth, ldc, add,
                           columns);
        }
      }
    }
  }
}

}  // namespace

#define TIRLOW_PACKED_GEMM_ENTRY(ns, L, R)                                                                   \
  namespace platform::onnxrt::packed::ns {                                                                   \
  template <class T>                                                                                         \
  void multiplyAny(const PackedMatrix::Layout& p, const T* data, std::int64_t m, const float* a,             \
                   std::int64_t lda, bool transA, float* c, std::int64_t ldc, bool accumulate,               \
                   std::int64_t first, std::int64_t last, const float* whole, std::int64_t wholeFirst,       \
                   std::int64_t wholeRows) {                                                                 \
    if (transA) ::multiplyPanels<L, R, true>(p, data, m, a, lda, c, ldc, accumulate, first, last, nullptr, 0, 0); \
    else ::multiplyPanels<L, R, false>(p, data, m, a, lda, c, ldc, accumulate, first, last, whole, wholeFirst, \
                                       wholeRows);                                                           \
  }                                                                                                          \
  void multiplyPanels(const PackedMatrix::Layout& p, const float* data, std::int64_t m, const float* a,      \
                      std::int64_t lda, bool transA, float* c, std::int64_t ldc, bool accumulate,            \
                      std::int64_t first, std::int64_t last, const float* whole, std::int64_t wholeFirst,    \
                      std::int64_t wholeRows) {                                                              \
    multiplyAny(p, data, m, a, lda, transA, c, ldc, accumulate, first, last, whole, wholeFirst, wholeRows);   \
  }                                                                                                          \
  void multiplyPanels(const PackedMatrix::Layout& p, const std::uint16_t* data, std::int64_t m, const float* a, \
                      std::int64_t lda, bool transA, float* c, std::int64_t ldc, bool accumulate,            \
                      std::int64_t first, std::int64_t last, const float* whole, std::int64_t wholeFirst,    \
                      std::int64_t wholeRows) {                                                              \
    multiplyAny(p, data, m, a, lda, transA, c, ldc, accumulate, first, last, whole, wholeFirst, wholeRows);   \
  }                                                                                                          \
  void packWhole(const PackedMatrix::Layout& p, const float* a, std::int64_t lda, std::int64_t m, float* out, \
                 std::int64_t firstTile, std::int64_t lastTile) {                                            \
    ::packWhole<R>(p, a, lda, m, out, firstTile, lastTile);                                                  \
  }                                                                                                          \
  }
