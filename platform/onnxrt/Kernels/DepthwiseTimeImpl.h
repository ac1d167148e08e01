// The vector form of the time-major depthwise convolution, written once
// over GCC vector types of N floats; included by one source file per
// instruction set, each compiled for it.
#pragma once

#include "platform/onnxrt/Kernels/DepthwiseTime.h"
#include "platform/onnxrt/Kernels/VectorMathImpl.h"

#include <algorithm>

namespace {

template <int N>
inline VF<N> activateV(VF<N> v, platform::onnxrt::dwtime::Activation act) {
  using platform::onnxrt::dwtime::Activation;
  switch (act) {
    case Activation::none: return v;
    case Activation::relu: return select<N>(v > 0.0f, v, splat<N>(0.0f));
    case Activation::sigmoid: return sigmoidV<N>(v);
    case Activation::tanh: return tanhV<N>(v);
    case Activation::swish: return v / (1.0f + expV<N>(-v));
  }
  return v;
}

// B vectors of channels at a time, summed in registers over the taps.
template <int N, int B>
inline void channelBlock(const float* x, const float* w, const float* bias, float* yr, std::int64_t c,
                         std::int64_t channels, std::int64_t first, std::int64_t k0, std::int64_t k1,
                         std::int64_t step, platform::onnxrt::dwtime::Activation act) {
  VF<N> acc[B];
#pragma GCC unroll 8
  for (int j = 0; j < B; ++j) acc[j] = bias ? load<N>(bias + c + j * N) : splat<N>(0.0f);
  const float* xr = x + (first + k0 * step) * channels + c;
  for (std::int64_t k = k0; k < k1; ++k, xr += step * channels) {
    const float* wr = w + k * channels + c;
#pragma GCC unroll 8
    for (int j = 0; j < B; ++j) acc[j] += load<N>(wr + j * N) * load<N>(xr + j * N);
  }
#pragma GCC unroll 8
  for (int j = 0; j < B; ++j) store<N>(yr + c + j * N, activateV<N>(acc[j], act));
}

template <int N>
void depthwiseTimeRowsV(const platform::onnxrt::dwtime::Geometry& g, const float* x, const float* w,
                        const float* bias, float* y, std::int64_t t0, std::int64_t t1,
                        platform::onnxrt::dwtime::Activation act) {
  const std::int64_t C = g.channels, d = g.dilation;
  for (std::int64_t t = t0; t < t1; ++t) {
    // Taps whose input frame t + k*d - padBegin lies inside the input.
    const std::int64_t first = t - g.padBegin;
    std::int64_t k0 = first >= 0 ? 0 : (-first + d - 1) / d;
    std::int64_t k1 = g.frames - first <= 0 ? 0 : (g.frames - first - 1) / d + 1;
    k1 = std::min(k1, g.kernel);
    k0 = std::min(k0, k1);
    float* yr = y + t * C;
    std::int64_t c = 0;
    for (; c + 4 * N <= C; c += 4 * N) channelBlock<N, 4>(x, w, bias, yr, c, C, first, k0, k1, d, act);
    for (; c + N <= C; c += N) channelBlock<N, 1>(x, w, bias, yr, c, C, first, k0, k1, d, act);
    if (c < C) {
      // The last channels through one vector on a zero-padded copy: the
      // same arithmetic as the full vectors.
      const std::int64_t n = C - c;
      alignas(64) float xs[N], ws[N], out[N];
      VF<N> acc = splat<N>(0.0f);
      if (bias) {
        for (int j = 0; j < N; ++j) xs[j] = j < n ? bias[c + j] : 0.0f;
        acc = load<N>(xs);
      }
      for (std::int64_t k = k0; k < k1; ++k) {
        const float* xr = x + (first + k * d) * C + c;
        const float* wr = w + k * C + c;
        for (int j = 0; j < N; ++j) {
          xs[j] = j < n ? xr[j] : 0.0f;
          ws[j] = j < n ? wr[j] : 0.0f;
        }
        acc += load<N>(ws) * load<N>(xs);
      }
      store<N>(out, activateV<N>(acc, act));
      for (std::int64_t j = 0; j < n; ++j) yr[c + j] = out[j];
    }
  }
}

template <int N, int B>
inline void planeBlock(const float* buf, const float* w, std::int64_t kernel, std::int64_t dilation, float bias,
                       float* y) {
  VF<N> acc[B];
#pragma GCC unroll 4
  for (int j = 0; j < B; ++j) acc[j] = splat<N>(bias);
  for (std::int64_t k = 0; k < kernel; ++k) {
    const VF<N> wk = splat<N>(w[k]);
    const float* in = buf + k * dilation;
#pragma GCC unroll 4
    for (int j = 0; j < B; ++j) acc[j] += wk * load<N>(in + j * N);
  }
#pragma GCC unroll 4
  for (int j = 0; j < B; ++j) store<N>(y + j * N, acc[j]);
}

// Outputs in chunks over a zero-padded copy of the inputs they read, so
// that every tap is one unaligned load per vector of outputs.
template <int N>
bool depthwisePlaneV(const float* x, std::int64_t width, const float* w, std::int64_t kernel,
                     std::int64_t dilation, std::int64_t pad, float bias, float* y, std::int64_t outWidth) {
  constexpr std::int64_t chunk = 256;
  const std::int64_t span = (kernel - 1) * dilation;
  if (span > platform::onnxrt::dwtime::kMaxPlaneSpan) return false;
  alignas(64) float buf[chunk + platform::onnxrt::dwtime::kMaxPlaneSpan + 4 * N];
  for (std::int64_t o0 = 0; o0 < outWidth; o0 += chunk) {
    const std::int64_t len = std::min(chunk, outWidth - o0);
    // buf[j] = x[o0 - pad + j] for j in [0, len + span), zero outside.
    const std::int64_t start = o0 - pad, need = len + span;
    const std::int64_t lo = std::clamp<std::int64_t>(-start, 0, need);
    const std::int64_t hi = std::clamp<std::int64_t>(width - start, lo, need);
    std::fill(buf, buf + lo, 0.0f);
    std::copy(x + start + lo, x + start + hi, buf + lo);
    std::fill(buf + hi, buf + need, 0.0f);
    float* out = y + o0;
    std::int64_t o = 0;
    for (; o + 4 * N <= len; o += 4 * N) planeBlock<N, 4>(buf + o, w, kernel, dilation, bias, out + o);
    for (; o + N <= len; o += N) planeBlock<N, 1>(buf + o, w, kernel, dilation, bias, out + o);
    for (; o < len; ++o) {
      float sum = bias;
      for (std::int64_t k = 0; k < kernel; ++k) sum += w[k] * buf[o + k * dilation];
      out[o] = sum;
    }
  }
  return true;
}

}  // namespace

#define TIRLOW_DEPTHWISE_TIME_ENTRIES(ns, N)                                                                  \
  namespace platform::onnxrt::dwtime::ns {                                                                    \
  void rows(const Geometry& g, const float* x, const float* w, const float* bias, float* y, std::int64_t t0, \
            std::int64_t t1, Activation act) {                                                                \
    depthwiseTimeRowsV<N>(g, x, w, bias, y, t0, t1, act);                                                     \
  }                                                                                                           \
  bool plane(const float* x, std::int64_t width, const float* w, std::int64_t kernel, std::int64_t dilation, \
             std::int64_t pad, float bias, float* y, std::int64_t outWidth) {                                \
    return depthwisePlaneV<N>(x, width, w, kernel, dilation, pad, bias, y, outWidth);                         \
  }                                                                                                           \
  }
