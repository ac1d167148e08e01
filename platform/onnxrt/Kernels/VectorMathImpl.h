// The vector forms of the VectorMath functions, written once over GCC
// vector types of N floats. Included by one source file per instruction set,
// each compiled for it; everything here is local to that file.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace {

template <int N>
struct Vec {
  typedef float F __attribute__((vector_size(4 * N)));
  typedef std::int32_t I __attribute__((vector_size(4 * N)));
  // Bit arithmetic on a float's exponent wraps as unsigned, never as a
  // signed overflow.
  typedef std::uint32_t U __attribute__((vector_size(4 * N)));
};

template <int N>
using VF = typename Vec<N>::F;
template <int N>
using VI = typename Vec<N>::I;
template <int N>
using VU = typename Vec<N>::U;

template <int N>
inline VF<N> splat(float v) {
  return VF<N>{} + v;
}

template <int N>
inline VF<N> load(const float* p) {
  VF<N> v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <int N>
inline void store(float* p, VF<N> v) {
  std::memcpy(p, &v, sizeof v);
}

template <int N>
inline VF<N> select(VI<N> mask, VF<N> a, VF<N> b) {
  return mask ? a : b;
}

// x - n ln 2, ln 2 in two parts as the scalar exp takes it.
template <int N>
inline VF<N> lessLn2TimesV(VF<N> x, VF<N> n) {
  return (x - n * 0.693359375f) + n * 2.12194440e-4f;
}

// exp(x - n ln 2) for n the nearest whole number to x / ln 2, by the scalar
// exp's steps: ln 2 in two parts, then a polynomial.
template <int N>
inline VF<N> expReducedV(VF<N> x, VF<N> n) {
  const VF<N> r = lessLn2TimesV<N>(x, n);
  // The scalar polynomial in pairs of terms over r^2: three steps deep
  // instead of six, so more of a row's vectors are in flight at once.
  const VF<N> r2 = r * r;
  const VF<N> high = r * 1.9875691500e-4f + 1.3981999507e-3f;
  const VF<N> middle = r * 8.3334519073e-3f + 4.1665795894e-2f;
  const VF<N> low = r * 1.6666665459e-1f + 5.0000001201e-1f;
  const VF<N> p = (high * r2 + middle) * r2 + low;
  return p * r2 + (r + 1.0f);
}

// The same steps as the scalar exp: 2^n * p(r), NaN kept, overflow to
// infinity, underflow to 0.
template <int N>
inline VF<N> expV(VF<N> x) {
  const VF<N> t = x * 1.44269504088896341f;
  VF<N> n = (t + 12582912.0f) - 12582912.0f;
  n = select<N>(n > -126.0f, n, splat<N>(-126.0f));
  n = select<N>(n < 127.0f, n, splat<N>(127.0f));
  const VF<N> e = expReducedV<N>(x, n);
  const VI<N> bits = (__builtin_convertvector(n, VI<N>) + 127) << 23;
  VF<N> y = e * (VF<N>)bits;
  y = select<N>(x > 88.72283935546875f, splat<N>(std::numeric_limits<float>::infinity()), y);
  y = select<N>(x < -87.33654022216797f, splat<N>(0.0f), y);
  return select<N>(x != x, x, y);
}

template <int N>
inline VF<N> absV(VF<N> x) {
  const VI<N> bits = (VI<N>)x & 0x7fffffff;
  return (VF<N>)bits;
}

template <int N>
inline VF<N> tanhV(VF<N> x) {
  const VF<N> a = absV<N>(x);
  const VF<N> x2 = x * x;
  VF<N> p = splat<N>(-929569.0f / 638512875.0f);
  p = p * x2 + 21844.0f / 6081075.0f;
  p = p * x2 + -1382.0f / 155925.0f;
  p = p * x2 + 62.0f / 2835.0f;
  p = p * x2 + -17.0f / 315.0f;
  p = p * x2 + 2.0f / 15.0f;
  p = p * x2 + -1.0f / 3.0f;
  const VF<N> small = x + x * x2 * p;
  const VF<N> e = expV<N>(2.0f * a);
  VF<N> large = 1.0f - 2.0f / (e + 1.0f);
  large = select<N>(x < 0.0f, -large, large);
  const VF<N> y = select<N>(a < 0.55f, small, large);
  return select<N>(x != x, x, y);
}

template <int N>
inline VF<N> sigmoidV(VF<N> x) {
  return 1.0f / (1.0f + expV<N>(-x));
}

// erf's polynomials on [k / 2, (k + 1) / 2), k = 0..7, in t = |x| - k / 2:
// kErfPieces[j] holds the coefficients of t^j, a row per piece, twice over
// so that sixteen lanes can pick from it as eight do. Fitted to erf (the
// first piece to erf(t) / t, times t, so it keeps relative accuracy near 0);
// each within 1e-8 of erf, below the float rounding of the result.
alignas(64) constexpr float kErfPieceRows[8][8] = {
    {0.000000000e0f, 5.204998774e-01f, 8.427007936e-01f, 9.661051464e-01f, 9.953222649e-01f, 9.995930480e-01f, 9.999779095e-01f, 9.999992569e-01f},
    {1.128379175e0f, 8.787826800e-01f, 4.151073218e-01f, 1.189303021e-01f, 2.066701854e-02f, 2.178282406e-03f, 1.392503516e-04f, 5.399023596e-06f},
    {-1.472475916e-06f, -4.393956338e-01f, -4.151001097e-01f, -1.783959453e-01f, -4.133537324e-02f, -5.445636588e-03f, -4.176450816e-04f, -1.888086432e-05f},
    {-3.760798599e-01f, -1.463912026e-01f, 1.382506827e-01f, 1.387592998e-01f, 4.824567460e-02f, 8.348989642e-03f, 7.872549029e-04f, 4.201526944e-05f},
    {-5.440449950e-04f, 1.824696723e-01f, 7.011853966e-02f, -4.464424006e-02f, -3.462688008e-02f, -8.614880583e-03f, -1.029626375e-03f, -6.543260571e-05f},
    {1.157988376e-01f, 1.020453641e-02f, -7.318288461e-02f, -1.475990494e-02f, 1.388913105e-02f, 6.093983836e-03f, 9.516335087e-04f, 7.175284377e-05f},
    {-7.865915019e-03f, -5.798810092e-02f, 1.406610586e-02f, 1.945693911e-02f, -1.526683967e-03f, -2.782561466e-03f, -5.768569931e-04f, -5.052437645e-05f},
    {-1.806967174e-02f, 1.794584586e-02f, 3.732251079e-03f, -5.947051133e-03f, -7.159299336e-04f, 6.369700027e-04f, 1.731994452e-04f, 1.704719550e-05f},
};

struct ErfPieces {
  alignas(64) float c[8][16];
  constexpr ErfPieces() : c{} {
    for (int j = 0; j < 8; ++j) {
      for (int k = 0; k < 16; ++k) c[j][k] = kErfPieceRows[j][k % 8];
    }
  }
};
constexpr ErfPieces kErfPieces;

// Each lane's coefficient of its piece: one permute of the row (by the
// instruction itself: clang has no portable permute by a variable index).
template <int N>
inline VF<N> pieceCoefficient(int power, VI<N> piece) {
  const VF<N> row = load<N>(kErfPieces.c[power]);
  if constexpr (N == 8) {
    return (VF<N>)_mm256_permutevar8x32_ps((__m256)row, (__m256i)piece);
  } else {
    static_assert(N == 16, "the vector forms are eight or sixteen lanes wide");
    // The masked form with every lane set: the plain one starts from an
    // undefined vector, which GCC warns of.
    return (VF<N>)_mm512_mask_permutexvar_ps((__m512)row, static_cast<__mmask16>(0xffff), (__m512i)piece, (__m512)row);
  }
}

// p t + c rounded once.
template <int N>
inline VF<N> fmaV(VF<N> p, VF<N> t, VF<N> c) {
  if constexpr (N == 8) {
    return (VF<N>)_mm256_fmadd_ps((__m256)p, (__m256)t, (__m256)c);
  } else {
    static_assert(N == 16, "the vector forms are eight or sixteen lanes wide");
    return (VF<N>)_mm512_fmadd_ps((__m512)p, (__m512)t, (__m512)c);
  }
}

// erf by the piece |x| falls in, the sign put back; 1 from 4 on (where the
// float result is 1), NaN kept (it runs through every step).
template <int N>
inline VF<N> erfV(VF<N> x) {
  VF<N> a = absV<N>(x);
  a = select<N>(a > 3.99999976f, splat<N>(3.99999976f), a);
  const VI<N> piece = __builtin_convertvector(a * 2.0f, VI<N>);
  const VF<N> t = a - __builtin_convertvector(piece, VF<N>) * 0.5f;
  VF<N> p = pieceCoefficient<N>(7, piece);
  // Fused by hand: left to contraction, a build whose instrumentation
  // splits a step fuses the erf and the fused GELU differently.
  for (int j = 6; j >= 0; --j) p = fmaV<N>(p, t, pieceCoefficient<N>(j, piece));
  const VI<N> sign = (VI<N>)x & static_cast<std::int32_t>(0x80000000u);
  return (VF<N>)((VI<N>)p | sign);
}

template <int N>
inline float lanesSum(VF<N> v) {
  float s = 0.0f;
  for (int i = 0; i < N; ++i) s += v[i];
  return s;
}

// Applies f to whole vectors, the tail through a padded copy.
template <int N, class F>
inline void mapV(const float* x, float* y, std::int64_t n, F f) {
  std::int64_t i = 0;
  for (; i + N <= n; i += N) store<N>(y + i, f(load<N>(x + i)));
  if (i < n) {
    float buf[N] = {};
    std::memcpy(buf, x + i, static_cast<std::size_t>(n - i) * sizeof(float));
    store<N>(buf, f(load<N>(buf)));
    std::memcpy(y + i, buf, static_cast<std::size_t>(n - i) * sizeof(float));
  }
}

// exp(x - n ln 2) for the softmax terms, by a minimax polynomial of degree
// 6 in pairs of terms, which in float is as accurate as the degree 7 one
// and a step shorter.
template <int N>
inline VF<N> expSoftmaxReducedV(VF<N> x, VF<N> n) {
  const VF<N> r = lessLn2TimesV<N>(x, n), r2 = r * r;
  const VF<N> p = (r2 * 1.392617612e-3f + (r * 8.363173074e-3f + 4.166655466e-2f)) * r2 + (r * 1.666657702e-1f + 0.5f);
  return p * r2 + (r + 1.0f);
}

// The lowest argument whose exp is a normal float.
constexpr float kLowestNormalExp = -87.33654022216797f;

// exp(x) for x <= 0 (or NaN), without the clamps the whole range needs:
// 2^n is the rounding constant's low bits shifted into the exponent, and
// below the smallest normal result the value is 0.
template <int N>
inline VF<N> expNonPositiveV(VF<N> x) {
  // 1.5 * 2^23 + 127: t's low bits hold n + 127.
  const VF<N> t = x * 1.44269504088896341f + 12583039.0f;
  const VF<N> n = t - 12583039.0f;
  const VF<N> e = expSoftmaxReducedV<N>(x, n);
  const VF<N> y = e * (VF<N>)((VU<N>)t << 23);
  return select<N>(x < kLowestNormalExp, splat<N>(0.0f), y);
}

// The same value for x in [kLowestNormalExp, 0] only, with no check: n
// added into the exponent bits (there n >= -126, and at -126 the
// polynomial is at least 1, so the result stays normal).
template <int N>
inline VF<N> expNormalRangeV(VF<N> x) {
  // 1.5 * 2^23: t's low bits hold n.
  const VF<N> t = x * 1.44269504088896341f + 12582912.0f;
  const VF<N> e = expSoftmaxReducedV<N>(x, t - 12582912.0f);
  return (VF<N>)((VU<N>)e + ((VU<N>)t << 23));
}

// Lanes from `first` on.
template <int N>
inline VI<N> lanesFrom(std::int64_t first) {
  VI<N> index;
  for (int j = 0; j < N; ++j) index[j] = j;
  return index >= static_cast<std::int32_t>(first);
}

template <int N>
inline float expShiftedSumV(const float* x, float* y, std::int64_t n, float max) {
  // Two running sums, so one vector's addition does not wait on the last's.
  VF<N> acc = splat<N>(0.0f), acc2 = acc;
  std::int64_t i = 0;
  for (; i + 2 * N <= n; i += 2 * N) {
    const VF<N> e = expNonPositiveV<N>(load<N>(x + i) - max);
    const VF<N> e2 = expNonPositiveV<N>(load<N>(x + i + N) - max);
    if (y) store<N>(y + i, e), store<N>(y + i + N, e2);
    acc += e;
    acc2 += e2;
  }
  acc += acc2;
  for (; i + N <= n; i += N) {
    const VF<N> e = expNonPositiveV<N>(load<N>(x + i) - max);
    if (y) store<N>(y + i, e);
    acc += e;
  }
  if (i < n && n >= N) {
    // The last whole vector, of which the lanes not yet done count. In
    // place, those before them already hold their results: they are kept.
    const std::int64_t last = n - N;
    const VI<N> fresh = lanesFrom<N>(i - last);
    const VF<N> e = select<N>(fresh, expNonPositiveV<N>(load<N>(x + last) - max), splat<N>(0.0f));
    if (y) store<N>(y + last, select<N>(fresh, e, load<N>(y + last)));
    acc += e;
    i = n;
  }
  float sum = lanesSum<N>(acc);
  if (i < n) {
    float buf[N];
    for (int j = 0; j < N; ++j) buf[j] = -std::numeric_limits<float>::infinity();
    std::memcpy(buf, x + i, static_cast<std::size_t>(n - i) * sizeof(float));
    const VF<N> e = expNonPositiveV<N>(load<N>(buf) - max);  // exp(-inf) = 0 in the padding
    if (y) {
      store<N>(buf, e);
      std::memcpy(y + i, buf, static_cast<std::size_t>(n - i) * sizeof(float));
    }
    sum += lanesSum<N>(e);
  }
  return sum;
}

template <int N>
inline void scaleV(float* y, std::int64_t n, float factor) {
  std::int64_t i = 0;
  for (; i + N <= n; i += N) store<N>(y + i, load<N>(y + i) * factor);
  if (i < n && n >= N) {
    const std::int64_t last = n - N;
    const VF<N> v = load<N>(y + last);
    store<N>(y + last, select<N>(lanesFrom<N>(i - last), v * factor, v));
    return;
  }
  for (; i < n; ++i) y[i] *= factor;
}

// The vector of x at `at`; where y is given, times `factor` and written
// there too.
template <int N>
inline VF<N> loadScaled(const float* x, float* y, std::int64_t at, float factor) {
  VF<N> v = load<N>(x + at);
  if (y) {
    v = v * factor;
    store<N>(y + at, v);
  }
  return v;
}

// The greatest of x (NaN if any is NaN), in four running maxima; where y is
// given, each x times `factor` is written to it first and those are compared.
template <int N>
inline float maxOfV(const float* x, std::int64_t n, float* y = nullptr, float factor = 1.0f) {
  const auto next = [&](std::int64_t at) { return loadScaled<N>(x, y, at, factor); };
  VF<N> m = splat<N>(-std::numeric_limits<float>::infinity()), m1 = m, m2 = m, m3 = m;
  VI<N> nan = VI<N>{};
  std::int64_t i = 0;
  for (; i + 4 * N <= n; i += 4 * N) {
    const VF<N> v = next(i), v1 = next(i + N), v2 = next(i + 2 * N), v3 = next(i + 3 * N);
    m = select<N>(v > m, v, m);
    m1 = select<N>(v1 > m1, v1, m1);
    m2 = select<N>(v2 > m2, v2, m2);
    m3 = select<N>(v3 > m3, v3, m3);
    nan |= (v != v) | (v1 != v1) | (v2 != v2) | (v3 != v3);
  }
  m = select<N>(m1 > m, m1, m);
  m2 = select<N>(m3 > m2, m3, m2);
  m = select<N>(m2 > m, m2, m);
  for (; i + N <= n; i += N) {
    const VF<N> v = next(i);
    m = select<N>(v > m, v, m);
    nan |= v != v;
  }
  if (i < n && n >= N && !y) {
    // The last whole vector again: a lane seen twice changes no maximum.
    const VF<N> v = load<N>(x + n - N);
    m = select<N>(v > m, v, m);
    nan |= v != v;
    i = n;
  }
  float best = -std::numeric_limits<float>::infinity();
  bool anyNan = false;
  for (int j = 0; j < N; ++j) {
    best = m[j] > best ? m[j] : best;
    anyNan |= nan[j] != 0;
  }
  for (; i < n; ++i) {
    const float v = y ? (y[i] = x[i] * factor) : x[i];
    best = v > best ? v : best;
    anyNan |= v != v;
  }
  return anyNan ? std::numeric_limits<float>::quiet_NaN() : best;
}

template <int N>
inline float lanesMax(VF<N> v) {
  float best = v[0];
  for (int j = 1; j < N; ++j) best = v[j] > best ? v[j] : best;
  return best;
}

template <int N>
inline float lanesMin(VF<N> v) {
  float least = v[0];
  for (int j = 1; j < N; ++j) least = v[j] < least ? v[j] : least;
  return least;
}

// The sum of exp(x - max) over n >= N finite values (or -inf) no greater
// than max, a finite float, each term written to y (which may be x); `fresh`
// marks the lanes of the last whole vector past the whole vectors before
// it. Unless `checked`, every term must be normal.
template <int N, bool checked>
inline float expTermsV(const float* x, float* y, std::int64_t n, float max, VI<N> fresh) {
  const VF<N> shift = splat<N>(max);
  const auto term = [&](std::int64_t at) {
    const VF<N> d = load<N>(x + at) - shift;
    const VF<N> e = expNormalRangeV<N>(d);
    return checked ? select<N>(d < kLowestNormalExp, splat<N>(0.0f), e) : e;
  };
  VF<N> acc = splat<N>(0.0f);
  std::int64_t i = 0;
  for (; i + N <= n; i += N) {
    const VF<N> e = term(i);
    store<N>(y + i, e);
    acc += e;
  }
  if (i < n) {
    // The last whole vector, of which the lanes not yet done count; those
    // before them keep their terms.
    const std::int64_t last = n - N;
    const VF<N> e = select<N>(fresh, term(last), splat<N>(0.0f));
    store<N>(y + last, select<N>(fresh, e, load<N>(y + last)));
    acc += e;
  }
  return lanesSum<N>(acc);
}

// y = softmax(x * factor) (y may be x), the products rounded first. The
// first pass finds the greatest and least values and their sum, which tells
// which steps the terms need.
template <int N>
inline void softmaxV(const float* x, float* y, std::int64_t n, float factor) {
  const bool scaled = factor != 1.0f;
  const float* from = scaled ? y : x;
  if (n < N) {
    const float max = scaled ? maxOfV<N>(x, n, y, factor) : maxOfV<N>(x, n);
    scaleV<N>(y, n, 1.0f / expShiftedSumV<N>(from, y, n, max));
    return;
  }
  float* const products = scaled ? y : nullptr;
  const auto next = [&](std::int64_t at) { return loadScaled<N>(x, products, at, factor); };
  // Two of each running value, so one vector's addition does not wait on
  // the last's.
  VF<N> most = next(0), most2 = most, least = most, least2 = most, total = most, total2 = splat<N>(0.0f);
  std::int64_t i = N;
  for (; i + 2 * N <= n; i += 2 * N) {
    const VF<N> v = next(i), v2 = next(i + N);
    most = v > most ? v : most, most2 = v2 > most2 ? v2 : most2;
    least = v < least ? v : least, least2 = v2 < least2 ? v2 : least2;
    total += v, total2 += v2;
  }
  if (i + N <= n) {
    const VF<N> v = next(i);
    most = v > most ? v : most, least = v < least ? v : least, total += v;
    i += N;
  }
  const std::int64_t last = n - N;
  const VI<N> fresh = lanesFrom<N>(i - last);
  if (i < n) {
    // The last whole vector again: a lane seen twice changes no extreme,
    // and the sum only tells whether all are finite. Scaled, the lanes
    // already done are taken as written, x being perhaps y.
    VF<N> v = load<N>(x + last);
    if (scaled) {
      v = select<N>(fresh, v * factor, load<N>(y + last));
      store<N>(y + last, v);
    }
    most = v > most ? v : most, least = v < least ? v : least, total += v;
  }
  const float max = lanesMax<N>(most2 > most ? most2 : most);
  const float min = lanesMin<N>(least2 < least ? least2 : least);
  // A sum of -inf means no NaN and no +inf among the values (either would
  // make it NaN or +inf).
  const float sum = lanesSum<N>(total + total2);
  if (!(sum - sum == 0.0f || (sum == -std::numeric_limits<float>::infinity() && max - max == 0.0f))) {
    // NaN or infinities (or a sum past float range): the checked steps.
    scaleV<N>(y, n, 1.0f / expShiftedSumV<N>(from, y, n, maxOfV<N>(from, n)));
    return;
  }
  // Terms below the smallest normal (among them those of -inf) are 0: only
  // rows that have them pay for the check.
  const float terms = min - max >= kLowestNormalExp ? expTermsV<N, false>(from, y, n, max, fresh)
                                                     : expTermsV<N, true>(from, y, n, max, fresh);
  scaleV<N>(y, n, 1.0f / terms);
}

}  // namespace

// One set of entry points per including file, in its own namespace.
#define TIRLOW_VECTOR_MATH_ENTRIES(ns, N)                                                                  \
  namespace platform::onnxrt::vmath::ns {                                                                  \
  void exp(const float* x, float* y, std::int64_t n) { mapV<N>(x, y, n, [](VF<N> v) { return expV<N>(v); }); } \
  void sigmoid(const float* x, float* y, std::int64_t n) {                                                \
    mapV<N>(x, y, n, [](VF<N> v) { return sigmoidV<N>(v); });                                              \
  }                                                                                                        \
  void tanh(const float* x, float* y, std::int64_t n) { mapV<N>(x, y, n, [](VF<N> v) { return tanhV<N>(v); }); } \
  void swish(const float* x, float* y, std::int64_t n) {                                                  \
    mapV<N>(x, y, n, [](VF<N> v) { return v / (1.0f + expV<N>(-v)); });                                   \
  }                                                                                                        \
  void erf(const float* x, float* y, std::int64_t n) { mapV<N>(x, y, n, [](VF<N> v) { return erfV<N>(v); }); } \
  void erfGelu(const float* x, float* y, std::int64_t n) {                                                \
    mapV<N>(x, y, n, [](VF<N> v) { return (v * (erfV<N>(v * 0.70710678118654752440f) + 1.0f)) * 0.5f; }); \
  }                                                                                                        \
  float expShiftedSum(const float* x, float* y, std::int64_t n, float max) {                              \
    return expShiftedSumV<N>(x, y, n, max);                                                                \
  }                                                                                                        \
  float maxOf(const float* x, std::int64_t n) { return maxOfV<N>(x, n); }                                  \
  float scaleMax(const float* x, float* y, std::int64_t n, float factor) { return maxOfV<N>(x, n, y, factor); } \
  void scale(float* y, std::int64_t n, float factor) { scaleV<N>(y, n, factor); }                          \
  void softmax(const float* x, float* y, std::int64_t n, float factor) { softmaxV<N>(x, y, n, factor); }    \
  }
