// Float functions over arrays. exp, sigmoid, tanh, swish, erf and the
// softmax reductions have AVX2 and AVX-512 forms chosen at run time (see
// Simd.h) besides the scalar one; the rest are loops the compiler
// vectorises (with an AVX2 clone). Accuracy: a few units in the last place
// (erf: 1e-7 absolute in its vector forms, and a few units in the last place
// below 0.5); inputs outside float range give 0 or infinity.
#pragma once

#include <cstdint>

namespace platform::onnxrt::vmath {

void exp(const float* x, float* y, std::int64_t n);
void sigmoid(const float* x, float* y, std::int64_t n);
void tanh(const float* x, float* y, std::int64_t n);
// x * sigmoid(x)
void swish(const float* x, float* y, std::int64_t n);
void erf(const float* x, float* y, std::int64_t n);
// (x (erf(x / sqrt 2) + 1)) / 2 in one pass, each step rounded as the
// graph's nodes round it (x / sqrt 2 as a float product).
void erfGelu(const float* x, float* y, std::int64_t n);
void relu(const float* x, float* y, std::int64_t n);
// Returns the sum of exp(x - max) for a max no element exceeds, writing each
// term to y (which may be x) unless y is null.
float expShiftedSum(const float* x, float* y, std::int64_t n, float max);
float maxOf(const float* x, std::int64_t n);
// y = x * factor (y may be x), returning maxOf(y).
float scaleMax(const float* x, float* y, std::int64_t n, float factor);
// y = softmax(x * factor) over n values (y may be x), each product rounded
// as a graph's multiplication rounds it.
void softmax(const float* x, float* y, std::int64_t n, float factor = 1.0f);
float sumOf(const float* x, std::int64_t n);
// Sum of (x - mean)^2.
float squaredDeviationSum(const float* x, std::int64_t n, float mean);
// y = (x - mean) * inverse * scale + bias (bias may be null).
void normaliseAffine(const float* x, float* y, std::int64_t n, float mean, float inverse, const float* scale,
                     const float* bias);
void scale(float* y, std::int64_t n, float factor);
// The sum of x (or of (x - mean)^2) in double, in sixteen running parts:
// element i of each whole 16 in part i % 16, each whole 4 after them in the
// next group of four parts, the rest in part 0; then the parts summed in pairs.
double sumInParts(const float* x, std::int64_t n, bool squared, double mean = 0.0);
// y = (x - mean) * k + shift, in double.
void normaliseInDouble(const float* x, float* y, std::int64_t n, double mean, double k, double shift);
// y = x * scale + shift
void scaleShift(const float* x, float* y, std::int64_t n, float scale, float shift);
// y += a * x
void axpy(const float* x, float* y, std::int64_t n, float a);

}  // namespace platform::onnxrt::vmath
