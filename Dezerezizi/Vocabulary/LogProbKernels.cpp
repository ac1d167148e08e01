// Compiled for AVX2 with FMA; called only when the processor has both.
#include "Dezerezizi/Vocabulary/LogProbKernels.h"

#include <immintrin.h>

#include <cmath>

namespace dezerezizi::logprob::avx2 {

namespace {

// exp(x) for x <= 88: 2^n e^r with |r| <= ln 2 / 2 and a degree-5
// polynomial for e^r; below the smallest normal result, 0.
inline __m256 exp8(__m256 x) {
  // The mask is taken from x before the clamps below change it. Lanes under the limit, minus
  // infinity included, still go through the arithmetic and are zeroed at the end.
  const __m256 tooSmall = _mm256_cmp_ps(x, _mm256_set1_ps(-87.33654f), _CMP_LT_OQ);
  x = _mm256_min_ps(x, _mm256_set1_ps(88.3762626647949f));
  x = _mm256_max_ps(x, _mm256_set1_ps(-87.33654f));
  // n is x / ln 2 rounded to the nearest integer. For x = 1 it is floor(1.4427 + 0.5) = 1, which
  // leaves r = 0.3069; e^r = 1.3591, and doubling that gives 2.7183.
  __m256 n = _mm256_floor_ps(_mm256_fmadd_ps(x, _mm256_set1_ps(1.44269504088896341f), _mm256_set1_ps(0.5f)));
  // ln 2 is subtracted in two parts, 0.693359375 and -0.000212194440. The first has few
  // significant bits, so n times it is exact and r keeps low bits that a single rounded constant
  // would lose.
  x = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
  x = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), x);
  __m256 y = _mm256_set1_ps(1.9875691500e-4f);
  y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(1.3981999507e-3f));
  y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(8.3334519073e-3f));
  y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(4.1665795894e-2f));
  y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(1.6666665459e-1f));
  y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(5.0000001201e-1f));
  y = _mm256_fmadd_ps(y, _mm256_mul_ps(x, x), _mm256_add_ps(x, _mm256_set1_ps(1.0f)));
  // Builds 2^n directly as float bits by putting n + 127 in the exponent field. The lower clamp
  // keeps n at -126 or above, so the field is at least 1 and never goes negative.
  const __m256i power = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
  y = _mm256_mul_ps(y, _mm256_castsi256_ps(power));
  return _mm256_andnot_ps(tooSmall, y);
}

// log(x) for positive normal x: the exponent and a polynomial of the
// mantissa around 1.
inline __m256 log8(__m256 x) {
  const __m256i bits = _mm256_castps_si256(x);
  // Subtracting 126 rather than 127 matches a mantissa in [0.5, 1). The shift leaves only the
  // exponent because the sign bit of a positive x is 0.
  __m256 e = _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(126)));
  // Mantissa in [0.5, 1).
  __m256 m = _mm256_or_ps(_mm256_castsi256_ps(_mm256_and_si256(bits, _mm256_set1_epi32(0x007FFFFF))),
                          _mm256_set1_ps(0.5f));
  // Mantissas below sqrt(1/2) are doubled and their exponent lowered by one, so m - 1 stays within
  // about -0.293 to 0.414, where the polynomial fits. For x = 1, e = 1 and m = 0.5 become e = 0
  // and m = 0, and the result is exactly 0.
  const __m256 small = _mm256_cmp_ps(m, _mm256_set1_ps(0.707106781186547524f), _CMP_LT_OQ);
  e = _mm256_sub_ps(e, _mm256_and_ps(small, _mm256_set1_ps(1.0f)));
  m = _mm256_sub_ps(_mm256_add_ps(m, _mm256_and_ps(small, m)), _mm256_set1_ps(1.0f));
  const __m256 z = _mm256_mul_ps(m, m);
  __m256 y = _mm256_set1_ps(7.0376836292e-2f);
  y = _mm256_fmadd_ps(y, m, _mm256_set1_ps(-1.1514610310e-1f));
  y = _mm256_fmadd_ps(y, m, _mm256_set1_ps(1.1676998740e-1f));
  y = _mm256_fmadd_ps(y, m, _mm256_set1_ps(-1.2420140846e-1f));
  y = _mm256_fmadd_ps(y, m, _mm256_set1_ps(1.4249322787e-1f));
  y = _mm256_fmadd_ps(y, m, _mm256_set1_ps(-1.6668057665e-1f));
  y = _mm256_fmadd_ps(y, m, _mm256_set1_ps(2.0000714765e-1f));
  y = _mm256_fmadd_ps(y, m, _mm256_set1_ps(-2.4999993993e-1f));
  y = _mm256_fmadd_ps(y, m, _mm256_set1_ps(3.3333331174e-1f));
  y = _mm256_mul_ps(_mm256_mul_ps(y, m), z);
  // The small part of e ln 2 is added first and the large part last, so the low bits are not
  // rounded away early.
  y = _mm256_fmadd_ps(e, _mm256_set1_ps(-2.12194440e-4f), y);
  y = _mm256_fnmadd_ps(z, _mm256_set1_ps(0.5f), y);
  return _mm256_fmadd_ps(e, _mm256_set1_ps(0.693359375f), _mm256_add_ps(m, y));
}

inline float horizontalSum(__m256 v) {
  // Folds eight lanes to four, then two, then one.
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_movehdup_ps(s));
  return _mm_cvtss_f32(s);
}

inline float horizontalMax(__m256 v) {
  __m128 s = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  s = _mm_max_ps(s, _mm_movehl_ps(s, s));
  s = _mm_max_ss(s, _mm_movehdup_ps(s));
  return _mm_cvtss_f32(s);
}

// The last count % 8 values, padded with `fill`.
inline __m256 tail(const float* values, std::size_t count, float fill) {
  alignas(32) float buffer[8];
  // The index is tested before the read, so nothing past values[count - 1] is touched.
  for (int k = 0; k < 8; ++k) buffer[k] = static_cast<std::size_t>(k) < count ? values[k] : fill;
  return _mm256_load_ps(buffer);
}

}  // namespace

float maximum(const float* values, std::size_t count) noexcept {
  // Minus infinity is the neutral element of max: it is the result for an empty array, and as
  // padding in the tail it cannot win over a real value.
  __m256 m = _mm256_set1_ps(-INFINITY);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) m = _mm256_max_ps(m, _mm256_loadu_ps(values + i));
  if (i < count) m = _mm256_max_ps(m, tail(values + i, count - i, -INFINITY));
  return horizontalMax(m);
}

// Taking the shift off before exponentiating keeps large inputs in range: two values of 1000 with
// shift 1000 sum to 2, while exp(1000) overflows a float. Each values[i] - shift must stay within
// exp8's upper limit.
float sumOfExp(const float* values, std::size_t count, float shift) noexcept {
  const __m256 s = _mm256_set1_ps(shift);
  __m256 sum = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) sum = _mm256_add_ps(sum, exp8(_mm256_sub_ps(_mm256_loadu_ps(values + i), s)));
  float total = horizontalSum(sum);
  // The remainder uses std::exp instead of a padded vector. An empty array gives 0.
  for (; i < count; ++i) total += std::exp(values[i] - shift);
  return total;
}

void subtract(float* values, std::size_t count, float amount) noexcept {
  const __m256 a = _mm256_set1_ps(amount);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) _mm256_storeu_ps(values + i, _mm256_sub_ps(_mm256_loadu_ps(values + i), a));
  for (; i < count; ++i) values[i] -= amount;
}

// Works from m, the larger of each pair: log((e^x + e^y) / 2) = m + log(1 + e^(smaller - m)) - ln
// 2. Equal inputs give back m, as log 2 cancels ln 2. The result overwrites a.
void logMeanExp(float* a, const float* b, std::size_t count) noexcept {
  const __m256 minusInfinity = _mm256_set1_ps(-INFINITY);
  const __m256 ln2 = _mm256_set1_ps(0.693147180559945309f);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256 x = _mm256_loadu_ps(a + i);
    const __m256 y = _mm256_loadu_ps(b + i);
    const __m256 m = _mm256_max_ps(x, y);
    // exp of the smaller less the larger, in (0, 1]; log of 1 plus it.
    const __m256 t = exp8(_mm256_sub_ps(_mm256_min_ps(x, y), m));
    // t lies in [0, 1], so log8 gets a value from 1 to 2, inside its domain. With only one side at
    // minus infinity t is 0 and the result is m - ln 2.
    __m256 r = _mm256_sub_ps(_mm256_add_ps(m, log8(_mm256_add_ps(_mm256_set1_ps(1.0f), t))), ln2);
    // When both inputs are minus infinity their difference is NaN, so those lanes are replaced
    // here. The scalar loop tests m for the same reason.
    r = _mm256_blendv_ps(r, minusInfinity, _mm256_cmp_ps(m, minusInfinity, _CMP_EQ_OQ));
    _mm256_storeu_ps(a + i, r);
  }
  for (; i < count; ++i) {
    const float m = a[i] < b[i] ? b[i] : a[i];
    a[i] = m == -INFINITY ? m : m + std::log(std::exp(a[i] - m) + std::exp(b[i] - m)) - 0.693147180559945309f;
  }
}

}  // namespace dezerezizi::logprob::avx2
