/*
 * Applies elementwise functions, reductions and normalisations to float arrays. The first group
 * asks simd::level() on each call and hands its arguments to the avx512, avx2 or scalar namespace;
 * the scalar bodies rest mostly on expOne and tanhOne. Softmax chains three passes: find the
 * maximum, write and sum the shifted exponentials, then scale by the reciprocal of that sum. The
 * functions after the scalar namespace are plain loops marked TIRLOW_VECTOR_CLONES, and the
 * summing ones fix their lanes in the source because the order of additions affects rounding. No
 * state is kept between calls.
 */
#include "platform/onnxrt/Kernels/VectorMath.h"

#include "platform/onnxrt/Kernels/Simd.h"

#include <bit>
#include <cmath>
#include <limits>

#include "platform/dsp/Simd/VectorClones.h"

namespace platform::onnxrt::vmath {
namespace {

// exp(x) = 2^n * exp(r) with r = x - n ln 2 and a minimax polynomial for
// exp(r) on [-ln2/2, ln2/2].
inline float expOne(float x) {
  // The factor is 1 / ln 2. For x = 1, t is 1.4427, n is 1 and r is 0.3069; exp(r) is 1.3591, and
  // doubling it gives 2.7183.
  const float t = x * 1.44269504088896341f;
  // At 1.5 * 2^23 neighbouring floats are 1 apart, so the addition drops the fraction and the
  // subtraction leaves a whole number. Compiler options that reassociate floats would cancel the
  // two constants and lose the rounding.
  float n = (t + 12582912.0f) - 12582912.0f;  // round to nearest
  // Written so a NaN lands in range too: it must never reach the integer
  // conversion below (its result is then replaced by the NaN itself).
  n = n > -126.0f ? n : -126.0f;
  // With n in [-126, 127] the exponent field built below stays in 1..254, a normal float. At x =
  // 88.7 the rounded n would be 128, whose field of 255 encodes infinity; 127 with a larger r
  // still gives a finite result.
  n = n < 127.0f ? n : 127.0f;
  // 0.693359375 is 355/512, so its product with n is exact in float; the second constant restores
  // the small excess over ln 2.
  const float r = (x - n * 0.693359375f) + n * 2.12194440e-4f;
  float p = 1.9875691500e-4f;
  p = p * r + 1.3981999507e-3f;
  p = p * r + 8.3334519073e-3f;
  p = p * r + 4.1665795894e-2f;
  p = p * r + 1.6666665459e-1f;
  p = p * r + 5.0000001201e-1f;
  const float e = p * r * r + r + 1.0f;
  // Builds 2^n directly in the float's bits: n = 1 gives 128 << 23, the pattern of 2.0f.
  const std::int32_t bits = (static_cast<std::int32_t>(n) + 127) << 23;
  float y = e * std::bit_cast<float>(bits);
  y = x > 88.72283935546875f ? std::numeric_limits<float>::infinity() : y;
  // Below this bound n is held at -126 and r leaves the polynomial's interval (about -12.7 at x =
  // -100), so the computed value has no meaning and must be replaced.
  y = x < -87.33654022216797f ? 0.0f : y;
  return x != x ? x : y;
}

// Computes both forms and selects one by |x|. Near 0 the exponential form subtracts two nearly
// equal numbers and loses digits, hence the series there.
inline float tanhOne(float x) {
  const float a = x < 0 ? -x : x;
  // Small arguments: the odd Taylor series, which keeps relative accuracy.
  const float x2 = x * x;
  float p = -929569.0f / 638512875.0f;
  p = p * x2 + 21844.0f / 6081075.0f;
  p = p * x2 + -1382.0f / 155925.0f;
  p = p * x2 + 62.0f / 2835.0f;
  p = p * x2 + -17.0f / 315.0f;
  p = p * x2 + 2.0f / 15.0f;
  p = p * x2 + -1.0f / 3.0f;
  const float small = x + x * x2 * p;
  const float e = expOne(2.0f * a);
  // For a = 1, e is 7.389 and the result 0.7616. Once 2a passes the exp limit, e is infinite, the
  // quotient is 0 and the result exactly 1.
  float large = 1.0f - 2.0f / (e + 1.0f);
  large = x < 0 ? -large : large;
  const float y = a < 0.55f ? small : large;
  return x != x ? x : y;
}

}  // namespace

// The vector forms (VectorMathAvx2.cpp, VectorMathAvx512.cpp).
#define TIRLOW_VECTOR_DECLARATIONS(ns)                                  \
  namespace ns {                                                        \
  void exp(const float* x, float* y, std::int64_t n);                   \
  void sigmoid(const float* x, float* y, std::int64_t n);               \
  void tanh(const float* x, float* y, std::int64_t n);                  \
  void swish(const float* x, float* y, std::int64_t n);                 \
  void erf(const float* x, float* y, std::int64_t n);                   \
  void erfGelu(const float* x, float* y, std::int64_t n);               \
  float expShiftedSum(const float* x, float* y, std::int64_t n, float max); \
  float maxOf(const float* x, std::int64_t n);                          \
  float scaleMax(const float* x, float* y, std::int64_t n, float factor); \
  void scale(float* y, std::int64_t n, float factor);                   \
  void softmax(const float* x, float* y, std::int64_t n, float factor); \
  }
// Declared ahead of the dispatchers, which name all three namespaces; the scalar bodies follow
// further down.
TIRLOW_VECTOR_DECLARATIONS(avx2)
TIRLOW_VECTOR_DECLARATIONS(avx512)
TIRLOW_VECTOR_DECLARATIONS(scalar)

// The widest form the processor has, else the scalar one.
#define TIRLOW_DISPATCH(call)                                              \
  switch (simd::level()) {                                                 \
    case simd::Level::avx512: return avx512::call;                         \
    case simd::Level::avx2: return avx2::call;                             \
    case simd::Level::scalar: break;                                       \
  }                                                                        \
  return scalar::call

void exp(const float* x, float* y, std::int64_t n) { TIRLOW_DISPATCH(exp(x, y, n)); }
void sigmoid(const float* x, float* y, std::int64_t n) { TIRLOW_DISPATCH(sigmoid(x, y, n)); }
void tanh(const float* x, float* y, std::int64_t n) { TIRLOW_DISPATCH(tanh(x, y, n)); }
void swish(const float* x, float* y, std::int64_t n) { TIRLOW_DISPATCH(swish(x, y, n)); }
void erf(const float* x, float* y, std::int64_t n) { TIRLOW_DISPATCH(erf(x, y, n)); }
void erfGelu(const float* x, float* y, std::int64_t n) { TIRLOW_DISPATCH(erfGelu(x, y, n)); }
float expShiftedSum(const float* x, float* y, std::int64_t n, float max) {
  TIRLOW_DISPATCH(expShiftedSum(x, y, n, max));
}
float maxOf(const float* x, std::int64_t n) { TIRLOW_DISPATCH(maxOf(x, n)); }
float scaleMax(const float* x, float* y, std::int64_t n, float factor) { TIRLOW_DISPATCH(scaleMax(x, y, n, factor)); }
void scale(float* y, std::int64_t n, float factor) { TIRLOW_DISPATCH(scale(y, n, factor)); }
void softmax(const float* x, float* y, std::int64_t n, float factor) { TIRLOW_DISPATCH(softmax(x, y, n, factor)); }

namespace scalar {

void exp(const float* x, float* y, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) y[i] = expOne(x[i]);
}

void sigmoid(const float* x, float* y, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) y[i] = 1.0f / (1.0f + expOne(-x[i]));
}

void tanh(const float* x, float* y, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) y[i] = tanhOne(x[i]);
}

void swish(const float* x, float* y, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) y[i] = x[i] / (1.0f + expOne(-x[i]));
}

void erf(const float* x, float* y, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) y[i] = std::erf(x[i]);
}

void erfGelu(const float* x, float* y, std::int64_t n) {
  // For x = 1 the erf is 0.6827, so the result is 1.6827 * 0.5 = 0.8413.
  for (std::int64_t i = 0; i < n; ++i) y[i] = (x[i] * (std::erf(x[i] * 0.70710678118654752440f) + 1.0f)) * 0.5f;
}

// Subtracting the maximum keeps each term in [0, 1], so large inputs do not overflow. For {1, 2,
// 3} and max 3 the sum is 0.1353 + 0.3679 + 1 = 1.5032.
float expShiftedSum(const float* x, float* y, std::int64_t n, float max) {
  float sum = 0.0f;
  for (std::int64_t i = 0; i < n; ++i) {
    const float e = expOne(x[i] - max);
    if (y) y[i] = e;
    sum += e;
  }
  return sum;
}

void scale(float* y, std::int64_t n, float factor) {
  for (std::int64_t i = 0; i < n; ++i) y[i] *= factor;
}

float maxOf(const float* x, std::int64_t n) {
  float m = -std::numeric_limits<float>::infinity();
  bool nan = false;
  for (std::int64_t i = 0; i < n; ++i) {
    // A comparison with NaN is false, so m skips NaN elements; the separate flag is what reports
    // them. An empty array returns -infinity.
    m = x[i] > m ? x[i] : m;
    nan |= x[i] != x[i];
  }
  return nan ? std::numeric_limits<float>::quiet_NaN() : m;
}

float scaleMax(const float* x, float* y, std::int64_t n, float factor) {
  for (std::int64_t i = 0; i < n; ++i) y[i] = x[i] * factor;
  return maxOf(y, n);
}

void softmax(const float* x, float* y, std::int64_t n, float factor) {
  if (n == 0) return;
  // With a factor, y now holds the products and the next pass must read them from there; without
  // one, y is still unwritten and x is read.
  const float max = factor != 1.0f ? scaleMax(x, y, n, factor) : maxOf(x, n);
  // The inner call writes the terms to y before scale runs over them. For {1, 2, 3} the results
  // are 0.0900, 0.2447 and 0.6652.
  scale(y, n, 1.0f / expShiftedSum(factor != 1.0f ? y : x, y, n, max));
}

}  // namespace scalar

TIRLOW_VECTOR_CLONES void relu(const float* x, float* y, std::int64_t n) {
  // The inner test passes NaN through, which the first comparison alone would turn into 0.
  for (std::int64_t i = 0; i < n; ++i) y[i] = x[i] > 0.0f ? x[i] : (x[i] != x[i] ? x[i] : 0.0f);
}

// Eight running sums, so the loop vectorises without reordering any one sum.
TIRLOW_VECTOR_CLONES float sumOf(const float* x, std::int64_t n) {
  float lanes[8] = {};
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (int j = 0; j < 8; ++j) lanes[j] += x[i + j];
  }
  float s = 0.0f;
  // The leftover elements start the total and the lanes are added after them. For n = 19, elements
  // 16 to 18 come first, then lanes 0 to 7.
  for (; i < n; ++i) s += x[i];
  for (int j = 0; j < 8; ++j) s += lanes[j];
  return s;
}

// Uses the lane layout of sumOf. The result is not divided by n, and an empty array gives 0.
TIRLOW_VECTOR_CLONES float squaredDeviationSum(const float* x, std::int64_t n, float mean) {
  float lanes[8] = {};
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (int j = 0; j < 8; ++j) {
      const float d = x[i + j] - mean;
      lanes[j] += d * d;
    }
  }
  float s = 0.0f;
  for (; i < n; ++i) s += (x[i] - mean) * (x[i] - mean);
  for (int j = 0; j < 8; ++j) s += lanes[j];
  return s;
}

// The scale parameter is an array of n factors and hides the function of that name. Bias is tested
// once, outside the loops, to keep the loop bodies free of branches.
TIRLOW_VECTOR_CLONES void normaliseAffine(const float* x, float* y, std::int64_t n, float mean, float inverse,
                                          const float* scale, const float* bias) {
  if (bias) {
    for (std::int64_t i = 0; i < n; ++i) y[i] = (x[i] - mean) * inverse * scale[i] + bias[i];
  } else {
    for (std::int64_t i = 0; i < n; ++i) y[i] = (x[i] - mean) * inverse * scale[i];
  }
}

namespace {
typedef double Double4 __attribute__((vector_size(32)));
}

// The sixteen running parts are the lanes of four vectors, so the additions
// of one do not wait on those of another.
// Four values (or their squared distances from the mean) into one part.
// Taken by reference: a vector returned by value changes the baseline ABI.
inline void addFour(Double4& part, const float* x, bool squared, double mean) {
  // Widening float to double is exact, so rounding begins with the arithmetic that follows.
  const Double4 v = {x[0], x[1], x[2], x[3]};
  if (squared) {
    const Double4 d = v - mean;
    part += d * d;
  } else {
    part += v;
  }
}

TIRLOW_VECTOR_CLONES double sumInParts(const float* x, std::int64_t n, bool squared, double mean) {
  // Four named vectors rather than an array, so they stay in registers.
  Double4 p0{}, p1{}, p2{}, p3{};
  std::int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    addFour(p0, x + i, squared, mean);
    addFour(p1, x + i + 4, squared, mean);
    addFour(p2, x + i + 8, squared, mean);
    addFour(p3, x + i + 12, squared, mean);
  }
  // At most 15 elements remain here, so three groups of four suffice. For n = 30, elements 16 to
  // 27 go to p0, p1 and p2, and 28 and 29 to the first lane of p0.
  if (i + 4 <= n) addFour(p0, x + i, squared, mean), i += 4;
  if (i + 4 <= n) addFour(p1, x + i, squared, mean), i += 4;
  if (i + 4 <= n) addFour(p2, x + i, squared, mean), i += 4;
  for (; i < n; ++i) p0[0] += squared ? (x[i] - mean) * (x[i] - mean) : static_cast<double>(x[i]);
  // This pairing is part of the result: another order could round differently.
  const Double4 total = (p0 + p1) + (p2 + p3);
  return (total[0] + total[1]) + (total[2] + total[3]);
}

TIRLOW_VECTOR_CLONES void normaliseInDouble(const float* x, float* y, std::int64_t n, double mean, double k,
                                            double shift) {
  // The mean is a double, so x is widened before the subtraction, and the value is narrowed to
  // float once, at the end.
  for (std::int64_t i = 0; i < n; ++i) y[i] = static_cast<float>((x[i] - mean) * k + shift);
}

TIRLOW_VECTOR_CLONES void scaleShift(const float* x, float* y, std::int64_t n, float scale, float shift) {
  for (std::int64_t i = 0; i < n; ++i) y[i] = x[i] * scale + shift;
}

TIRLOW_VECTOR_CLONES void axpy(const float* x, float* y, std::int64_t n, float a) {
  for (std::int64_t i = 0; i < n; ++i) y[i] += a * x[i];
}

}  // namespace platform::onnxrt::vmath
