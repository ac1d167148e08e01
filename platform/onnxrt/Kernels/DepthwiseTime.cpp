#include "platform/onnxrt/Kernels/DepthwiseTime.h"

#include "platform/onnxrt/Kernels/Simd.h"
#include "platform/onnxrt/Kernels/VectorMath.h"

#include <algorithm>

namespace platform::onnxrt::dwtime {

namespace avx2 {
void rows(const Geometry& g, const float* x, const float* w, const float* bias, float* y, std::int64_t t0,
          std::int64_t t1, Activation act);
bool plane(const float* x, std::int64_t width, const float* w, std::int64_t kernel, std::int64_t dilation,
           std::int64_t pad, float bias, float* y, std::int64_t outWidth);
}
namespace avx512 {
void rows(const Geometry& g, const float* x, const float* w, const float* bias, float* y, std::int64_t t0,
          std::int64_t t1, Activation act);
bool plane(const float* x, std::int64_t width, const float* w, std::int64_t kernel, std::int64_t dilation,
           std::int64_t pad, float bias, float* y, std::int64_t outWidth);
}

void rowsScalar(const Geometry& g, const float* x, const float* w, const float* bias, float* y, std::int64_t t0,
                std::int64_t t1, Activation act) {
  const std::int64_t C = g.channels;
  for (std::int64_t t = t0; t < t1; ++t) {
    float* yr = y + t * C;
    for (std::int64_t c = 0; c < C; ++c) {
      float sum = bias ? bias[c] : 0.0f;
      for (std::int64_t k = 0; k < g.kernel; ++k) {
        const std::int64_t i = t + k * g.dilation - g.padBegin;
        if (i >= 0 && i < g.frames) sum += w[k * C + c] * x[i * C + c];
      }
      yr[c] = sum;
    }
    switch (act) {
      case Activation::none: break;
      case Activation::relu: vmath::relu(yr, yr, C); break;
      case Activation::sigmoid: vmath::sigmoid(yr, yr, C); break;
      case Activation::tanh: vmath::tanh(yr, yr, C); break;
      case Activation::swish: vmath::swish(yr, yr, C); break;
    }
  }
}

void rows(const Geometry& g, const float* x, const float* w, const float* bias, float* y, std::int64_t t0,
          std::int64_t t1, Activation act) {
  switch (simd::level()) {
    case simd::Level::avx512: avx512::rows(g, x, w, bias, y, t0, t1, act); return;
    case simd::Level::avx2: avx2::rows(g, x, w, bias, y, t0, t1, act); return;
    case simd::Level::scalar: rowsScalar(g, x, w, bias, y, t0, t1, act); return;
  }
}

bool plane(const float* x, std::int64_t width, const float* w, std::int64_t kernel, std::int64_t dilation,
           std::int64_t pad, float bias, float* y, std::int64_t outWidth) {
  switch (simd::level()) {
    case simd::Level::avx512: return avx512::plane(x, width, w, kernel, dilation, pad, bias, y, outWidth);
    case simd::Level::avx2: return avx2::plane(x, width, w, kernel, dilation, pad, bias, y, outWidth);
    case simd::Level::scalar: return false;
  }
  return false;
}

}  // namespace platform::onnxrt::dwtime
