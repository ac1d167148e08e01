#include "platform/onnxrt/Kernels/SignalConv.h"

#include <immintrin.h>

#include <algorithm>
#include <vector>

namespace platform::onnxrt::signalconv {
namespace {

// F filters of 16 outputs from o of the run whose phases (each `length`
// long) start at its first output; count of them written.
template <int F>
__attribute__((target("avx2,fma"))) inline void block(const Geometry& g, const float* phases, std::int64_t length,
                                                       const float* w, const float* bias, float* y, std::int64_t o,
                                                       std::int64_t count) {
  __m256 acc[F][2];
#pragma GCC unroll 4
  for (int f = 0; f < F; ++f) acc[f][0] = acc[f][1] = _mm256_setzero_ps();
  for (std::int64_t t = 0; t < g.kernel; ++t) {
    const float* x = phases + (t % g.stride) * length + t / g.stride + o;
    const __m256 x0 = _mm256_loadu_ps(x), x1 = _mm256_loadu_ps(x + 8);
#pragma GCC unroll 4
    for (int f = 0; f < F; ++f) {
      const __m256 wv = _mm256_broadcast_ss(w + f * g.kernel + t);
      acc[f][0] = _mm256_fmadd_ps(wv, x0, acc[f][0]);
      acc[f][1] = _mm256_fmadd_ps(wv, x1, acc[f][1]);
    }
  }
#pragma GCC unroll 4
  for (int f = 0; f < F; ++f) {
    const __m256 b = _mm256_set1_ps(bias ? bias[f] : 0.0f);
    const __m256 y0 = _mm256_add_ps(acc[f][0], b), y1 = _mm256_add_ps(acc[f][1], b);
    float* row = y + f * g.outWidth;
    if (count == 16) {
      _mm256_storeu_ps(row, y0);
      _mm256_storeu_ps(row + 8, y1);
    } else {
      alignas(32) float tail[16];
      _mm256_store_ps(tail, y0);
      _mm256_store_ps(tail + 8, y1);
      std::copy_n(tail, count, row);
    }
  }
}

__attribute__((target("avx2,fma"))) void runAvx2(const Geometry& g, const float* x, const float* w,
                                                 const float* bias, float* y, std::int64_t o0, std::int64_t o1) {
  // Every output of a block of 16 reads a phase up to the kernel's reach
  // past it.
  const std::int64_t length = kRun + (g.kernel - 1) / g.stride + 1;
  // A kernel shorter than its stride reads only its first phases.
  const std::int64_t read = std::min(g.stride, g.kernel);
  thread_local std::vector<float> kept;
  kept.resize(static_cast<std::size_t>(read * length));
  float* phases = kept.data();
  for (std::int64_t r0 = o0; r0 < o1; r0 += kRun) {
    const std::int64_t r1 = std::min(o1, r0 + kRun), outs = r1 - r0;
    const std::int64_t used = (outs + 15) / 16 * 16 + (g.kernel - 1) / g.stride + 1;
    for (std::int64_t p = 0; p < read; ++p) {
      float* phase = phases + p * length;
      for (std::int64_t j = 0; j < used; ++j) {
        const std::int64_t i = (r0 + j) * g.stride + p - g.padBegin;
        phase[j] = i >= 0 && i < g.width ? x[i] : 0.0f;
      }
    }
    std::int64_t m = 0;
    for (; m + 4 <= g.filters; m += 4) {
      for (std::int64_t o = 0; o < outs; o += 16) {
        block<4>(g, phases, length, w + m * g.kernel, bias ? bias + m : nullptr, y + m * g.outWidth + r0 + o, o,
                 std::min<std::int64_t>(16, outs - o));
      }
    }
    for (; m < g.filters; ++m) {
      for (std::int64_t o = 0; o < outs; o += 16) {
        block<1>(g, phases, length, w + m * g.kernel, bias ? bias + m : nullptr, y + m * g.outWidth + r0 + o, o,
                 std::min<std::int64_t>(16, outs - o));
      }
    }
  }
}

}  // namespace

void outputs(const Geometry& g, const float* x, const float* w, const float* bias, float* y, std::int64_t o0,
             std::int64_t o1) {
  runAvx2(g, x, w, bias, y, o0, o1);
}

}  // namespace platform::onnxrt::signalconv
