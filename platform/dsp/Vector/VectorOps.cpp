#include "platform/dsp/Vector/VectorOps.h"

#include <cmath>

#include "platform/dsp/Simd/CpuFeatures.h"
#include "platform/dsp/Simd/Kernels.h"

namespace platform::dsp {

namespace {

inline float magnitude(float v) { return v < 0 ? -v : v; }
inline float larger(float a, float b) { return b > a ? b : a; }

}  // namespace

void convert(const float* input, double* output, std::size_t count) {
  if (hasAvx2Fma()) return avx2::convert(input, output, count);
  for (std::size_t i = 0; i < count; ++i) output[i] = input[i];
}

double sumOfSquares(const double* input, std::size_t count) {
  if (hasAvx2Fma()) return avx2::sumOfSquares(input, count);
  // Four running sums keep the additions independent of each other.
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    s0 += input[i] * input[i];
    s1 += input[i + 1] * input[i + 1];
    s2 += input[i + 2] * input[i + 2];
    s3 += input[i + 3] * input[i + 3];
  }
  double total = (s0 + s1) + (s2 + s3);
  for (; i < count; ++i) total += input[i] * input[i];
  return total;
}

float maxMagnitude(const float* input, std::size_t count) {
  if (hasAvx2Fma()) return avx2::maxMagnitude(input, count);
  float best = 0;
  for (std::size_t i = 0; i < count; ++i) best = larger(best, magnitude(input[i]));
  return best;
}

void maxMagnitudeInto(const float* input, float* accumulator, std::size_t count) {
  if (hasAvx2Fma()) return avx2::maxMagnitudeInto(input, accumulator, count);
  for (std::size_t i = 0; i < count; ++i) accumulator[i] = larger(accumulator[i], magnitude(input[i]));
}

void correlate(const float* signal, std::size_t count, const float* kernel, std::size_t taps,
               float* output) {
  if (hasAvx2Fma()) return avx2::correlate(signal, count, kernel, taps, output);
  for (std::size_t n = 0; n < count; ++n) {
    float sum = 0;
    for (std::size_t p = 0; p < taps; ++p) sum += signal[n + p] * kernel[p];
    output[n] = sum;
  }
}

void slidingMaximum(const float* input, std::size_t count, std::size_t window, float* output) {
  if (count == 0) return;
  if (window <= 1) {
    for (std::size_t k = 0; k < count; ++k) output[k] = input[k];
    return;
  }
  // Van Herk and Gil-Werman: cut the input into pieces of one window; a
  // window then spans the end of one piece and the start of the next, so
  // its maximum is the larger of a suffix maximum and a prefix maximum.
  const std::size_t length = count + window - 1;
  float running = 0;
  for (std::size_t i = length; i-- > 0;) {
    const bool pieceEnds = (i + 1) % window == 0 || i + 1 == length;
    running = pieceEnds ? input[i] : larger(running, input[i]);
    if (i < count) output[i] = running;
  }
  for (std::size_t i = 0; i < length; ++i) {
    running = i % window == 0 ? input[i] : larger(running, input[i]);
    if (i + 1 >= window) output[i + 1 - window] = larger(output[i + 1 - window], running);
  }
}

void multiply(const float* a, const float* b, float* output, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) output[i] = a[i] * b[i];
}

void multiply(const float* a, float scale, float* output, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) output[i] = a[i] * scale;
}

void squaredMagnitudes(const std::complex<float>* bins, float* output, std::size_t count) {
  const float* pairs = reinterpret_cast<const float*>(bins);
  for (std::size_t k = 0; k < count; ++k) output[k] = pairs[2 * k] * pairs[2 * k] + pairs[2 * k + 1] * pairs[2 * k + 1];
}

void naturalLogs(const float* input, float* output, std::size_t count) {
  if (hasAvx2Fma()) return avx2::naturalLogs(input, output, count);
  for (std::size_t i = 0; i < count; ++i) output[i] = std::log(input[i]);
}

}  // namespace platform::dsp
