// Float functions over arrays. exp, sigmoid, tanh, swish, erf and the
// softmax reductions have AVX2 and AVX-512 forms chosen at run time (see
// Simd.h) besides the scalar one; the rest are loops the compiler
// vectorises (with an AVX2 clone). Accuracy: a few units in the last place
// (erf: 2e-7 absolute in its vector forms); inputs outside float range give
// 0 or infinity.
#pragma once

#include <cstdint>

namespace platform::onnxrt::vmath {

void exp(const float* x, float* y, std::int64_t n);
void sigmoid(const float* x, float* y, std::int64_t n);
void tanh(const float* x, float* y, std::int64_t n);
// x * sigmoid(x)
void swish(const float* x, float* y, std::int64_t n);
void erf(const float* x, float* y, std::int64_t n);
void relu(const float* x, float* y, std::int64_t n);
// Returns the sum of exp(x - max), writing each term to y (which may be x)
// unless y is null.
float expShiftedSum(const float* x, float* y, std::int64_t n, float max);
float maxOf(const float* x, std::int64_t n);
float sumOf(const float* x, std::int64_t n);
// Sum of (x - mean)^2.
float squaredDeviationSum(const float* x, std::int64_t n, float mean);
// y = (x - mean) * inverse * scale + bias (bias may be null).
void normaliseAffine(const float* x, float* y, std::int64_t n, float mean, float inverse, const float* scale,
                     const float* bias);
void scale(float* y, std::int64_t n, float factor);
// y = x * scale + shift
void scaleShift(const float* x, float* y, std::int64_t n, float scale, float shift);
// y += a * x
void axpy(const float* x, float* y, std::int64_t n, float a);

}  // namespace platform::onnxrt::vmath
