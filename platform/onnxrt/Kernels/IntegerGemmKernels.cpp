// The packed integer micro-kernels, one function per instruction set,
// each compiled for its own with a target attribute and called only where
// the processor has it.
#include "platform/onnxrt/Kernels/IntegerGemm.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace platform::onnxrt::integer {

namespace {

// R rows x 32 columns over `groups` quads of k: A as uint8 (row stride lda,
// padded to quads), the panel as [quad][2][16 columns][4] int8.
template <int R>
__attribute__((target("avx512f,avx512bw,avx512vnni"))) inline void tileVnni(const std::uint8_t* a, std::int64_t lda,
                                                                           const std::int8_t* panel,
                                                                           std::int64_t groups, std::int32_t* c,
                                                                           std::int64_t ldc, std::int64_t columns) {
  __m512i acc[R][2];
  for (int i = 0; i < R; ++i) acc[i][0] = acc[i][1] = _mm512_setzero_si512();
  for (std::int64_t q = 0; q < groups; ++q) {
    const __m512i b0 = _mm512_loadu_si512(panel + q * 128);
    const __m512i b1 = _mm512_loadu_si512(panel + q * 128 + 64);
    for (int i = 0; i < R; ++i) {
      std::int32_t quad;
      std::memcpy(&quad, a + i * lda + 4 * q, 4);
      const __m512i av = _mm512_set1_epi32(quad);
      acc[i][0] = _mm512_dpbusd_epi32(acc[i][0], av, b0);
      acc[i][1] = _mm512_dpbusd_epi32(acc[i][1], av, b1);
    }
  }
  const __mmask16 m0 = columns >= 16 ? __mmask16(0xffff) : __mmask16((1u << columns) - 1u);
  const __mmask16 m1 = columns >= 32 ? __mmask16(0xffff) : columns <= 16 ? __mmask16(0) : __mmask16((1u << (columns - 16)) - 1u);
  for (int i = 0; i < R; ++i) {
    _mm512_mask_storeu_epi32(c + i * ldc, m0, acc[i][0]);
    _mm512_mask_storeu_epi32(c + i * ldc + 16, m1, acc[i][1]);
  }
}

// R rows x 16 columns over `groups` pairs of k: A widened to int16 (row
// stride lda in elements, padded to pairs), the panel as [pair][2][8][2] int16.
template <int R>
__attribute__((target("avx2"))) inline void tileAvx2(const std::int16_t* a, std::int64_t lda, const std::int16_t* panel,
                                                     std::int64_t groups, std::int32_t* c, std::int64_t ldc,
                                                     std::int64_t columns) {
  __m256i acc[R][2];
  for (int i = 0; i < R; ++i) acc[i][0] = acc[i][1] = _mm256_setzero_si256();
  for (std::int64_t q = 0; q < groups; ++q) {
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(panel + q * 32));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(panel + q * 32 + 16));
    for (int i = 0; i < R; ++i) {
      std::int32_t pair;
      std::memcpy(&pair, a + i * lda + 2 * q, 4);
      const __m256i av = _mm256_set1_epi32(pair);
      acc[i][0] = _mm256_add_epi32(acc[i][0], _mm256_madd_epi16(av, b0));
      acc[i][1] = _mm256_add_epi32(acc[i][1], _mm256_madd_epi16(av, b1));
    }
  }
  for (int i = 0; i < R; ++i) {
    if (columns == 16) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(c + i * ldc), acc[i][0]);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(c + i * ldc + 8), acc[i][1]);
    } else {
      alignas(32) std::int32_t buf[16];
      _mm256_store_si256(reinterpret_cast<__m256i*>(buf), acc[i][0]);
      _mm256_store_si256(reinterpret_cast<__m256i*>(buf + 8), acc[i][1]);
      std::memcpy(c + i * ldc, buf, static_cast<std::size_t>(columns) * 4);
    }
  }
}

}  // namespace

__attribute__((target("avx512f,avx512bw,avx512vnni"))) void panelsVnni(
    std::int64_t m, const std::uint8_t* a, std::int64_t lda, const std::int8_t* data, std::int64_t groups,
    std::int64_t n, std::int32_t* c, std::int64_t ldc, std::int64_t first, std::int64_t last) {
  for (std::int64_t j = first; j < last; ++j) {
    const std::int8_t* panel = data + j * groups * 128;
    const std::int64_t columns = std::min<std::int64_t>(32, n - j * 32);
    std::int32_t* cj = c + j * 32;
    std::int64_t i = 0;
    for (; i + 12 <= m; i += 12) tileVnni<12>(a + i * lda, lda, panel, groups, cj + i * ldc, ldc, columns);
    if (m - i >= 6) {
      tileVnni<6>(a + i * lda, lda, panel, groups, cj + i * ldc, ldc, columns);
      i += 6;
    }
    for (; i < m; ++i) tileVnni<1>(a + i * lda, lda, panel, groups, cj + i * ldc, ldc, columns);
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
