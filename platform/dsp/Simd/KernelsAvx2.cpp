// Compiled with -mavx2 -mfma. Only intrinsics and our own code live here:
// an inline function of a shared header instantiated in this file could
// be chosen by the linker for callers on processors without AVX2.
#include "platform/dsp/Simd/Kernels.h"

#include <immintrin.h>

namespace platform::dsp::avx2 {

std::size_t biquadBlocks(const BiquadCascade::BlockForm& form, double* state, const double* input,
                         double* output, std::size_t count) noexcept {
  constexpr std::size_t length = BiquadCascade::blockLength;
  __m256d a[4], b[length], c0[4], c1[4], d0[4], d1[length];
  for (int j = 0; j < 4; ++j) {
    a[j] = _mm256_load_pd(form.a[j]);
    c0[j] = _mm256_load_pd(form.c[0][j]);
    c1[j] = _mm256_load_pd(form.c[1][j]);
    d0[j] = _mm256_load_pd(form.d[0][j]);  // outputs 0..3 depend on inputs 0..3 only
  }
  for (std::size_t m = 0; m < length; ++m) {
    b[m] = _mm256_load_pd(form.b[m]);
    d1[m] = _mm256_load_pd(form.d[1][m]);
  }
  __m256d s = _mm256_loadu_pd(state);
  std::size_t i = 0;
  for (; i + length <= count; i += length) {
    const double* x = input + i;
    __m256d x0 = _mm256_broadcast_sd(x + 0), x1 = _mm256_broadcast_sd(x + 1);
    __m256d x2 = _mm256_broadcast_sd(x + 2), x3 = _mm256_broadcast_sd(x + 3);
    __m256d x4 = _mm256_broadcast_sd(x + 4), x5 = _mm256_broadcast_sd(x + 5);
    __m256d x6 = _mm256_broadcast_sd(x + 6), x7 = _mm256_broadcast_sd(x + 7);
    const __m256d s0 = _mm256_permute4x64_pd(s, 0x00);
    const __m256d s1 = _mm256_permute4x64_pd(s, 0x55);
    const __m256d s2 = _mm256_permute4x64_pd(s, 0xAA);
    const __m256d s3 = _mm256_permute4x64_pd(s, 0xFF);

    // Next state: A s + B x, as two short chains joined at the end.
    __m256d bx0 = _mm256_mul_pd(b[0], x0);
    __m256d bx1 = _mm256_mul_pd(b[1], x1);
    bx0 = _mm256_fmadd_pd(b[2], x2, bx0);
    bx1 = _mm256_fmadd_pd(b[3], x3, bx1);
    bx0 = _mm256_fmadd_pd(b[4], x4, bx0);
    bx1 = _mm256_fmadd_pd(b[5], x5, bx1);
    bx0 = _mm256_fmadd_pd(b[6], x6, bx0);
    bx1 = _mm256_fmadd_pd(b[7], x7, bx1);
    const __m256d bx = _mm256_add_pd(bx0, bx1);

    // Outputs: C s + D x.
    __m256d y0a = _mm256_mul_pd(c0[0], s0), y0b = _mm256_mul_pd(c0[1], s1);
    y0a = _mm256_fmadd_pd(c0[2], s2, y0a);
    y0b = _mm256_fmadd_pd(c0[3], s3, y0b);
    y0a = _mm256_fmadd_pd(d0[0], x0, y0a);
    y0b = _mm256_fmadd_pd(d0[1], x1, y0b);
    y0a = _mm256_fmadd_pd(d0[2], x2, y0a);
    y0b = _mm256_fmadd_pd(d0[3], x3, y0b);
    __m256d y1a = _mm256_mul_pd(c1[0], s0), y1b = _mm256_mul_pd(c1[1], s1);
    y1a = _mm256_fmadd_pd(c1[2], s2, y1a);
    y1b = _mm256_fmadd_pd(c1[3], s3, y1b);
    y1a = _mm256_fmadd_pd(d1[0], x0, y1a);
    y1b = _mm256_fmadd_pd(d1[1], x1, y1b);
    y1a = _mm256_fmadd_pd(d1[2], x2, y1a);
    y1b = _mm256_fmadd_pd(d1[3], x3, y1b);
    y1a = _mm256_fmadd_pd(d1[4], x4, y1a);
    y1b = _mm256_fmadd_pd(d1[5], x5, y1b);
    y1a = _mm256_fmadd_pd(d1[6], x6, y1a);
    y1b = _mm256_fmadd_pd(d1[7], x7, y1b);

    const __m256d as0 = _mm256_fmadd_pd(a[1], s1, _mm256_fmadd_pd(a[0], s0, bx));
    const __m256d as1 = _mm256_fmadd_pd(a[3], s3, _mm256_mul_pd(a[2], s2));
    s = _mm256_add_pd(as0, as1);

    _mm256_storeu_pd(output + i, _mm256_add_pd(y0a, y0b));
    _mm256_storeu_pd(output + i + 4, _mm256_add_pd(y1a, y1b));
  }
  _mm256_storeu_pd(state, s);
  return i;
}

void convert(const float* input, double* output, std::size_t count) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256 v = _mm256_loadu_ps(input + i);
    _mm256_storeu_pd(output + i, _mm256_cvtps_pd(_mm256_castps256_ps128(v)));
    _mm256_storeu_pd(output + i + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)));
  }
  for (; i < count; ++i) output[i] = input[i];
}

double sumOfSquares(const double* input, std::size_t count) noexcept {
  __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256d v0 = _mm256_loadu_pd(input + i), v1 = _mm256_loadu_pd(input + i + 4);
    const __m256d v2 = _mm256_loadu_pd(input + i + 8), v3 = _mm256_loadu_pd(input + i + 12);
    s0 = _mm256_fmadd_pd(v0, v0, s0);
    s1 = _mm256_fmadd_pd(v1, v1, s1);
    s2 = _mm256_fmadd_pd(v2, v2, s2);
    s3 = _mm256_fmadd_pd(v3, v3, s3);
  }
  const __m256d s = _mm256_add_pd(_mm256_add_pd(s0, s1), _mm256_add_pd(s2, s3));
  double lanes[4];
  _mm256_storeu_pd(lanes, s);
  double total = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  for (; i < count; ++i) total += input[i] * input[i];
  return total;
}

namespace {

inline __m256 absolute(__m256 v) {
  return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v);
}

}  // namespace

float maxMagnitude(const float* input, std::size_t count) noexcept {
  __m256 m0 = _mm256_setzero_ps(), m1 = m0;
  std::size_t i = 0;
  // The maximum instruction answers its second operand when either is NaN:
  // the running maximum goes second, so a NaN sample is passed over as the
  // plain loop passes it over, rather than wiping out the lane.
  for (; i + 16 <= count; i += 16) {
    m0 = _mm256_max_ps(absolute(_mm256_loadu_ps(input + i)), m0);
    m1 = _mm256_max_ps(absolute(_mm256_loadu_ps(input + i + 8)), m1);
  }
  float lanes[8];
  _mm256_storeu_ps(lanes, _mm256_max_ps(m0, m1));
  float best = 0;
  for (float lane : lanes) best = lane > best ? lane : best;
  for (; i < count; ++i) {
    const float v = input[i] < 0 ? -input[i] : input[i];
    best = v > best ? v : best;
  }
  return best;
}

void maxMagnitudeInto(const float* input, float* accumulator, std::size_t count) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256 v = absolute(_mm256_loadu_ps(input + i));
    _mm256_storeu_ps(accumulator + i, _mm256_max_ps(v, _mm256_loadu_ps(accumulator + i)));
  }
  for (; i < count; ++i) {
    const float v = input[i] < 0 ? -input[i] : input[i];
    accumulator[i] = v > accumulator[i] ? v : accumulator[i];
  }
}

namespace {

// Sixteen outputs: two accumulators per output vector, even and odd taps.
// Every output lane sums its products in one fixed order, so an output
// does not depend on where a call begins or ends.
inline void correlate16(const float* x, const float* kernel, std::size_t taps, __m256& lo, __m256& hi) {
  __m256 loEven = _mm256_setzero_ps(), loOdd = loEven, hiEven = loEven, hiOdd = loEven;
  std::size_t p = 0;
  for (; p + 2 <= taps; p += 2) {
    const __m256 h0 = _mm256_broadcast_ss(kernel + p);
    const __m256 h1 = _mm256_broadcast_ss(kernel + p + 1);
    loEven = _mm256_fmadd_ps(_mm256_loadu_ps(x + p), h0, loEven);
    hiEven = _mm256_fmadd_ps(_mm256_loadu_ps(x + p + 8), h0, hiEven);
    loOdd = _mm256_fmadd_ps(_mm256_loadu_ps(x + p + 1), h1, loOdd);
    hiOdd = _mm256_fmadd_ps(_mm256_loadu_ps(x + p + 9), h1, hiOdd);
  }
  if (p < taps) {
    const __m256 h0 = _mm256_broadcast_ss(kernel + p);
    loEven = _mm256_fmadd_ps(_mm256_loadu_ps(x + p), h0, loEven);
    hiEven = _mm256_fmadd_ps(_mm256_loadu_ps(x + p + 8), h0, hiEven);
  }
  lo = _mm256_add_ps(loEven, loOdd);
  hi = _mm256_add_ps(hiEven, hiOdd);
}

}  // namespace

void correlate(const float* signal, std::size_t count, const float* kernel, std::size_t taps,
               float* output) noexcept {
  std::size_t n = 0;
  for (; n + 16 <= count; n += 16) {
    __m256 lo, hi;
    correlate16(signal + n, kernel, taps, lo, hi);
    _mm256_storeu_ps(output + n, lo);
    _mm256_storeu_ps(output + n + 8, hi);
  }
  // The last outputs, lane by lane in the same order with the same fused
  // operations, so they equal what the vector loop would give.
  for (; n < count; ++n) {
    float even = 0, odd = 0;
    std::size_t p = 0;
    for (; p + 2 <= taps; p += 2) {
      even = __builtin_fmaf(signal[n + p], kernel[p], even);
      odd = __builtin_fmaf(signal[n + p + 1], kernel[p + 1], odd);
    }
    if (p < taps) even = __builtin_fmaf(signal[n + p], kernel[p], even);
    output[n] = even + odd;
  }
}

namespace {

// ln of eight positive normal floats, in double precision so the rounded
// result is the correctly rounded logarithm all but very rarely:
// x = 2^e m with m in [√½, √2), ln m = 2 atanh(s) with s = (m − 1)/(m + 1).
inline __m128 logHalf(__m128 m, __m128i e) {
  const __m256d md = _mm256_cvtps_pd(m);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d s = _mm256_div_pd(_mm256_sub_pd(md, one), _mm256_add_pd(md, one));
  const __m256d z = _mm256_mul_pd(s, s);
  // 2/(2k + 1) for k = 8 … 0; |s| ≤ 0.172 leaves the next term below 1e-16.
  __m256d p = _mm256_set1_pd(2.0 / 17);
  p = _mm256_fmadd_pd(p, z, _mm256_set1_pd(2.0 / 15));
  p = _mm256_fmadd_pd(p, z, _mm256_set1_pd(2.0 / 13));
  p = _mm256_fmadd_pd(p, z, _mm256_set1_pd(2.0 / 11));
  p = _mm256_fmadd_pd(p, z, _mm256_set1_pd(2.0 / 9));
  p = _mm256_fmadd_pd(p, z, _mm256_set1_pd(2.0 / 7));
  p = _mm256_fmadd_pd(p, z, _mm256_set1_pd(2.0 / 5));
  p = _mm256_fmadd_pd(p, z, _mm256_set1_pd(2.0 / 3));
  const __m256d logM = _mm256_fmadd_pd(_mm256_mul_pd(p, z), s, _mm256_add_pd(s, s));
  const __m256d ed = _mm256_cvtepi32_pd(e);
  return _mm256_cvtpd_ps(_mm256_fmadd_pd(ed, _mm256_set1_pd(0.69314718055994530942), logM));
}

inline __m256 log8(__m256 x) {
  const __m256i bits = _mm256_castps_si256(x);
  __m256i e = _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(127));
  __m256 m = _mm256_castsi256_ps(
      _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x007FFFFF)), _mm256_set1_epi32(0x3F800000)));
  const __m256 high = _mm256_cmp_ps(m, _mm256_set1_ps(1.41421356f), _CMP_GT_OQ);
  m = _mm256_blendv_ps(m, _mm256_mul_ps(m, _mm256_set1_ps(0.5f)), high);
  e = _mm256_sub_epi32(e, _mm256_castps_si256(high));
  const __m128 lo = logHalf(_mm256_castps256_ps128(m), _mm256_castsi256_si128(e));
  const __m128 hi = logHalf(_mm256_extractf128_ps(m, 1), _mm256_extracti128_si256(e, 1));
  return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}

// Eight values at `input`, zero, negative, subnormal, infinite and NaN lanes
// by the library.
inline void logBlock(const float* input, float* output) {
  const __m256 x = _mm256_loadu_ps(input);
  const __m256 usable = _mm256_and_ps(_mm256_cmp_ps(x, _mm256_set1_ps(1.17549435e-38f), _CMP_GE_OQ),
                                      _mm256_cmp_ps(x, _mm256_set1_ps(3.40282347e+38f), _CMP_LE_OQ));
  const int mask = _mm256_movemask_ps(usable);
  if (mask == 0xFF) {
    _mm256_storeu_ps(output, log8(x));
    return;
  }
  // Output may be input: the special lanes are read before the store.
  float lanes[8];
  _mm256_storeu_ps(lanes, x);
  _mm256_storeu_ps(output, log8(x));
  for (int lane = 0; lane < 8; ++lane) {
    if (!(mask & (1 << lane))) output[lane] = __builtin_logf(lanes[lane]);
  }
}

}  // namespace

bool bandedProduct(const float* weights, const std::int32_t* columns, const std::uint32_t* steps, std::size_t groups,
                   const float* x, std::size_t xCount, float* y, std::size_t rows) noexcept {
  const __m256 largest = _mm256_set1_ps(3.40282347e+38f);
  __m256 finite = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  std::size_t i = 0;
  for (; i + 8 <= xCount; i += 8) {
    finite = _mm256_and_ps(finite, _mm256_cmp_ps(absolute(_mm256_loadu_ps(x + i)), largest, _CMP_LE_OQ));
  }
  if (_mm256_movemask_ps(finite) != 0xFF) return false;
  for (; i < xCount; ++i) {
    if (!(x[i] <= 3.40282347e+38f && x[i] >= -3.40282347e+38f)) return false;
  }
  for (std::size_t g = 0; g < groups; ++g) {
    __m256 sum = _mm256_setzero_ps();
    for (std::uint32_t k = 0; k < steps[g]; ++k) {
      const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns));
      __m256 term = _mm256_mul_ps(_mm256_loadu_ps(weights), _mm256_i32gather_ps(x, at, 4));
      // Rounded product, then rounded sum, as the scalar product does: kept
      // from being fused into one operation.
      asm("" : "+x"(term));
      sum = _mm256_add_ps(sum, term);
      weights += 8;
      columns += 8;
    }
    const std::size_t row = 8 * g;
    if (row + 8 <= rows) {
      _mm256_storeu_ps(y + row, sum);
    } else {
      float lanes[8];
      _mm256_storeu_ps(lanes, sum);
      for (std::size_t r = row; r < rows; ++r) y[r] = lanes[r - row];
    }
  }
  return true;
}

void naturalLogs(const float* input, float* output, std::size_t count) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) logBlock(input + i, output + i);
  if (i == count) return;
  // The tail goes through the same vector form as the rest.
  float in[8] = {1, 1, 1, 1, 1, 1, 1, 1}, out[8];
  for (std::size_t k = i; k < count; ++k) in[k - i] = input[k];
  logBlock(in, out);
  for (std::size_t k = i; k < count; ++k) output[k] = out[k - i];
}

}  // namespace platform::dsp::avx2
