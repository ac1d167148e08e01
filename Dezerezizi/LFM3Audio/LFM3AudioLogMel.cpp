#include "Dezerezizi/LFM3Audio/LFM3AudioLogMel.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dezerezizi {

namespace {

constexpr std::int64_t lfm3Rows = 2 * LFM3AudioLogMel::bins;

// Length `compute` pads a signal of n samples to.
std::int64_t lfm3PaddedLength(std::int64_t n) {
  constexpr std::int64_t w = LFM3AudioLogMel::window, h = LFM3AudioLogMel::hop;
  if (n < w) return w;
  return w + (n - w + h - 1) / h * h;
}

double lfm3HzToMel(double f) { return f < 1000.0 ? 3.0 * f / 200.0 : 15.0 + std::log(f / 1000.0) * 14.54507850578556; }
double lfm3MelToHz(double m) { return m < 15.0 ? 200.0 * m / 3.0 : 1000.0 * std::exp((m - 15.0) * 0.06875177742094912); }

}  // namespace

LFM3AudioLogMel::LFM3AudioLogMel() : basis(static_cast<std::size_t>(lfm3Rows * window)), filters(melFilterbank(bands, sampleRate)) {
  for (std::int64_t k = 0; k < bins; ++k) {
    for (std::int64_t j = 0; j < window; ++j) {
      const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(j) / window);
      const double phi = 2.0 * std::numbers::pi * static_cast<double>((k * j) % window) / window;
      basis[static_cast<std::size_t>(k * window + j)] = static_cast<float>(w * std::cos(phi));
      basis[static_cast<std::size_t>((bins + k) * window + j)] = static_cast<float>(-w * std::sin(phi));
    }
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
  LFM3AudioMelBlock block;
  if (count < window) return block;
  const std::int64_t frames = (count - window) / hop + 1;
  // The frame matrix, one frame per row (frame t is samples 160t ... 160t + 399),
  // used transposed: 400 x F.
  std::vector<float> framed(static_cast<std::size_t>(frames * window));
  for (std::int64_t t = 0; t < frames; ++t) std::copy_n(samples + t * hop, window, framed.data() + t * window);
  std::vector<float> spectrum(static_cast<std::size_t>(lfm3Rows * frames));
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(lfm3Rows), static_cast<int>(frames),
              static_cast<int>(window), 1.0f, basis.data(), static_cast<int>(window), framed.data(),
              static_cast<int>(window), 0.0f, spectrum.data(), static_cast<int>(frames));
  const std::size_t half = static_cast<std::size_t>(bins * frames);
  for (std::size_t i = 0; i < half; ++i) {
    const float re = spectrum[i], im = spectrum[half + i];
    spectrum[i] = re * re + im * im;
  }
  block.data.resize(static_cast<std::size_t>(bands * frames));
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(bands), static_cast<int>(frames),
              static_cast<int>(bins), 1.0f, filters.data(), static_cast<int>(bins), spectrum.data(),
              static_cast<int>(frames), 0.0f, block.data.data(), static_cast<int>(frames));
  for (float& v : block.data) v = std::max(std::log10(v), -12.0f) * 0.25f + 1.0f;
  block.frames = frames;
  return block;
}

LFM3AudioMelBlock LFM3AudioLogMel::compute(std::span<const float> samples) const {
  const auto n = static_cast<std::int64_t>(samples.size());
  std::vector<float> padded(static_cast<std::size_t>(lfm3PaddedLength(n)), 0.0f);
  std::copy(samples.begin(), samples.end(), padded.begin());
  return melFrames(padded.data(), static_cast<std::int64_t>(padded.size()));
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
    LFM3AudioMelBlock block = mel.melFrames(pending.data(), (d - 1) * h + w);
    pending.erase(pending.begin(), pending.begin() + d * h);
    emittedFrames += d;
    return block;
  }
  const std::int64_t last = (lfm3PaddedLength(totalSamples) - w) / h;
  const std::int64_t d = last - emittedFrames + 1;
  LFM3AudioMelBlock block;
  if (d > 0) {
    pending.resize(static_cast<std::size_t>((last - emittedFrames) * h + w), 0.0f);
    block = mel.melFrames(pending.data(), static_cast<std::int64_t>(pending.size()));
    emittedFrames += d;
  }
  pending.clear();
  finished = true;
  return block;
}

}  // namespace dezerezizi
