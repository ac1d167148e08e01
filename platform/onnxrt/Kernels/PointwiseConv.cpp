#include "platform/onnxrt/Kernels/PointwiseConv.h"

#include "platform/onnxrt/Kernels/Simd.h"

#include <immintrin.h>

#include <algorithm>
#include <vector>

namespace platform::onnxrt::pointwise {
namespace {

// Filters a tile holds: six by two vectors of positions are twelve sums,
// with the two input vectors and a weight the sixteen registers.
constexpr int kTile = 6;

// Lanes [0, count) set, for the last panel of a plane.
__attribute__((target("avx2,fma"))) inline __m256i laneMask(std::int64_t count) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(std::clamp<std::int64_t>(count, 0, 8))), lanes);
}

// One vector of outputs (its lanes in `mask` unless Whole).
template <bool Whole>
__attribute__((target("avx2,fma"))) inline void store(float* y, __m256i mask, __m256 s, bool relu) {
  if (relu) {
    // As Relu's own kernel: positive values and NaNs kept, the rest +0.
    // (not at most zero: greater, or unordered).
    const __m256 keep = _mm256_cmp_ps(s, _mm256_setzero_ps(), _CMP_NLE_UQ);
    s = _mm256_and_ps(s, keep);
  }
  if (Whole) _mm256_storeu_ps(y, s);
  else _mm256_maskstore_ps(y, mask, s);
}

// R filters by the panel of `count` positions (16 or fewer) into y, from
// the panel's copy (16 positions of each channel side by side).
template <int R, bool Whole>
__attribute__((target("avx2,fma"))) inline void tile(const float* x, std::int64_t ld, std::int64_t channels,
                                                     const float* w, const float* bias, float* y, std::int64_t count,
                                                     bool relu) {
  __m256 acc[R][2];
#pragma GCC unroll 8
  for (int i = 0; i < R; ++i) acc[i][0] = acc[i][1] = _mm256_setzero_ps();
  const __m256i m0 = Whole ? _mm256_set1_epi32(-1) : laneMask(count);
  const __m256i m1 = Whole ? _mm256_set1_epi32(-1) : laneMask(count - 8);
  for (std::int64_t c = 0; c < channels; ++c) {
    const __m256 x0 = _mm256_load_ps(x + c * kPanel), x1 = _mm256_load_ps(x + c * kPanel + 8);
#pragma GCC unroll 8
    for (int i = 0; i < R; ++i) {
      const __m256 wv = _mm256_broadcast_ss(w + i * channels + c);
      acc[i][0] = _mm256_fmadd_ps(wv, x0, acc[i][0]);
      acc[i][1] = _mm256_fmadd_ps(wv, x1, acc[i][1]);
    }
  }
#pragma GCC unroll 8
  for (int i = 0; i < R; ++i) {
    const __m256 b = bias ? _mm256_broadcast_ss(bias + i) : _mm256_setzero_ps();
    store<Whole>(y + i * ld, m0, bias ? _mm256_add_ps(acc[i][0], b) : acc[i][0], relu);
    store<Whole>(y + i * ld + 8, m1, bias ? _mm256_add_ps(acc[i][1], b) : acc[i][1], relu);
  }
}

template <bool Whole>
__attribute__((target("avx2,fma"))) void panel(const float* x, std::int64_t ld, std::int64_t channels,
                                               const float* w, const float* bias, std::int64_t filters, float* y,
                                               std::int64_t count, bool relu) {
  std::int64_t m = 0;
  for (; m + kTile <= filters; m += kTile) {
    tile<kTile, Whole>(x, ld, channels, w + m * channels, bias ? bias + m : nullptr, y + m * ld, count, relu);
  }
  const float* wm = w + m * channels;
  const float* bm = bias ? bias + m : nullptr;
  float* ym = y + m * ld;
  switch (filters - m) {
    case 5: tile<5, Whole>(x, ld, channels, wm, bm, ym, count, relu); break;
    case 4: tile<4, Whole>(x, ld, channels, wm, bm, ym, count, relu); break;
    case 3: tile<3, Whole>(x, ld, channels, wm, bm, ym, count, relu); break;
    case 2: tile<2, Whole>(x, ld, channels, wm, bm, ym, count, relu); break;
    case 1: tile<1, Whole>(x, ld, channels, wm, bm, ym, count, relu); break;
    default: break;
  }
}

}  // namespace

bool serves(std::int64_t channels) noexcept {
  return simd::level() != simd::Level::scalar && channels >= 1 && channels <= kMaxChannels;
}

__attribute__((target("avx2,fma"))) void positions(const float* x, std::int64_t channels, std::int64_t positions,
                                                   const float* w, const float* bias, std::int64_t filters, float* y,
                                                   std::int64_t p0, std::int64_t p1, bool relu) {
  // The panel is copied side by side: in place its lines lie a plane apart,
  // and planes a multiple of 1 KiB long put them all in a few of the
  // first-level cache's sets.
  thread_local std::vector<float> copy;
  copy.resize(static_cast<std::size_t>(channels * kPanel + 8));
  float* panelCopy = copy.data() + (8 - reinterpret_cast<std::uintptr_t>(copy.data()) / sizeof(float) % 8) % 8;
  for (std::int64_t p = p0; p < p1; p += kPanel) {
    const std::int64_t count = std::min(kPanel, p1 - p);
    const float* xp = x + p;
    if (count == kPanel) {
      for (std::int64_t c = 0; c < channels; ++c) {
        const float* from = xp + c * positions;
        _mm256_store_ps(panelCopy + c * kPanel, _mm256_loadu_ps(from));
        _mm256_store_ps(panelCopy + c * kPanel + 8, _mm256_loadu_ps(from + 8));
      }
    } else {
      const __m256i m0 = laneMask(count), m1 = laneMask(count - 8);
      for (std::int64_t c = 0; c < channels; ++c) {
        const float* from = xp + c * positions;
        _mm256_store_ps(panelCopy + c * kPanel, _mm256_maskload_ps(from, m0));
        _mm256_store_ps(panelCopy + c * kPanel + 8, _mm256_maskload_ps(from + 8, m1));
      }
    }
    // The next panel's lines, one per channel a plane apart: too many
    // streams for the hardware to follow, so asked for while this one runs.
    if (p + kPanel < p1) {
      for (std::int64_t c = 0; c < channels; ++c) __builtin_prefetch(xp + c * positions + kPanel, 0, 2);
    }
    if (count == kPanel) panel<true>(panelCopy, positions, channels, w, bias, filters, y + p, count, relu);
    else panel<false>(panelCopy, positions, channels, w, bias, filters, y + p, count, relu);
  }
}

}  // namespace platform::onnxrt::pointwise
