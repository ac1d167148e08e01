#include "Dezerezizi/Kokoro/V3/KokoroAneV3NativeSource.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "Dezerezizi/Kokoro/V3/KokoroAneV3Error.h"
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
  if (n < 1 || n > maxFrames || !allFinite(f0)) throw KokoroAneV3Error::invalidInput("Expected 1...4000 finite F0 frames");
  const std::size_t length = n * samplesPerFrame;
  const float last = static_cast<float>(n - 1);

  std::vector<float> out(length, parameters_.linearBias);
  std::vector<float> up(length);
  std::vector<float> phase(n);
  std::vector<float> increment(n);
  std::vector<float> accumulated(n);

  for (int h = 1; h <= harmonics; ++h) {
    computeFramePhases(f0, h, increment.data(), accumulated.data(), phase.data());

    // Linear interpolation at sample centres, then the sines.
    for (std::size_t k = 0; k < length; ++k) {
      float pos = (static_cast<float>(k) + 0.5f) * 0.0033333334f - 0.5f;
      if (pos >= last) pos = last;
      if (pos < 0) pos = 0;
      const auto i0 = static_cast<std::size_t>(pos);
      const std::size_t i1 = std::min(i0 + 1, n - 1);
      const float frac = pos - static_cast<float>(i0);
      up[k] = (1 - frac) * phase[i0] + frac * phase[i1];
    }
    for (std::size_t k = 0; k < length; ++k) up[k] = std::sin(up[k]);

    const float w = parameters_.linearWeights[static_cast<std::size_t>(h - 1)];
    for (std::size_t j = 0; j < n; ++j) {
      const float v = f0[j] > 10 ? 1.0f : 0.0f;
      const float constant = (v * 0.003f + (1 - v) * 0.033333335f) * 0.01f;
      float* target = out.data() + j * samplesPerFrame;
      const float* sine = up.data() + j * samplesPerFrame;
      for (int k = 0; k < samplesPerFrame; ++k) target[k] += w * (constant + v * (sine[k] * 0.1f));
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

  // Edge replication, not reflection.
  std::vector<float> padded(n + 2 * edge);
  std::fill_n(padded.begin(), edge, waveform.front());
  std::copy(waveform.begin(), waveform.end(), padded.begin() + edge);
  std::fill_n(padded.begin() + static_cast<std::ptrdiff_t>(edge + n), edge, waveform.back());

  // F[j][t] = padded[5 t + j], 20 x T.
  std::vector<float> framesMatrix(static_cast<std::size_t>(taps) * frames);
  for (std::size_t j = 0; j < static_cast<std::size_t>(taps); ++j) {
    float* row = framesMatrix.data() + j * frames;
    for (std::size_t t = 0; t < frames; ++t) row[t] = padded[hop * t + j];
  }
  std::vector<float> basis(static_cast<std::size_t>(2 * bins * taps));
  std::copy(parameters_.realBasis.begin(), parameters_.realBasis.end(), basis.begin());
  std::copy(parameters_.imagBasis.begin(), parameters_.imagBasis.end(), basis.begin() + bins * taps);

  std::vector<float> out(static_cast<std::size_t>(2 * bins) * frames);
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, 2 * bins, static_cast<int>(frames), taps, 1.0f,
              basis.data(), taps, framesMatrix.data(), static_cast<int>(frames), 0.0f, out.data(),
              static_cast<int>(frames));

  // Each position is read before it is written: row k holds the real part
  // and becomes the magnitude, row 11 + k the imaginary part and becomes
  // the phase. The first and last bins take no imaginary part.
  for (std::size_t k = 0; k < static_cast<std::size_t>(bins); ++k) {
    float* re = out.data() + k * frames;
    float* im = out.data() + (bins + k) * frames;
    if (k == 0 || k == bins - 1) std::fill_n(im, frames, 0.0f);
    for (std::size_t t = 0; t < frames; ++t) {
      const float real = re[t];
      const float imag = im[t];
      re[t] = std::sqrt(real * real + imag * imag + 1e-14f);
      im[t] = std::atan2(imag, real);
    }
  }
  return out;
}

}  // namespace dezerezizi
