#include "Dezerezizi/Kokoro/V3/KokoroAneV3NativeSource.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "Dezerezizi/Kokoro/V3/KokoroAneV3Error.h"
#include "platform/dsp/Simd/VectorClones.h"
#include "platform/foundation/Files/WholeFile.h"

namespace dezerezizi {

namespace {

using json = nlohmann::json;

std::vector<float> floatsAt(const json& document, const char* key) {
  std::vector<float> out;
  const json& values = document.at(key);
  if (!values.is_array()) throw json::type_error::create(302, std::string("'") + key + "' is not an array", &values);
  out.reserve(values.size());
  for (const json& value : values) out.push_back(static_cast<float>(value.get<double>()));
  return out;
}

bool allFinite(std::span<const float> values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

constexpr double twoPi = 6.283185307179586;
constexpr double halfPi = 1.5707963267948966;
constexpr double pi = 3.141592653589793;

// sin of a single-precision argument, reduced by 2 pi in double precision
// and summed as a series there: within 1e-9 of the true sine, and written
// so that whole loops of it vectorise.
inline float sine(float x) {
  const double value = x;
  const double turns = (value * (1 / twoPi) + 0x1.8p52) - 0x1.8p52;
  double r = value - turns * twoPi;
  r = r > halfPi ? pi - r : r;
  r = r < -halfPi ? -pi - r : r;
  const double r2 = r * r;
  const double series =
      1 + r2 * (-1.0 / 6 +
                r2 * (1.0 / 120 +
                      r2 * (-1.0 / 5040 + r2 * (1.0 / 362880 + r2 * (-1.0 / 39916800 + r2 * (1.0 / 6227020800))))));
  return static_cast<float>(r * series);
}

// atan2 with the same quadrants and signed zeros, by the series of atan
// about 0 after reducing the ratio below tan(pi / 8): within 1e-9.
inline float arcTangent(float y, float x) {
  const double ay = std::fabs(static_cast<double>(y));
  const double ax = std::fabs(static_cast<double>(x));
  const double larger = ay > ax ? ay : ax;
  const double smaller = ay > ax ? ax : ay;
  double t = larger > 0 ? smaller / larger : 0;
  const bool shifted = t > 0.41421356237309503;
  t = shifted ? (t - 1) / (t + 1) : t;
  const double t2 = t * t;
  double series = 1.0 / 23;
  for (int n = 21; n >= 1; n -= 2) series = 1.0 / n - t2 * series;
  double angle = t * series + (shifted ? pi / 4 : 0);
  angle = ay > ax ? halfPi - angle : angle;
  angle = std::signbit(x) ? pi - angle : angle;
  return static_cast<float>(std::signbit(y) ? -angle : angle);
}

// out[k] += w (constant + voiced (sin(up) 0.1)) over samples k = start ...
// start + count - 1, all of one frame and with the same interpolation ends
// p0 = phase[i0] and p1; each position is worked out as for any sample.
TIRLOW_VECTOR_CLONES
void addHarmonicRun(float* out, std::size_t start, std::size_t count, float last, float i0, float p0, float p1, float w,
                    float constant, float voiced) {
  // Sample indices stay below 2^24 (4000 frames of 300): exact as int32
  // and as float, and int32 converts in vector registers.
  const auto first = static_cast<std::int32_t>(start);
  const auto length = static_cast<std::int32_t>(count);
  for (std::int32_t i = 0; i < length; ++i) {
    float pos = (static_cast<float>(first + i) + 0.5f) * 0.0033333334f - 0.5f;
    pos = pos >= last ? last : pos;
    pos = pos < 0 ? 0 : pos;
    const float frac = pos - i0;
    const float up = (1 - frac) * p0 + frac * p1;
    out[i] += w * (constant + voiced * (sine(up) * 0.1f));
  }
}

TIRLOW_VECTOR_CLONES
void magnitudesAndPhases(float* re, float* im, std::size_t count) {
  for (std::size_t t = 0; t < count; ++t) {
    const float real = re[t];
    const float imag = im[t];
    re[t] = std::sqrt(real * real + imag * imag + 1e-14f);
    im[t] = arcTangent(imag, real);
  }
}

// The 300 single-precision additions of each frame run across frames at
// once: every frame's own sum is still added in order.
void computeFramePhases(std::span<const float> f0, int h, float* increment, float* accumulated, float* phase) {
  const std::size_t n = f0.size();
  for (std::size_t j = 0; j < n; ++j) increment[j] = f0[j] * static_cast<float>(h) / 24000.0f;
  std::fill_n(accumulated, n, 0.0f);
  for (int step = 0; step < KokoroAneV3NativeSource::samplesPerFrame; ++step) {
    for (std::size_t j = 0; j < n; ++j) accumulated[j] += increment[j];
  }
  double running = 0;
  for (std::size_t j = 0; j < n; ++j) {
    running += static_cast<double>(accumulated[j] / 300.0f);
    phase[j] = static_cast<float>(running) * 6.283185f * 300.0f;
  }
}

}  // namespace

std::vector<float> KokoroAneV3NativeSource::framePhases(std::span<const float> f0, int harmonic) {
  std::vector<float> increment(f0.size()), accumulated(f0.size()), phase(f0.size());
  computeFramePhases(f0, harmonic, increment.data(), accumulated.data(), phase.data());
  return phase;
}

KokoroAneV3NativeSource KokoroAneV3NativeSource::load(const std::filesystem::path& file) {
  const json document = json::parse(platform::files::readWholeFile(file));
  Parameters parameters;
  parameters.linearWeights = floatsAt(document, "linear_weights");
  parameters.linearBias = static_cast<float>(document.at("linear_bias").get<double>());
  parameters.realBasis = floatsAt(document, "real_basis");
  parameters.imagBasis = floatsAt(document, "imag_basis");
  return KokoroAneV3NativeSource(std::move(parameters));
}

KokoroAneV3NativeSource::KokoroAneV3NativeSource(Parameters parameters) : parameters_(std::move(parameters)) {
  const auto& p = parameters_;
  const std::size_t basis = static_cast<std::size_t>(bins * taps);
  if (p.linearWeights.size() != harmonics || p.realBasis.size() != basis || p.imagBasis.size() != basis ||
      !std::isfinite(p.linearBias) || !allFinite(p.linearWeights) || !allFinite(p.realBasis) ||
      !allFinite(p.imagBasis)) {
    throw KokoroAneV3Error::invalidInput("Invalid native source parameters");
  }
}

std::vector<float> KokoroAneV3NativeSource::harmonicSource(std::span<const float> f0) const {
  const std::size_t n = f0.size();
  if (n < 1 || n > maxFrames || !allFinite(f0))
    throw KokoroAneV3Error::invalidInput("Expected 1...4000 finite F0 frames");
  const std::size_t length = n * samplesPerFrame;
  const float last = static_cast<float>(n - 1);

  // The interpolation positions are those of every harmonic: their
  // fractions, and the runs of samples that share one frame and one pair of
  // interpolation ends.
  struct Run {
    std::size_t start, end, i0, i1, frame;
  };
  std::vector<Run> runs;
  for (std::size_t k = 0; k < length; ++k) {
    float pos = (static_cast<float>(k) + 0.5f) * 0.0033333334f - 0.5f;
    if (pos >= last) pos = last;
    if (pos < 0) pos = 0;
    const auto i0 = static_cast<std::size_t>(pos);
    const std::size_t frame = k / samplesPerFrame;
    if (runs.empty() || runs.back().i0 != i0 || runs.back().frame != frame) {
      runs.push_back({k, k, i0, std::min(i0 + 1, n - 1), frame});
    }
    runs.back().end = k + 1;
  }

  std::vector<float> out(length, parameters_.linearBias);
  std::vector<float> phase(n);
  std::vector<float> increment(n);
  std::vector<float> accumulated(n);
  for (int h = 1; h <= harmonics; ++h) {
    computeFramePhases(f0, h, increment.data(), accumulated.data(), phase.data());
    const float w = parameters_.linearWeights[static_cast<std::size_t>(h - 1)];
    for (const Run& run : runs) {
      const float v = f0[run.frame] > 10 ? 1.0f : 0.0f;
      const float constant = (v * 0.003f + (1 - v) * 0.033333335f) * 0.01f;
      addHarmonicRun(out.data() + run.start, run.start, run.end - run.start, last, static_cast<float>(run.i0),
                     phase[run.i0], phase[run.i1], w, constant, v);
    }
  }
  for (float& value : out) value = std::tanh(value);
  return out;
}

std::vector<float> KokoroAneV3NativeSource::harmonicSpectrum(std::span<const float> waveform) const {
  const std::size_t n = waveform.size();
  if (n == 0 || !allFinite(waveform)) throw KokoroAneV3Error::invalidInput("Expected finite nonempty waveform");
  const std::size_t frames = spectrumFrames(n);
  constexpr std::size_t edge = taps / 2;

  std::vector<float> basis(static_cast<std::size_t>(2 * bins * taps));
  std::copy(parameters_.realBasis.begin(), parameters_.realBasis.end(), basis.begin());
  std::copy(parameters_.imagBasis.begin(), parameters_.imagBasis.end(), basis.begin() + bins * taps);

  // Block by block of frames, so that the frame matrix and the product
  // stay small: F[j][t] = padded[5 t + j], the padding replicating the
  // edge samples (not reflecting them), then C = B F, 22 x block.
  constexpr std::size_t block = 512;
  const auto padded = [&](std::size_t i) {
    return i < edge ? waveform.front() : i >= n + edge ? waveform.back() : waveform[i - edge];
  };
  std::vector<float> framesMatrix(static_cast<std::size_t>(taps) * block);
  std::vector<float> product(static_cast<std::size_t>(2 * bins) * block);
  std::vector<float> out(static_cast<std::size_t>(2 * bins) * frames);
  for (std::size_t first = 0; first < frames; first += block) {
    const std::size_t count = std::min(block, frames - first);
    for (std::size_t j = 0; j < static_cast<std::size_t>(taps); ++j) {
      float* row = framesMatrix.data() + j * count;
      const std::size_t begin = hop * first + j;
      if (begin >= edge && begin + hop * (count - 1) < n + edge) {
        for (std::size_t t = 0; t < count; ++t) row[t] = waveform[begin - edge + hop * t];
      } else {
        for (std::size_t t = 0; t < count; ++t) row[t] = padded(begin + hop * t);
      }
    }
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, 2 * bins, static_cast<int>(count), taps, 1.0f, basis.data(),
                taps, framesMatrix.data(), static_cast<int>(count), 0.0f, product.data(), static_cast<int>(count));
    // Row k of the product holds the real part, row 11 + k the imaginary
    // part; the first and last bins take no imaginary part.
    for (std::size_t k = 0; k < static_cast<std::size_t>(bins); ++k) {
      float* re = product.data() + k * count;
      float* im = product.data() + (bins + k) * count;
      if (k == 0 || k == bins - 1) std::fill_n(im, count, 0.0f);
      magnitudesAndPhases(re, im, count);
      std::copy_n(re, count, out.data() + k * frames + first);
      std::copy_n(im, count, out.data() + (bins + k) * frames + first);
    }
  }
  return out;
}

}  // namespace dezerezizi
