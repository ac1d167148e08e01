// The packed product in bfloat16 for processors with AVX-512 BF16: the
// packed operand holds pairs of k as bfloat16 side by side in 32-bit words,
// A is rounded to the same pairs a block at a time, and each dot-product
// instruction adds both products of a pair into float32 sums.
#include "platform/onnxrt/Kernels/PackedGemm.h"
#include "platform/onnxrt/Kernels/Simd.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace platform::onnxrt::packed::bf16 {
namespace {

// Multiplies a float32 A by a packed operand through bfloat16 pairs. pack lays the right operand
// out in k blocks and column panels, and convertA rounds A into matching words, either inside
// multiplyPanels, one block of rows at a time, or ahead of it through convertWhole into a buffer
// of wholeWords words. multiplyPanels then passes each panel to rowsOf, which cuts the rows into
// tiles. Both sides must be laid out with the same Layout, whose depth is even, since offsets
// count k0 / 2 words for the blocks before k0.
constexpr int R = 12;          // rows of C per tile
constexpr int panelWidth = 32; // columns per panel: two registers of 16 sums

// Rounds to nearest, ties to even: the added 0x7fff plus the lowest kept bit carries into the
// upper half only above a tie, or at a tie when that bit is odd. 0x3f808000 gives 0x3f80,
// 0x3f818000 gives 0x3f82. A finite value too large carries into infinity.
inline std::uint16_t roundToBf16(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  // NaNs leave before the addition, which could carry out of their exponent into the sign; setting
  // 0x40 keeps one whose payload sat in the low bits from turning into infinity.
  if ((u & 0x7fffffffu) > 0x7f800000u) return static_cast<std::uint16_t>((u >> 16) | 0x40u);  // quiet NaN
  u += 0x7fffu + ((u >> 16) & 1u);
  return static_cast<std::uint16_t>(u >> 16);
}

// The lower k goes in the low half of the word, the order the vector conversion in convertA also
// yields.
inline std::uint32_t pairOf(float lo, float hi) {
  return static_cast<std::uint32_t>(roundToBf16(lo)) | (static_cast<std::uint32_t>(roundToBf16(hi)) << 16);
}

// rows x pairs words of A for one k block: row r, pair p at out[r * pairs + p].
void convertA(const float* a, std::int64_t lda, bool transA, std::int64_t rows, std::int64_t depth, std::uint32_t* out) {
  const std::int64_t pairs = (depth + 1) / 2;
  for (std::int64_t r = 0; r < rows; ++r) {
    std::uint32_t* dst = out + r * pairs;
    if (transA) {
      for (std::int64_t p = 0; p < pairs; ++p) {
        const float lo = a[(2 * p) * lda + r];
        // An odd depth leaves the last pair half empty: depth 5 makes 3 pairs, the third holding k
        // = 4 and a zero that adds nothing to the sum.
        const float hi = 2 * p + 1 < depth ? a[(2 * p + 1) * lda + r] : 0.0f;
        dst[p] = pairOf(lo, hi);
      }
      continue;
    }
    const float* src = a + r * lda;
    std::int64_t k = 0;
    for (; k + 32 <= depth; k += 32) {
      // The intrinsic puts its second argument in the low half of the result, so the later 16
      // floats are passed first to keep k ascending.
      const __m512bh v = _mm512_cvtne2ps_pbh(_mm512_loadu_ps(src + k + 16), _mm512_loadu_ps(src + k));
      _mm512_storeu_si512(dst + k / 2, reinterpret_cast<const __m512i&>(v));
    }
    for (; k < depth; k += 2) dst[k / 2] = pairOf(src[k], k + 1 < depth ? src[k + 1] : 0.0f);
  }
}

// At T = 12 the sums take 24 registers, which with two for the panel and one for A's pair fit the
// 32 of AVX-512.
template <int T>
inline void tile(const std::uint32_t* a, std::int64_t pairs, const std::uint32_t* panel, float* c, std::int64_t ldc,
                 bool accumulate, std::int64_t columns) {
  __m512 acc[T][2];
#pragma GCC unroll 16
  for (int i = 0; i < T; ++i) acc[i][0] = acc[i][1] = _mm512_setzero_ps();
  for (std::int64_t p = 0; p < pairs; ++p) {
    const __m512i b0 = _mm512_loadu_si512(panel + p * panelWidth);
    const __m512i b1 = _mm512_loadu_si512(panel + p * panelWidth + 16);
#pragma GCC unroll 16
    for (int i = 0; i < T; ++i) {
      const __m512i av = _mm512_set1_epi32(static_cast<int>(a[i * pairs + p]));
      // Each lane gains lo * lo + hi * hi: A's pair (1, 2) against the panel's (3, 4) adds 11. The
      // casts only reinterpret bits.
      acc[i][0] = _mm512_dpbf16_ps(acc[i][0], reinterpret_cast<const __m512bh&>(av), reinterpret_cast<const __m512bh&>(b0));
      acc[i][1] = _mm512_dpbf16_ps(acc[i][1], reinterpret_cast<const __m512bh&>(av), reinterpret_cast<const __m512bh&>(b1));
    }
  }
  for (int i = 0; i < T; ++i) {
    float* ci = c + i * ldc;
    if (columns == panelWidth) {
      if (accumulate) {
        _mm512_storeu_ps(ci, _mm512_add_ps(_mm512_loadu_ps(ci), acc[i][0]));
        _mm512_storeu_ps(ci + 16, _mm512_add_ps(_mm512_loadu_ps(ci + 16), acc[i][1]));
      } else {
        _mm512_storeu_ps(ci, acc[i][0]);
        _mm512_storeu_ps(ci + 16, acc[i][1]);
      }
      continue;
    }
    // The last panel may be narrower than 32 columns; its sums go through a buffer so that nothing
    // past C's last column is read or written.
    float buf[panelWidth];
    _mm512_storeu_ps(buf, acc[i][0]);
    _mm512_storeu_ps(buf + 16, acc[i][1]);
    for (std::int64_t j = 0; j < columns; ++j) ci[j] = accumulate ? ci[j] + buf[j] : buf[j];
  }
}

void rowsOf(std::int64_t m, const std::uint32_t* a, std::int64_t pairs, const std::uint32_t* panel, float* c,
            std::int64_t ldc, bool accumulate, std::int64_t columns) {
  std::int64_t i = 0;
  for (; i + R <= m; i += R) tile<R>(a + i * pairs, pairs, panel, c + i * ldc, ldc, accumulate, columns);
  // Of 23 rows, 12 go in a full tile, 6 in a half tile and 5 one by one.
  if (m - i >= R / 2) {
    tile<R / 2>(a + i * pairs, pairs, panel, c + i * ldc, ldc, accumulate, columns);
    i += R / 2;
  }
  for (; i < m; ++i) tile<1>(a + i * pairs, pairs, panel, c + i * ldc, ldc, accumulate, columns);
}

}  // namespace

// Words for m rows of A over all k blocks. With k = 601 and depth 256, the last block starts at
// 512, so a row takes 256 + 45 = 301.
std::int64_t wholeWords(const PackedMatrix::Layout& p, std::int64_t m) {
  const std::int64_t last = (p.k - 1) / p.depth * p.depth;
  return m * (last / 2 + (p.k - last + 1) / 2);
}

// m is the row count of the whole buffer, not of this call, as it sets where each k block starts.
// Calls over disjoint row ranges write disjoint words.
void convertWhole(const PackedMatrix::Layout& p, const float* a, std::int64_t lda, bool transA, std::int64_t m,
                  std::uint32_t* out, std::int64_t firstRow, std::int64_t lastRow) {
  for (std::int64_t k0 = 0; k0 < p.k; k0 += p.depth) {
    const std::int64_t depth = std::min(p.depth, p.k - k0);
    const float* ak = transA ? a + k0 * lda + firstRow : a + firstRow * lda + k0;
    // Blocks before this one hold depth / 2 pairs per row (depth is even).
    convertA(ak, lda, transA, lastRow - firstRow, depth, out + k0 / 2 * m + firstRow * ((depth + 1) / 2));
  }
}

void multiplyPanels(const PackedMatrix::Layout& p, const std::uint32_t* data, std::int64_t m, const float* a,
                    std::int64_t lda, bool transA, float* c, std::int64_t ldc, bool accumulate, std::int64_t first,
                    std::int64_t last, const std::uint32_t* whole, std::int64_t wholeFirst, std::int64_t wholeRows) {
  // Rows of A per block: its rounded copy takes an eighth of a core's
  // second-level cache (20 tiles at 256 k in 1 MiB), beside the panels.
  const std::int64_t blockPairs = (p.depth + 1) / 2;
  // Rounded down to whole tiles, but at least one. With 2 MiB of cache and depth 256, 512 rows fit
  // and 504 are taken.
  const std::int64_t rowBlock = std::max<std::int64_t>(
      R, simd::caches().l2 / 8 / (blockPairs * static_cast<std::int64_t>(sizeof(std::uint32_t))) / R * R);
  thread_local std::vector<std::uint32_t> converted;
  if (!whole) converted.resize(static_cast<std::size_t>(rowBlock * blockPairs));
  for (std::int64_t i0 = 0; i0 < m; i0 += rowBlock) {
    const std::int64_t rows = std::min(rowBlock, m - i0);
    const float* ai = transA ? a + i0 : a + i0 * lda;
    float* ci = c + i0 * ldc;
    for (std::int64_t k0 = 0; k0 < p.k; k0 += p.depth) {
      const std::int64_t depth = std::min(p.depth, p.k - k0);
      const std::int64_t pairs = (depth + 1) / 2;
      const std::uint32_t* rowsA = converted.data();
      // Must match convertWhole's layout: wholeRows is the m given there, and wholeFirst the row
      // of that buffer where this call's rows begin.
      if (whole) rowsA = whole + k0 / 2 * wholeRows + (wholeFirst + i0) * pairs;
      else convertA(transA ? ai + k0 * lda : ai + k0, lda, transA, rows, depth, converted.data());
      const std::uint32_t* block = data + (k0 / 2) * p.panels * panelWidth;
      // Only the first k block may overwrite C; later ones add to its partial sums.
      const bool add = accumulate || k0 > 0;
      for (std::int64_t j = first; j < last; ++j) {
        const std::int64_t columns = std::min<std::int64_t>(panelWidth, p.n - j * panelWidth);
        rowsOf(rows, rowsA, pairs, block + j * pairs * panelWidth, ci + j * panelWidth, ldc, add, columns);
      }
    }
  }
}

// Packs alpha * op(B) into pairs of k: [k block][panel][pair][column].
void pack(const float* b, std::int64_t ldb, bool transB, std::int64_t k, std::int64_t n, float alpha,
          const PackedMatrix::Layout& l, std::uint32_t* data, std::int64_t firstPanel, std::int64_t lastPanel) {
  // Columns past n read as zero, so a narrow last panel is still stored 32 wide, as tile loads it.
  // alpha is applied before rounding, so each value is rounded to bfloat16 once.
  auto at = [&](std::int64_t r, std::int64_t col) -> float {
    if (r >= k || col >= n) return 0.0f;
    return alpha * (transB ? b[col * ldb + r] : b[r * ldb + col]);
  };
  for (std::int64_t k0 = 0; k0 < k; k0 += l.depth) {
    const std::int64_t depth = std::min(l.depth, k - k0);
    const std::int64_t pairs = (depth + 1) / 2;
    std::uint32_t* block = data + (k0 / 2) * l.panels * panelWidth;
    for (std::int64_t j = firstPanel; j < lastPanel; ++j) {
      std::uint32_t* panel = block + j * pairs * panelWidth;
      for (std::int64_t q = 0; q < pairs; ++q) {
        const std::int64_t r = k0 + 2 * q;
        for (std::int64_t col = 0; col < panelWidth; ++col) {
          const std::int64_t cc = j * panelWidth + col;
          // The pair's second row past the block's end is padding.
          const float hi = 2 * q + 1 < depth ? at(r + 1, cc) : 0.0f;
          panel[q * panelWidth + col] = pairOf(at(r, cc), hi);
        }
      }
    }
  }
}

}  // namespace platform::onnxrt::packed::bf16
