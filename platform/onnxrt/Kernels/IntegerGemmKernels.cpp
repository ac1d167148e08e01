// The packed integer micro-kernels, one function per instruction set,
// each compiled for its own with a target attribute and called only where
// the processor has it. VNNI tiles are 8 rows by 32 columns (16
// accumulators: wider tiles spill).
#include "platform/onnxrt/Kernels/IntegerGemm.h"
#include "platform/onnxrt/Kernels/Simd.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace platform::onnxrt::integer {

namespace {

// acc += u8 x s8 quads, in place: GCC's intrinsic copies the accumulator
// around every vpdpbusd.
__attribute__((target("avx512f,avx512bw,avx512vnni"))) inline void dot(__m512i& acc, __m512i u, __m512i s) {
  asm("vpdpbusd %[s], %[u], %[acc]" : [acc] "+v"(acc) : [u] "v"(u), [s] "v"(s));
}

// R rows x 32 columns over `groups` quads of k: A as uint8 (row stride lda,
// padded to quads), the panel as [quad][2][16 columns][4] int8.
template <int R>
__attribute__((target("avx512f,avx512bw,avx512vnni"))) inline void tileVnni(const std::uint8_t* a, std::int64_t lda,
                                                                           const std::int8_t* panel,
                                                                           std::int64_t groups, std::int32_t* c,
                                                                           std::int64_t ldc, std::int64_t columns,
                                                                           bool accumulate) {
  __m512i acc0[R], acc1[R];
#pragma GCC unroll 16
  for (int i = 0; i < R; ++i) acc0[i] = acc1[i] = _mm512_setzero_si512();
  for (std::int64_t q = 0; q < groups; ++q) {
    const __m512i b0 = _mm512_loadu_si512(panel + q * 128);
    const __m512i b1 = _mm512_loadu_si512(panel + q * 128 + 64);
#pragma GCC unroll 16
    for (int i = 0; i < R; ++i) {
      std::int32_t quad;
      std::memcpy(&quad, a + i * lda + 4 * q, 4);
      const __m512i av = _mm512_set1_epi32(quad);
      dot(acc0[i], av, b0);
      dot(acc1[i], av, b1);
    }
  }
  const __mmask16 m0 = columns >= 16 ? __mmask16(0xffff) : __mmask16((1u << columns) - 1u);
  const __mmask16 m1 = columns >= 32 ? __mmask16(0xffff) : columns <= 16 ? __mmask16(0) : __mmask16((1u << (columns - 16)) - 1u);
#pragma GCC unroll 16
  for (int i = 0; i < R; ++i) {
    if (accumulate) {
      acc0[i] = _mm512_add_epi32(acc0[i], _mm512_maskz_loadu_epi32(m0, c + i * ldc));
      acc1[i] = _mm512_add_epi32(acc1[i], _mm512_maskz_loadu_epi32(m1, c + i * ldc + 16));
    }
    _mm512_mask_storeu_epi32(c + i * ldc, m0, acc0[i]);
    _mm512_mask_storeu_epi32(c + i * ldc + 16, m1, acc1[i]);
  }
}

// R rows x 16 columns over `groups` pairs of k: A widened to int16 (row
// stride lda in elements, padded to pairs), the panel as [pair][2][8][2] int16.
template <int R>
__attribute__((target("avx2"))) inline void tileAvx2(const std::int16_t* a, std::int64_t lda, const std::int16_t* panel,
                                                     std::int64_t groups, std::int32_t* c, std::int64_t ldc,
                                                     std::int64_t columns) {
  __m256i acc0[R], acc1[R];
#pragma GCC unroll 16
  for (int i = 0; i < R; ++i) acc0[i] = acc1[i] = _mm256_setzero_si256();
  for (std::int64_t q = 0; q < groups; ++q) {
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(panel + q * 32));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(panel + q * 32 + 16));
#pragma GCC unroll 16
    for (int i = 0; i < R; ++i) {
      std::int32_t pair;
      std::memcpy(&pair, a + i * lda + 2 * q, 4);
      const __m256i av = _mm256_set1_epi32(pair);
      acc0[i] = _mm256_add_epi32(acc0[i], _mm256_madd_epi16(av, b0));
      acc1[i] = _mm256_add_epi32(acc1[i], _mm256_madd_epi16(av, b1));
    }
  }
#pragma GCC unroll 16
  for (int i = 0; i < R; ++i) {
    if (columns == 16) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(c + i * ldc), acc0[i]);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(c + i * ldc + 8), acc1[i]);
    } else {
      alignas(32) std::int32_t buf[16];
      _mm256_store_si256(reinterpret_cast<__m256i*>(buf), acc0[i]);
      _mm256_store_si256(reinterpret_cast<__m256i*>(buf + 8), acc1[i]);
      std::memcpy(c + i * ldc, buf, static_cast<std::size_t>(columns) * 4);
    }
  }
}

}  // namespace

__attribute__((target("avx512f,avx512bw,avx512vnni"))) void panelsVnni(
    std::int64_t m, const std::uint8_t* a, std::int64_t lda, const std::int8_t* data, std::int64_t groups,
    std::int64_t n, std::int32_t* c, std::int64_t ldc, std::int64_t first, std::int64_t last) {
  // Blocks of k, so that a block of a panel (128 bytes a quad) stays in the
  // first-level cache while every row of A passes it: a third of it, 128
  // quads in 48 KiB.
  const std::int64_t block = std::clamp<std::int64_t>(simd::caches().l1 / 3 / 128 / 16 * 16, 32, 512);
  for (std::int64_t q0 = 0; q0 < groups; q0 += block) {
    const std::int64_t depth = std::min(block, groups - q0);
    const bool add = q0 > 0;
    const std::uint8_t* ak = a + 4 * q0;
    for (std::int64_t j = first; j < last; ++j) {
      const std::int8_t* panel = data + (j * groups + q0) * 128;
      const std::int64_t columns = std::min<std::int64_t>(32, n - j * 32);
      std::int32_t* cj = c + j * 32;
      std::int64_t i = 0;
      for (; i + 8 <= m; i += 8) tileVnni<8>(ak + i * lda, lda, panel, depth, cj + i * ldc, ldc, columns, add);
      if (m - i >= 4) {
        tileVnni<4>(ak + i * lda, lda, panel, depth, cj + i * ldc, ldc, columns, add);
        i += 4;
      }
      for (; i < m; ++i) tileVnni<1>(ak + i * lda, lda, panel, depth, cj + i * ldc, ldc, columns, add);
    }
  }
}

__attribute__((target("avx2"))) void panelsAvx2(std::int64_t m, const std::int16_t* a, std::int64_t lda,
                                               const std::int16_t* data, std::int64_t groups, std::int64_t n,
                                               std::int32_t* c, std::int64_t ldc, std::int64_t first,
                                               std::int64_t last) {
  for (std::int64_t j = first; j < last; ++j) {
    const std::int16_t* panel = data + j * groups * 32;
    const std::int64_t columns = std::min<std::int64_t>(16, n - j * 16);
    std::int32_t* cj = c + j * 16;
    std::int64_t i = 0;
    for (; i + 6 <= m; i += 6) tileAvx2<6>(a + i * lda, lda, panel, groups, cj + i * ldc, ldc, columns);
    for (; i < m; ++i) tileAvx2<1>(a + i * lda, lda, panel, groups, cj + i * ldc, ldc, columns);
  }
}

}  // namespace platform::onnxrt::integer
