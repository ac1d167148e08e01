#include "platform/onnxrt/Kernels/PlaneConv.h"

#include "platform/onnxrt/Kernels/Simd.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace platform::onnxrt::planeconv {
namespace {

// Outputs of a row one block of the depthwise kernel computes: four
// independent sums, so that the multiply-adds' latency is hidden.
constexpr std::int64_t kRowBlock = 32;

// Bytes of input rows a run of output rows reads, for the strips of a
// wide depthwise plane to find them in the L1 cache (half of 32 KiB).
constexpr std::int64_t kStripBytes = 16 << 10;

// How far ahead of its reads a depthwise strip asks for its input.
constexpr std::int64_t kAheadBytes = 4 << 10;

}  // namespace

// The phases of the input rows the current output rows read, in a ring of
// kh + sh rows: the next output row reuses the rows it shares with this
// one (a 3 x 3 kernel at stride 2 shares one), and splits only the others.
class Phases {
 public:
  // span: the most input rows held at once (at least kh + sh, the rows
  // two neighbouring output rows read).
  explicit Phases(const Geometry& g, std::int64_t span = 0) : g_(g) {
    // A block reads up to its last output (16 at a time) plus the kernel's
    // reach into a phase, in whole vectors.
    length_ = ((g.outWidth + 15) / 16 * 16 + (g.kw - 1) / g.sw + 7) / 8 * 8;
    slots_ = std::max(g.kh + g.sh, span);
    kept_.resize(static_cast<std::size_t>(slots_ * g.sw * length_));
    data_ = kept_.data();
    if (g.sw == 2) {
      // The pads stay zero from row to row: only the row is copied in.
      const std::int64_t span = 2 * length_;
      keptRow_.assign(static_cast<std::size_t>(span), 0.0f);
      padded_ = keptRow_.data();
      first_ = std::min(g.pw, span);
      count_ = std::clamp<std::int64_t>(g.width, 0, span - first_);
    }
    held_.assign(static_cast<std::size_t>(slots_), -1);
    for (std::int64_t kw = 0; kw < g.kw; ++kw) offsets_.push_back((kw % g.sw) * length_ + kw / g.sw);
  }

  // Where tap kw of a kernel row reads, from its input row's phases.
  const std::vector<std::int64_t>& offsets() const { return offsets_; }

  std::int64_t length() const { return length_; }

  // Phase r of input row ih (within the plane x) at the result + r length().
  const float* row(const float* x, std::int64_t ih) {
    // Output rows go in order, so a row's slot is found without a division.
    while (ih >= base_ + slots_) base_ += slots_;
    while (ih < base_) base_ -= slots_;
    const std::size_t slot = static_cast<std::size_t>(ih - base_);
    float* out = data_ + static_cast<std::int64_t>(slot) * g_.sw * length_;
    if (held_[slot] == ih) return out;
    held_[slot] = ih;
    split(x + ih * g_.width, out);
    return out;
  }

 private:
  __attribute__((target("avx2,fma"))) void split(const float* in, float* out) const {
    if (g_.sw == 2) {
      // The row with its pads in a copy, then its even and odd values
      // apart, eight of each from two vectors.
      float* to = padded_ + first_;
      std::int64_t i = 0;
      for (; i + 8 <= count_; i += 8) _mm256_storeu_ps(to + i, _mm256_loadu_ps(in + i));
      for (; i < count_; ++i) to[i] = in[i];
      float* even = out;
      float* odd = out + length_;
      for (std::int64_t j = 0; j < length_; j += 8) {
        const __m256 a = _mm256_loadu_ps(padded_ + 2 * j), b = _mm256_loadu_ps(padded_ + 2 * j + 8);
        const __m256 e = _mm256_shuffle_ps(a, b, 0x88), o = _mm256_shuffle_ps(a, b, 0xdd);
        _mm256_storeu_ps(even + j, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(e), 0xd8)));
        _mm256_storeu_ps(odd + j, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(o), 0xd8)));
      }
      return;
    }
    for (std::int64_t r = 0; r < g_.sw; ++r) {
      float* phase = out + r * length_;
      for (std::int64_t j = 0; j < length_; ++j) {
        const std::int64_t i = j * g_.sw + r - g_.pw;
        phase[j] = i >= 0 && i < g_.width ? in[i] : 0.0f;
      }
    }
  }

  Geometry g_;
  std::vector<float> kept_, keptRow_;
  std::int64_t length_ = 0, slots_ = 0;
  std::int64_t first_ = 0, count_ = 0;  // where the row lies in its padded copy, and how much of it
  float* data_ = nullptr;
  float* padded_ = nullptr;
  std::int64_t base_ = 0;  // the input row of slot 0 in the current turn of the ring
  std::vector<std::int64_t> held_, offsets_;
};

namespace {

// The taps of output row oh whose input rows lie in the plane: where each
// reads its phase (at the row's first output) and its index in the kernel.
std::int64_t tapsOf(const Geometry& g, Phases& phases, const float* x, std::int64_t oh, const float** from,
                    std::int64_t* index) {
  std::int64_t n = 0;
  for (std::int64_t kh = 0; kh < g.kh; ++kh) {
    const std::int64_t ih = oh * g.sh + kh - g.ph;
    if (ih < 0 || ih >= g.height) continue;
    const float* p = phases.row(x, ih);
    const std::int64_t* offset = phases.offsets().data();
    for (std::int64_t kw = 0; kw < g.kw; ++kw) {
      from[n] = p + offset[kw];
      index[n] = kh * g.kw + kw;
      ++n;
    }
  }
  return n;
}

// `count` outputs from y (at most 8 vectors' worth of them written), past
// the caches where `around` and y lies on a vector's bounds.
__attribute__((target("avx2,fma"))) inline void storeRun(float* y, const __m256* v, int vectors, std::int64_t count,
                                                         bool relu, bool around = false) {
  alignas(32) float tail[kRowBlock];
  around = around && reinterpret_cast<std::uintptr_t>(y) % 32 == 0;
  // Unrolled, so that the sums stay in registers (not stored to the stack
  // and read back for the store).
#pragma GCC unroll 8
  for (int i = 0; i < vectors; ++i) {
    // As Relu's own kernel: positive values and NaNs kept, the rest +0.
    // (not at most zero: greater, or unordered).
    const __m256 keep = _mm256_cmp_ps(v[i], _mm256_setzero_ps(), _CMP_NLE_UQ);
    const __m256 s = relu ? _mm256_and_ps(v[i], keep) : v[i];
    if (count < 8 * (i + 1)) _mm256_store_ps(tail + 8 * i, s);
    else if (around) _mm256_stream_ps(y + 8 * i, s);
    else _mm256_storeu_ps(y + 8 * i, s);
  }
  const std::int64_t whole = std::min<std::int64_t>(count, 8 * vectors) / 8 * 8;
  if (whole < count) std::copy(tail + whole, tail + std::min<std::int64_t>(count, 8 * vectors), y + whole);
}

// V vectors of a depthwise row's outputs from o.
template <int V>
__attribute__((target("avx2,fma"))) inline void rowBlock(const float* const* from, const __m256* weights,
                                                         std::int64_t taps, float bias, float* row, std::int64_t o,
                                                         std::int64_t count, bool relu) {
  __m256 acc[V];
#pragma GCC unroll 4
  for (int i = 0; i < V; ++i) acc[i] = _mm256_set1_ps(bias);
  for (std::int64_t t = 0; t < taps; ++t) {
    const float* p = from[t] + o;
#pragma GCC unroll 4
    for (int i = 0; i < V; ++i) acc[i] = _mm256_fmadd_ps(weights[t], _mm256_loadu_ps(p + 8 * i), acc[i]);
  }
  storeRun(row + o, acc, V, count, relu);
}

// F filters of 16 outputs from o along the row. TAPS: 0, or the kernel's
// taps where all of them lie in the plane (then tap t is the kernel's t),
// so that the loop over them unrolls with the weights at fixed offsets.
template <int F, int TAPS = 0>
__attribute__((target("avx2,fma"))) inline void filterBlock(const float* const* from, const std::int64_t* index,
                                                            std::int64_t taps, const float* w, std::int64_t kernel,
                                                            const float* bias, float* y, std::int64_t plane,
                                                            std::int64_t o, std::int64_t count, bool relu,
                                                            bool around) {
  __m256 acc[F][2];
#pragma GCC unroll 8
  for (int f = 0; f < F; ++f) acc[f][0] = acc[f][1] = _mm256_set1_ps(bias ? bias[f] : 0.0f);
  const std::int64_t n = TAPS ? TAPS : taps, stride = TAPS ? TAPS : kernel;
  // Left to itself the compiler takes the weights' 54 addresses out of the
  // loop over the blocks, into stack slots read back before each weight:
  // w made opaque here, they are offsets from one register.
  if (TAPS) asm("" : "+r"(w));
#pragma GCC unroll 16
  for (std::int64_t t = 0; t < n; ++t) {
    const __m256 x0 = _mm256_loadu_ps(from[t] + o), x1 = _mm256_loadu_ps(from[t] + o + 8);
    const float* wt = w + (TAPS ? t : index[t]);
#pragma GCC unroll 8
    for (int f = 0; f < F; ++f) {
      const __m256 wv = _mm256_broadcast_ss(wt + f * stride);
      acc[f][0] = _mm256_fmadd_ps(wv, x0, acc[f][0]);
      acc[f][1] = _mm256_fmadd_ps(wv, x1, acc[f][1]);
    }
  }
#pragma GCC unroll 8
  for (int f = 0; f < F; ++f) storeRun(y + f * plane + o, acc[f], 2, count, relu, around);
}

// A row's blocks of F filters from m, the kernel's taps unrolled where
// they are nine and all in the plane (a 3 x 3 kernel away from the edges).
template <int F>
__attribute__((target("avx2,fma"))) inline void filterBlocks(const float* const* from, const std::int64_t* index,
                                                             std::int64_t taps, const float* w, std::int64_t kernel,
                                                             const float* bias, float* row, std::int64_t plane,
                                                             std::int64_t ow, bool relu, bool around) {
  if (taps == 9 && kernel == 9) {
    for (std::int64_t o = 0; o < ow; o += 16)
      filterBlock<F, 9>(from, index, taps, w, kernel, bias, row, plane, o, ow - o, relu, around);
  } else {
    for (std::int64_t o = 0; o < ow; o += 16)
      filterBlock<F>(from, index, taps, w, kernel, bias, row, plane, o, ow - o, relu, around);
  }
}

// Lanes whose input index start + lane lies in [0, width): the rest read
// as zero (the pads) and never touch memory.
__attribute__((target("avx2,fma"))) inline __m256i within(std::int64_t start, std::int64_t width) {
  const int s = static_cast<int>(std::clamp<std::int64_t>(start, -16, width + 16));
  const __m256i index = _mm256_add_epi32(_mm256_set1_epi32(s), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  return _mm256_and_si256(_mm256_cmpgt_epi32(index, _mm256_set1_epi32(-1)),
                          _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(width)), index));
}

// B blocks of eight outputs from j0 of a depthwise row at stride 2 along
// the width, straight from the input rows: tap kw of output j reads
// 2 j + kw - pw, so two vectors from 2 j0 + kw - pw hold taps kw (their
// even values) and kw + 1 (their odd ones) of eight outputs. Taken apart
// within 128-bit lanes, both come in the order 0 1 4 5 2 3 6 7; the sums
// keep it and are put right once, as they are stored. The taps are summed
// in the kernel's order from the bias, as the phases' kernel sums them.
// KW: the kernel's width where known when compiled (3, the common one,
// unrolled), else 0.
// rows[kh]: input row oh sh + kh - ph, null outside the plane.
// MASKED: whether a load may reach past the row's ends (else none does).
// R: output rows at once (rows[r kh + kh], outputs from row + r outWidth),
// so that narrow rows still give the multiply-adds independent sums.
template <int B, int KW, bool MASKED, int R = 1>
__attribute__((target("avx2,fma"))) inline void strideTwoBlocks(const Geometry& g, const float* const* rows,
                                                                const float* w, float bias, float* row,
                                                                std::int64_t j0, bool relu, bool around) {
  __m256 acc[R][B];
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r) {
#pragma GCC unroll 4
    for (int b = 0; b < B; ++b) acc[r][b] = _mm256_set1_ps(bias);
  }
  const std::int64_t width = g.width;
  for (std::int64_t kh = 0; kh < g.kh; ++kh) {
    const std::int64_t kw = KW ? KW : g.kw;
    const float* wk = w + kh * kw;
#pragma GCC unroll 4
    for (std::int64_t t = 0; t < kw; t += 2) {
      const __m256 w0 = _mm256_broadcast_ss(wk + t);
      const bool second = t + 1 < kw;
      const __m256 w1 = second ? _mm256_broadcast_ss(wk + t + 1) : _mm256_setzero_ps();
#pragma GCC unroll 4
      for (int r = 0; r < R; ++r) {
        const float* in = rows[r * g.kh + kh];
        if (!in) continue;
#pragma GCC unroll 4
        for (int b = 0; b < B; ++b) {
          const std::int64_t s = 2 * (j0 + 8 * b) + t - g.pw;
          // Masked loads are slow: only a vector reaching past the row's
          // ends takes one.
          const __m256 lo = !MASKED || (s >= 0 && s + 8 <= width) ? _mm256_loadu_ps(in + s)
                                                                  : _mm256_maskload_ps(in + s, within(s, width));
          const __m256 hi = !MASKED || (s + 8 >= 0 && s + 16 <= width)
                                ? _mm256_loadu_ps(in + s + 8)
                                : _mm256_maskload_ps(in + s + 8, within(s + 8, width));
          acc[r][b] = _mm256_fmadd_ps(w0, _mm256_shuffle_ps(lo, hi, 0x88), acc[r][b]);
          if (second) acc[r][b] = _mm256_fmadd_ps(w1, _mm256_shuffle_ps(lo, hi, 0xdd), acc[r][b]);
        }
      }
    }
  }
  const std::int64_t o = j0;
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r) {
#pragma GCC unroll 4
    for (int b = 0; b < B; ++b) {
      acc[r][b] = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(acc[r][b]), 0xd8));
    }
    storeRun(row + r * g.outWidth + o, acc[r], B, g.outWidth - o, relu, around);
  }
}

// One output row of a depthwise plane at stride 2 along the width (R rows
// as strideTwoBlocks takes them); with MASKED false its rows hold zeros
// past their ends (rowPads).
template <int KW, bool MASKED, int R = 1>
__attribute__((target("avx2,fma"))) inline void stridedRow(const Geometry& g, const float* const* rows,
                                                           const float* w, float bias, float* row, bool relu,
                                                           bool around) {
  const std::int64_t ow = g.outWidth;
  std::int64_t o = 0;
  for (; o + 32 <= ow; o += 32) strideTwoBlocks<4, KW, MASKED, R>(g, rows, w, bias, row, o, relu, around);
  switch ((ow - o + 7) / 8) {
    case 3: strideTwoBlocks<3, KW, MASKED, R>(g, rows, w, bias, row, o, relu, around); break;
    case 2: strideTwoBlocks<2, KW, MASKED, R>(g, rows, w, bias, row, o, relu, around); break;
    case 1: strideTwoBlocks<1, KW, MASKED, R>(g, rows, w, bias, row, o, relu, around); break;
    default: break;
  }
}

template <int R = 1>
__attribute__((target("avx2,fma"))) inline void stridedRowAnyWidth(const Geometry& g, const float* const* rows,
                                                                   const float* w, float bias, float* row,
                                                                   bool relu) {
  if (g.kw == 3) stridedRow<3, true, R>(g, rows, w, bias, row, relu, false);
  else stridedRow<0, true, R>(g, rows, w, bias, row, relu, false);
}

// How a 3 x 3 stride-2 strip reads one input row: for each block of eight
// outputs, where the two vectors its taps 0 and 1 come from start (s; tap
// 2's two start at s + 2), and which lanes of each lie within the row.
template <int B>
struct StripLoads {
  std::int64_t start[B];  // s of each block
  __m256i mask[B][4];     // lo, hi at s; lo, hi at s + 2: the lanes in the row
};

// How a strip's loads reach past the rows' ends: not at all; into the
// rows before and after, in the plane (all but its first and last rows),
// the lanes past the ends then cleared; or only by masked loads.
enum class Reach { none, neighbours, masked };

template <Reach REACH>
__attribute__((target("avx2,fma"))) inline __m256 stripLoad(const float* p, __m256i mask) {
  if constexpr (REACH == Reach::none) return _mm256_loadu_ps(p);
  else if constexpr (REACH == Reach::neighbours) return _mm256_and_ps(_mm256_loadu_ps(p), _mm256_castsi256_ps(mask));
  else return _mm256_maskload_ps(p, mask);
}

// Taps 0, 1 and 2 of block b's eight outputs from input row p, in the
// lanes' order 0 1 4 5 2 3 6 7 (as strideTwoBlocks takes them).
template <int B, Reach REACH>
__attribute__((target("avx2,fma"))) inline void stripTaps(const StripLoads<B>& l, const float* p, int b, __m256& t0,
                                                          __m256& t1, __m256& t2) {
  const float* q = p + l.start[b];
  const __m256 lo0 = stripLoad<REACH>(q, l.mask[b][0]);
  const __m256 hi0 = stripLoad<REACH>(q + 8, l.mask[b][1]);
  const __m256 lo2 = stripLoad<REACH>(q + 2, l.mask[b][2]);
  const __m256 hi2 = stripLoad<REACH>(q + 10, l.mask[b][3]);
  t0 = _mm256_shuffle_ps(lo0, hi0, 0x88);
  t1 = _mm256_shuffle_ps(lo0, hi0, 0xdd);
  t2 = _mm256_shuffle_ps(lo2, hi2, 0x88);
}

// Adds input row p as kernel row kh to the sums of one output row (first)
// and, where `second`, as kernel row kh2 to those of another: each input
// row split into its taps once for both output rows that read it.
template <int B, Reach REACH>
__attribute__((target("avx2,fma"))) inline void stripRowAs(const StripLoads<B>& l, const float* p, const float* w,
                                                           int kh, __m256* first, int kh2, __m256* second) {
  const __m256 a0 = _mm256_broadcast_ss(w + 3 * kh), a1 = _mm256_broadcast_ss(w + 3 * kh + 1),
               a2 = _mm256_broadcast_ss(w + 3 * kh + 2);
#pragma GCC unroll 4
  for (int b = 0; b < B; ++b) {
    __m256 t0, t1, t2;
    stripTaps<B, REACH>(l, p, b, t0, t1, t2);
    first[b] = _mm256_fmadd_ps(a2, t2, _mm256_fmadd_ps(a1, t1, _mm256_fmadd_ps(a0, t0, first[b])));
  }
  if (!second) return;
  const __m256 c0 = _mm256_broadcast_ss(w + 3 * kh2), c1 = _mm256_broadcast_ss(w + 3 * kh2 + 1),
               c2 = _mm256_broadcast_ss(w + 3 * kh2 + 2);
#pragma GCC unroll 4
  for (int b = 0; b < B; ++b) {
    __m256 t0, t1, t2;
    stripTaps<B, REACH>(l, p, b, t0, t1, t2);
    second[b] = _mm256_fmadd_ps(c2, t2, _mm256_fmadd_ps(c1, t1, _mm256_fmadd_ps(c0, t0, second[b])));
  }
}

// As stripRowAs, row ih of the plane x (nothing added outside it, as the
// row kernels skip such rows): REACH for the strip, the plane's first and
// last rows by masked loads where it reaches into the rows either side.
template <int B, Reach REACH>
__attribute__((target("avx2,fma"))) inline void stripRow(const Geometry& g, const StripLoads<B>& l, const float* x,
                                                         std::int64_t ih, const float* w, int kh, __m256* first,
                                                         int kh2, __m256* second) {
  if (ih < 0 || ih >= g.height) return;
  const float* p = x + ih * g.width;
  if (REACH == Reach::neighbours && (ih == 0 || ih == g.height - 1)) {
    stripRowAs<B, Reach::masked>(l, p, w, kh, first, kh2, second);
  } else {
    stripRowAs<B, REACH>(l, p, w, kh, first, kh2, second);
  }
}

// A strip's sums put back in order and stored (count outputs of them).
template <int B>
__attribute__((target("avx2,fma"))) inline void stripStore(__m256* acc, float* row, std::int64_t count, bool relu) {
#pragma GCC unroll 4
  for (int b = 0; b < B; ++b) acc[b] = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(acc[b]), 0xd8));
  storeRun(row, acc, B, count, relu);
}

// Output rows [oh0, oh1) of a 3 x 3 depthwise plane at stride 2 both ways,
// for the B blocks of eight outputs from j0 along the rows, going down the
// plane: output row k reads input rows 2k - ph to 2k + 2 - ph, so each
// odd-placed one (the last of a row's and the first of the next's) is
// loaded and taken apart once, not twice. Each output's taps are summed
// from the bias in the kernel's order, as strideTwoBlocks sums them.
template <int B, Reach REACH>
__attribute__((target("avx2,fma"))) void strideTwoStrip(const Geometry& g, const StripLoads<B>& l, const float* x,
                                                        const float* w, float bias, float* y, std::int64_t j0,
                                                        std::int64_t oh0, std::int64_t oh1, bool relu,
                                                        const float* next) {
  const std::int64_t ow = g.outWidth, count = ow - j0;
  __m256 a[B], c[B], n[B];
  // a: row k's sums, begun with its first kernel row.
#pragma GCC unroll 4
  for (int b = 0; b < B; ++b) a[b] = _mm256_set1_ps(bias);
  stripRow<B, REACH>(g, l, x, 2 * oh0 - g.ph, w, 0, a, 0, nullptr);
  // The first strip asks for the input rows a few KiB ahead (past the
  // plane's end, the next plane's first rows): a plane read once from
  // memory otherwise waits on its lines.
  const std::int64_t ahead = j0 == 0 ? std::max<std::int64_t>(8, kAheadBytes / (4 * g.width)) : 0;
  std::int64_t k = oh0;
  for (; k + 2 <= oh1; k += 2) {
    const std::int64_t ih = 2 * k - g.ph;
    for (std::int64_t r = ih + 1 + ahead; ahead && r < ih + 5 + ahead; ++r) {
      const float* at = r >= 0 && r < g.height ? x + r * g.width
                        : next && r >= g.height && r < 2 * g.height ? next + (r - g.height) * g.width
                                                                   : nullptr;
      if (!at) continue;
      const char* from = reinterpret_cast<const char*>(at);
      for (std::int64_t q = 0; q < 4 * g.width; q += 64) _mm_prefetch(from + q, _MM_HINT_T0);
    }
#pragma GCC unroll 4
    for (int b = 0; b < B; ++b) c[b] = n[b] = _mm256_set1_ps(bias);
    stripRow<B, REACH>(g, l, x, ih + 1, w, 1, a, 0, nullptr);
    stripRow<B, REACH>(g, l, x, ih + 2, w, 2, a, 0, c);
    stripRow<B, REACH>(g, l, x, ih + 3, w, 1, c, 0, nullptr);
    stripRow<B, REACH>(g, l, x, ih + 4, w, 2, c, 0, k + 2 < oh1 ? n : nullptr);
    stripStore<B>(a, y + k * ow + j0, count, relu);
    stripStore<B>(c, y + (k + 1) * ow + j0, count, relu);
#pragma GCC unroll 4
    for (int b = 0; b < B; ++b) a[b] = n[b];
  }
  if (k < oh1) {
    const std::int64_t ih = 2 * k - g.ph;
    stripRow<B, REACH>(g, l, x, ih + 1, w, 1, a, 0, nullptr);
    stripRow<B, REACH>(g, l, x, ih + 2, w, 2, a, 0, nullptr);
    stripStore<B>(a, y + k * ow + j0, count, relu);
  }
}

// Whether the strips serve the geometry: a 3 x 3 kernel at stride 2 both ways.
bool servesByStrips(const Geometry& g) { return g.kh == 3 && g.kw == 3 && g.sh == 2 && g.sw == 2; }

template <int B>
__attribute__((target("avx2,fma"))) void stripOf(const Geometry& g, const float* x, const float* w, float bias,
                                                 float* y, std::int64_t j0, std::int64_t oh0, std::int64_t oh1,
                                                 bool relu, const float* next) {
  StripLoads<B> l;
  bool past = false, near = true;
  for (int b = 0; b < B; ++b) {
    const std::int64_t s = 2 * (j0 + 8 * b) - g.pw;
    l.start[b] = s;
    const std::int64_t at[4] = {s, s + 8, s + 2, s + 10};
    for (int i = 0; i < 4; ++i) {
      l.mask[b][i] = within(at[i], g.width);
      past = past || at[i] < 0 || at[i] + 8 > g.width;
      // Within the rows either side of this one.
      near = near && at[i] >= -g.width && at[i] + 8 <= 2 * g.width;
    }
  }
  if (!past) strideTwoStrip<B, Reach::none>(g, l, x, w, bias, y, j0, oh0, oh1, relu, next);
  else if (near && g.height > 1) strideTwoStrip<B, Reach::neighbours>(g, l, x, w, bias, y, j0, oh0, oh1, relu, next);
  else strideTwoStrip<B, Reach::masked>(g, l, x, w, bias, y, j0, oh0, oh1, relu, next);
}

// Rows [oh0, oh1) of every filter's plane from one input channel, row oh
// of filter m at y + m filterStride + (oh - oh0) rowStride.
__attribute__((target("avx2,fma"))) void oneChannelRowsAt(Phases& phases, const Geometry& g, const float* x,
                                                          const float* w, const float* bias, std::int64_t filters,
                                                          float* y, std::int64_t filterStride,
                                                          std::int64_t rowStride, std::int64_t oh0, std::int64_t oh1,
                                                          bool relu, bool around) {
  const float* from[kMaxTaps];
  std::int64_t index[kMaxTaps];
  const std::int64_t ow = g.outWidth, plane = filterStride, kernel = g.kh * g.kw;
  for (std::int64_t oh = oh0; oh < oh1; ++oh) {
    const std::int64_t taps = tapsOf(g, phases, x, oh, from, index);
    float* row = y + (oh - oh0) * rowStride;
    std::int64_t m = 0;
    // Six filters by 16 outputs are twelve sums, with two inputs and a
    // weight the sixteen registers: eight loads to twelve multiply-adds.
    for (; m + 6 <= filters; m += 6) {
      filterBlocks<6>(from, index, taps, w + m * kernel, kernel, bias ? bias + m : nullptr, row + m * plane, plane, ow,
                      relu, around);
    }
    for (; m + 4 <= filters; m += 4) {
      filterBlocks<4>(from, index, taps, w + m * kernel, kernel, bias ? bias + m : nullptr, row + m * plane, plane, ow,
                      relu, around);
    }
    for (; m < filters; ++m) {
      filterBlocks<1>(from, index, taps, w + m * kernel, kernel, bias ? bias + m : nullptr, row + m * plane, plane, ow,
                      relu, around);
    }
  }
  // Stores past the caches are ordered only by a fence.
  if (around) _mm_sfence();
}

}  // namespace

bool servesByRowPointers(const Geometry& g) noexcept { return serves(g) && g.sw == 2 && g.kw <= 8; }

bool serves(const Geometry& g) noexcept {
  return simd::level() != simd::Level::scalar && g.kh >= 1 && g.kw >= 1 && g.sh >= 1 && g.sw >= 1 &&
         g.kh * g.kw <= kMaxTaps && g.outWidth > 0 && g.outHeight > 0 && g.ph >= 0 && g.pw >= 0;
}

__attribute__((target("avx2,fma"))) void depthwiseRows(const Geometry& g, const float* x, const float* w, float bias,
                                                       float* y, std::int64_t oh0, std::int64_t oh1, bool relu,
                                                       const float* next) {
  const std::int64_t ow = g.outWidth;
  if (servesByStrips(g)) {
    // Strips of 16 outputs down the plane, the last one narrower; wider
    // rows in runs of rows that each strip takes in turn while the run's
    // input rows are in the nearest cache.
    const std::int64_t run = ow > 16 ? std::max<std::int64_t>(2, kStripBytes / (8 * g.width)) : oh1 - oh0;
    for (std::int64_t r0 = oh0; r0 < oh1; r0 += run) {
      const std::int64_t r1 = std::min(oh1, r0 + run);
      std::int64_t j0 = 0;
      for (; j0 + 16 <= ow; j0 += 16) stripOf<2>(g, x, w, bias, y, j0, r0, r1, relu, next);
      if (ow - j0 > 8) stripOf<2>(g, x, w, bias, y, j0, r0, r1, relu, next);
      else if (ow > j0) stripOf<1>(g, x, w, bias, y, j0, r0, r1, relu, next);
    }
    return;
  }
  if (servesByRowPointers(g)) {
    // Output rows two at once: a row of 16 outputs alone is two chains of
    // nine dependent multiply-adds.
    const float* rows[2 * kMaxTaps];
    for (std::int64_t oh = oh0; oh < oh1; oh += 2) {
      const std::int64_t count = std::min<std::int64_t>(2, oh1 - oh);
      for (std::int64_t r = 0; r < count; ++r) {
        for (std::int64_t kh = 0; kh < g.kh; ++kh) {
          const std::int64_t ih = (oh + r) * g.sh + kh - g.ph;
          rows[r * g.kh + kh] = ih < 0 || ih >= g.height ? nullptr : x + ih * g.width;
        }
      }
      if (count == 2) stridedRowAnyWidth<2>(g, rows, w, bias, y + oh * ow, relu);
      else stridedRowAnyWidth(g, rows, w, bias, y + oh * ow, relu);
    }
    return;
  }
  Phases phases(g);
  const float* from[kMaxTaps];
  std::int64_t index[kMaxTaps];
  __m256 weights[kMaxTaps];
  for (std::int64_t oh = oh0; oh < oh1; ++oh) {
    const std::int64_t taps = tapsOf(g, phases, x, oh, from, index);
    for (std::int64_t t = 0; t < taps; ++t) weights[t] = _mm256_broadcast_ss(w + index[t]);
    float* row = y + oh * ow;
    std::int64_t o = 0;
    for (; o + kRowBlock <= ow; o += kRowBlock) rowBlock<4>(from, weights, taps, bias, row, o, ow - o, relu);
    switch ((ow - o + 7) / 8) {
      case 3: rowBlock<3>(from, weights, taps, bias, row, o, ow - o, relu); break;
      case 2: rowBlock<2>(from, weights, taps, bias, row, o, ow - o, relu); break;
      case 1: rowBlock<1>(from, weights, taps, bias, row, o, ow - o, relu); break;
      default: break;
    }
  }
}

void oneChannelRows(const Geometry& g, const float* x, const float* w, const float* bias, std::int64_t filters,
                    float* y, std::int64_t oh0, std::int64_t oh1, bool relu, bool around) {
  Phases phases(g);
  oneChannelRowsAt(phases, g, x, w, bias, filters, y + oh0 * g.outWidth, g.outHeight * g.outWidth, g.outWidth, oh0,
                   oh1, relu, around);
}

SplitRows::SplitRows(const Geometry& g, const float* x, std::int64_t span)
    : g_(g), x_(x), phases_(std::make_unique<Phases>(g, span)) {}
SplitRows::~SplitRows() = default;

void oneChannelRowsInto(SplitRows& rows, const float* w, const float* bias, std::int64_t filters, float* y,
                        std::int64_t filterStride, std::int64_t oh0, std::int64_t oh1, bool relu) {
  oneChannelRowsAt(*rows.phases_, rows.g_, rows.x_, w, bias, filters, y, filterStride, rows.g_.outWidth, oh0, oh1,
                   relu, false);
}

void depthwiseRowFrom(const Geometry& g, const float* const* rows, const float* w, float bias, float* row,
                      bool relu) {
  stridedRowAnyWidth(g, rows, w, bias, row, relu);
}

RowPads rowPads(const Geometry& g) noexcept {
  // Blocks of eight outputs from o (to the last whole eight past
  // outWidth) read 2 o + t - pw to 2 o + t - pw + 15 for the even taps t.
  const std::int64_t last = (g.kw - 1) / 2 * 2, blocks = (g.outWidth + 7) / 8 * 8;
  return {g.pw, std::max<std::int64_t>(0, 2 * (blocks - 8) + last - g.pw + 16 - g.width)};
}

__attribute__((target("avx2,fma"))) void depthwiseRowFromPadded(const Geometry& g, const float* const* rows,
                                                                const float* w, float bias, float* row, bool relu,
                                                                bool around) {
  if (g.kw == 3) stridedRow<3, false>(g, rows, w, bias, row, relu, around);
  else stridedRow<0, false>(g, rows, w, bias, row, relu, around);
}

__attribute__((target("avx2,fma"))) void depthwiseTwoRowsFromPadded(const Geometry& g, const float* const* rows,
                                                                    const float* w, float bias, float* row,
                                                                    bool relu, bool around) {
  if (g.kw == 3) stridedRow<3, false, 2>(g, rows, w, bias, row, relu, around);
  else stridedRow<0, false, 2>(g, rows, w, bias, row, relu, around);
}

void storesDone() noexcept { _mm_sfence(); }

}  // namespace platform::onnxrt::planeconv
