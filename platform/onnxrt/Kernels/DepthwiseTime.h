// A depthwise convolution along time over time-major rows [frames,
// channels]: every channel has its own taps, the channels are the vector
// lanes, and the activation is applied as each output row is written.
#pragma once

#include <cstdint>

namespace platform::onnxrt::dwtime {

enum class Activation : int { none, relu, sigmoid, tanh, swish };

struct Geometry {
  std::int64_t frames = 0, outFrames = 0, channels = 0, kernel = 1, dilation = 1, padBegin = 0;
};

// Output rows [t0, t1) of one image: y[t][c] = act(bias[c] + sum over k
// of w[k][c] * x[t + k * dilation - padBegin][c]), taps outside the input
// reading zeros. w is tap-major [kernel][channels]; bias may be null.
// The taps are summed in order for every output.
void rows(const Geometry& g, const float* x, const float* w, const float* bias, float* y, std::int64_t t0,
          std::int64_t t1, Activation act);

// The same in plain scalar code (the reference, and the processor without
// AVX2).
void rowsScalar(const Geometry& g, const float* x, const float* w, const float* bias, float* y, std::int64_t t0,
                std::int64_t t1, Activation act);

// One channel-major plane of a one-dimensional depthwise convolution with
// stride 1: y[o] = bias + sum over k of w[k] * x[o + k * dilation - pad]
// for o in [0, outWidth), zeros outside [0, width). False (nothing
// written) where the vector kernels do not serve it: no AVX2, or a kernel
// spanning more than kMaxPlaneSpan inputs.
inline constexpr std::int64_t kMaxPlaneSpan = 1024;
bool plane(const float* x, std::int64_t width, const float* w, std::int64_t kernel, std::int64_t dilation,
           std::int64_t pad, float bias, float* y, std::int64_t outWidth);

}  // namespace platform::onnxrt::dwtime
