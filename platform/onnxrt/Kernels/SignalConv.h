// A convolution of one input channel (a raw signal) into many filters,
// strided along the signal: the first layer of a speech model's front end.
// Each run of outputs first splits its stretch of the signal into phases
// (every stride-th sample from each start), so that the taps of eight
// neighbouring outputs are eight neighbouring samples of one phase: plain
// vector loads, where a product over copied frames (as deep as the kernel)
// spent its time storing shallow tiles and transposing them back.
#pragma once

#include <cstdint>

namespace platform::onnxrt::signalconv {

// Outputs taken at a time: their phases (2 KiB a phase) stay in the
// first-level cache while every filter passes them.
constexpr std::int64_t kRun = 512;

struct Geometry {
  std::int64_t width = 0, outWidth = 0, kernel = 1, stride = 1, padBegin = 0, filters = 0;
};

// Outputs [o0, o1) of every filter: y[m * outWidth + o] = bias[m] + the
// sum over the taps t, in order, of w[m * kernel + t] * x[o * stride + t -
// padBegin] (zeros outside the signal), each product added as one fused
// multiply-add. bias may be null (zero). Needs AVX2 with FMA: the caller
// checks simd::level() first.
void outputs(const Geometry& g, const float* x, const float* w, const float* bias, float* y, std::int64_t o0,
             std::int64_t o1);

}  // namespace platform::onnxrt::signalconv
