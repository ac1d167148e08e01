#include "Dezerezizi/LFM3Audio/LFM3AudioLogMel.h"
#include "platform/dsp/Simd/VectorClones.h"

#include <cblas.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>

namespace dezerezizi {

namespace {

constexpr std::int64_t lfm3Rows = 2 * LFM3AudioLogMel::bins;
constexpr int lfm3Half = LFM3AudioLogMel::window / 2;  // 200
constexpr int lfm3FoldRows = lfm3Half / 2 + 1;         // bins 0 ... 100
// Columns of the four folds and where their inputs start in a frame's row.
constexpr std::array<int, 4> lfm3FoldColumns{101, 100, 99, 100};
constexpr std::array<int, 4> lfm3FoldStart{0, 101, 201, 300};
constexpr int lfm3FoldWidth = 400;

// Power of bins k and 200 - k from the four fold products (vector loops).
// Built twice, for AVX2 with FMA and for any x86-64, chosen at load; ISO
// mode contracts nothing, so both give the same bits.
TIRLOW_VECTOR_CLONES
void lfm3Powers(const float* __restrict a, const float* __restrict b, const float* __restrict p,
                const float* __restrict q, float* __restrict low, float* __restrict high, std::int64_t count,
                bool middle) {
  for (std::int64_t t = 0; t < count; ++t) {
    const float re = a[t] + b[t], im = p[t] + q[t];
    low[t] = re * re + im * im;
  }
  if (middle) return;
  for (std::int64_t t = 0; t < count; ++t) {
    const float re = a[t] - b[t], im = q[t] - p[t];
    high[t] = re * re + im * im;
  }
}

// value -> max(log10(value), -12) * 0.25 + 1 over a block, written so that
// the compiler turns it into vector code: the logarithm from the exponent
// and a series in (m - 1) / (m + 1) for the mantissa m in [0.707, 1.414).
// Built twice, for AVX2 with FMA and for any x86-64, chosen at load; ISO
// mode contracts nothing, so both give the same bits.
TIRLOW_VECTOR_CLONES
void lfm3LogScale(float* values, std::size_t count) {
  constexpr float log10Of2 = 0.30102999566398120f, twoOverLn10 = 0.86858896380650365f;
  for (std::size_t i = 0; i < count; ++i) {
    const float v = values[i];
    const float x = v > 1e-12f ? v : 1e-12f;
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    // Exponent and mantissa with the mantissa moved into [sqrt(1/2), sqrt(2)).
    const std::uint32_t shifted = bits + (0x3F800000u - 0x3F3504F3u);
    const float exponent = static_cast<float>(static_cast<std::int32_t>(shifted >> 23) - 127);
    const float m = std::bit_cast<float>((shifted & 0x007FFFFFu) + 0x3F3504F3u);
    const float t = (m - 1.0f) / (m + 1.0f), t2 = t * t;
    const float series = t * (1.0f + t2 * (1.0f / 3 + t2 * (1.0f / 5 + t2 * (1.0f / 7 + t2 * (1.0f / 9)))));
    float y = exponent * log10Of2 + series * twoOverLn10;
    y = v > 1e-12f ? y : -12.0f;
    y = y > -12.0f ? y : -12.0f;
    values[i] = y * 0.25f + 1.0f;
  }
}

// Length `compute` pads a signal of n samples to.
std::int64_t lfm3PaddedLength(std::int64_t n) {
  constexpr std::int64_t w = LFM3AudioLogMel::window, h = LFM3AudioLogMel::hop;
  if (n < w) return w;
  return w + (n - w + h - 1) / h * h;
}

double lfm3HzToMel(double f) { return f < 1000.0 ? 3.0 * f / 200.0 : 15.0 + std::log(f / 1000.0) * 14.54507850578556; }
double lfm3MelToHz(double m) {
  return m < 15.0 ? 200.0 * m / 3.0 : 1000.0 * std::exp((m - 15.0) * 0.06875177742094912);
}

}  // namespace

LFM3AudioLogMel::LFM3AudioLogMel()
    : basis(static_cast<std::size_t>(lfm3Rows * window)), filters(melFilterbank(bands, sampleRate)) {
  for (std::int64_t k = 0; k < bins; ++k) {
    for (std::int64_t j = 0; j < window; ++j) {
      const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(j) / window);
      const double phi = 2.0 * std::numbers::pi * static_cast<double>((k * j) % window) / window;
      basis[static_cast<std::size_t>(k * window + j)] = static_cast<float>(w * std::cos(phi));
      basis[static_cast<std::size_t>((bins + k) * window + j)] = static_cast<float>(-w * std::sin(phi));
    }
  }
  // The folds take the basis's own single-precision values.
  for (std::size_t fold = 0; fold < 4; ++fold) {
    folds[fold].resize(static_cast<std::size_t>(lfm3FoldRows * lfm3FoldColumns[fold]));
  }
  for (std::int64_t k = 0; k < lfm3FoldRows; ++k) {
    const float* cosRow = basis.data() + k * window;
    const float* sinRow = basis.data() + (bins + k) * window;
    for (int m = 0; m < 101; ++m) folds[0][static_cast<std::size_t>(k * 101 + m)] = cosRow[2 * m];
    for (int m = 0; m < 100; ++m) folds[1][static_cast<std::size_t>(k * 100 + m)] = cosRow[2 * m + 1];
    for (int m = 0; m < 99; ++m) folds[2][static_cast<std::size_t>(k * 99 + m)] = sinRow[2 * m + 2];
    for (int m = 0; m < 100; ++m) folds[3][static_cast<std::size_t>(k * 100 + m)] = sinRow[2 * m + 1];
  }
}

std::vector<float> LFM3AudioLogMel::melFilterbank(std::int64_t bandCount, double rate) {
  const double fmax = rate / 2.0;
  const std::int64_t points = bandCount + 2;
  std::vector<double> hz(static_cast<std::size_t>(points));
  const double top = lfm3HzToMel(fmax);
  for (std::int64_t i = 0; i < points; ++i) {
    hz[static_cast<std::size_t>(i)] = lfm3MelToHz(top * static_cast<double>(i) / static_cast<double>(points - 1));
  }
  std::vector<float> out(static_cast<std::size_t>(bandCount * bins), 0.0f);
  for (std::int64_t b = 0; b < bandCount; ++b) {
    const double lo = hz[static_cast<std::size_t>(b)], c = hz[static_cast<std::size_t>(b + 1)],
                 hi = hz[static_cast<std::size_t>(b + 2)];
    for (std::int64_t k = 0; k < bins; ++k) {
      const double g = fmax * static_cast<double>(k) / static_cast<double>(bins - 1);
      const double weight = std::max(0.0, std::min((g - lo) / (c - lo), (hi - g) / (hi - c))) * 2.0 / (hi - lo);
      out[static_cast<std::size_t>(b * bins + k)] = static_cast<float>(weight);
    }
  }
  return out;
}

LFM3AudioMelBlock LFM3AudioLogMel::melFrames(const float* samples, std::int64_t count) const {
  if (count < window) return {};
  return framesOf(samples, count, (count - window) / hop + 1);
}

LFM3AudioMelBlock LFM3AudioLogMel::framesOf(const float* samples, std::int64_t count, std::int64_t frames) const {
  LFM3AudioMelBlock block;
  const int f = static_cast<int>(frames);
  // Scratch kept per thread: fresh pages for every block would cost more
  // than the products.
  thread_local std::vector<float> inputs, products, powers;
  inputs.resize(static_cast<std::size_t>(frames * lfm3FoldWidth));
  products.resize(static_cast<std::size_t>(4 * lfm3FoldRows * frames));
  powers.resize(static_cast<std::size_t>(bins * frames));
  // Each frame folded about its middle (sums for the cosines, differences
  // for the sines) and split into even and odd samples, one row per
  // frame: the four folds' inputs side by side. Samples past `count` are
  // zeros.
  std::array<float, window> tail;
  for (std::int64_t t = 0; t < frames; ++t) {
    const float* x = samples + t * hop;
    if (t * hop + window > count) {
      tail.fill(0.0f);
      const std::int64_t have = std::max<std::int64_t>(0, count - t * hop);
      std::copy_n(x, have, tail.data());
      x = tail.data();
    }
    float* row = inputs.data() + t * lfm3FoldWidth;
    float* sumEven = row + lfm3FoldStart[0];
    float* sumOdd = row + lfm3FoldStart[1];
    float* differenceEven = row + lfm3FoldStart[2];
    float* differenceOdd = row + lfm3FoldStart[3];
    sumEven[0] = x[0];
    sumEven[100] = x[lfm3Half];
    for (int m = 1; m < 100; ++m) {
      sumEven[m] = x[2 * m] + x[window - 2 * m];
      differenceEven[m - 1] = x[2 * m] - x[window - 2 * m];
    }
    for (int m = 0; m < 100; ++m) {
      sumOdd[m] = x[2 * m + 1] + x[window - 2 * m - 1];
      differenceOdd[m] = x[2 * m + 1] - x[window - 2 * m - 1];
    }
  }
  // The four products, each 101 x frames: cosine parts A (even) and B
  // (odd), sine parts P (even) and Q (odd).
  for (std::size_t fold = 0; fold < 4; ++fold) {
    float* out = products.data() + static_cast<std::int64_t>(fold) * lfm3FoldRows * frames;
    const float* in = inputs.data() + lfm3FoldStart[fold];
    if (frames == 1) {
      cblas_sgemv(CblasRowMajor, CblasNoTrans, lfm3FoldRows, lfm3FoldColumns[fold], 1.0f, folds[fold].data(),
                  lfm3FoldColumns[fold], in, 1, 0.0f, out, 1);
    } else {
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, lfm3FoldRows, f, lfm3FoldColumns[fold], 1.0f,
                  folds[fold].data(), lfm3FoldColumns[fold], in, lfm3FoldWidth, 0.0f, out, f);
    }
  }
  // Bin k has real part A + B and imaginary part P + Q; bin 200 - k has
  // A - B and Q - P.
  const std::int64_t block101 = lfm3FoldRows * frames;
  for (std::int64_t k = 0; k < lfm3FoldRows; ++k) {
    const float* a = products.data() + k * frames;
    const float* b = a + block101;
    const float* p = b + block101;
    const float* q = p + block101;
    float* low = powers.data() + k * frames;
    float* high = powers.data() + (lfm3Half - k) * frames;
    lfm3Powers(a, b, p, q, low, high, frames, k == lfm3Half - k);
  }
  const float* power = powers.data();
  block.data.resize(static_cast<std::size_t>(bands * frames));
  // The filterbank product.
  if (frames == 1) {
    cblas_sgemv(CblasRowMajor, CblasNoTrans, bands, bins, 1.0f, filters.data(), bins, power, 1, 0.0f, block.data.data(),
                1);
  } else {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, bands, f, bins, 1.0f, filters.data(), bins, power, f, 0.0f,
                block.data.data(), f);
  }
  lfm3LogScale(block.data.data(), block.data.size());
  block.frames = frames;
  return block;
}

LFM3AudioMelBlock LFM3AudioLogMel::compute(std::span<const float> samples) const {
  // As if zero-padded to the next frame boundary, without the copy.
  const auto n = static_cast<std::int64_t>(samples.size());
  return framesOf(samples.data(), n, (lfm3PaddedLength(n) - window) / hop + 1);
}

void LFM3AudioMelBuffer::append(std::span<const float> block, std::int64_t count) {
  if (count <= 0) return;
  const std::int64_t total = frames + count;
  std::vector<float> merged(static_cast<std::size_t>(LFM3AudioLogMel::bands * total));
  for (std::int64_t b = 0; b < LFM3AudioLogMel::bands; ++b) {
    float* row = merged.data() + b * total;
    std::copy_n(data.data() + b * frames, frames, row);
    std::copy_n(block.data() + b * count, count, row + frames);
  }
  data = std::move(merged);
  frames = total;
}

LFM3AudioMelBlock LFM3AudioMelBuffer::slice(std::int64_t from, std::int64_t to) const {
  LFM3AudioMelBlock block;
  from = std::clamp<std::int64_t>(from, 0, frames);
  to = std::clamp<std::int64_t>(to, from, frames);
  const std::int64_t count = to - from;
  block.data.resize(static_cast<std::size_t>(LFM3AudioLogMel::bands * count));
  for (std::int64_t b = 0; b < LFM3AudioLogMel::bands; ++b) {
    std::copy_n(data.data() + b * frames + from, count, block.data.data() + b * count);
  }
  block.frames = count;
  return block;
}

LFM3AudioMelBlock LFM3AudioMelStream::push(std::span<const float> samples, bool final) {
  constexpr std::int64_t w = LFM3AudioLogMel::window, h = LFM3AudioLogMel::hop;
  if (finished) return {};
  pending.insert(pending.end(), samples.begin(), samples.end());
  totalSamples += static_cast<std::int64_t>(samples.size());
  if (!final) {
    const auto p = static_cast<std::int64_t>(pending.size());
    if (p < w) return {};
    const std::int64_t d = (p - w) / h + 1;
    LFM3AudioMelBlock block = mel->melFrames(pending.data(), (d - 1) * h + w);
    pending.erase(pending.begin(), pending.begin() + d * h);
    emittedFrames += d;
    return block;
  }
  const std::int64_t last = (lfm3PaddedLength(totalSamples) - w) / h;
  const std::int64_t d = last - emittedFrames + 1;
  LFM3AudioMelBlock block;
  if (d > 0) {
    pending.resize(static_cast<std::size_t>((last - emittedFrames) * h + w), 0.0f);
    block = mel->melFrames(pending.data(), static_cast<std::int64_t>(pending.size()));
    emittedFrames += d;
  }
  pending.clear();
  finished = true;
  return block;
}

}  // namespace dezerezizi
