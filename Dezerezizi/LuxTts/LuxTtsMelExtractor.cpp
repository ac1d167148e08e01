/*
 * Turns prompt samples into log-mel frames by mirroring both ends, then windowing, transforming
 * and band-summing one slice per hop. The window and filterbank sit in one shared, read-only table
 * set, while the transform belongs to each extractor and may be missing. extract checks for it
 * before anything else, then uses bandBins to visit just the bins where a band has weight.
 */
#include "Dezerezizi/LuxTts/LuxTtsMelExtractor.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <utility>

#include "platform/dsp/Vector/VectorOps.h"

namespace dezerezizi {

namespace {

// The filterbank with each band's span of non-zero weights, [first, last).
struct LuxTtsMelTables {
  std::vector<float> window;
  std::vector<float> filterbank;
  std::vector<std::pair<int, int>> bandBins;
};

// The function-local static is built by the first caller while concurrent callers wait; afterwards
// the tables are only read, so the references handed out stay valid without a lock.
const LuxTtsMelTables& luxTtsMelTables() {
  static const LuxTtsMelTables tables = [] {
    constexpr int n = LuxTtsMelExtractor::nFFT;
    constexpr int bins = LuxTtsMelExtractor::binCount;
    constexpr int bands = LuxTtsMelExtractor::nMels;
    LuxTtsMelTables t;
    t.window.resize(n);
    for (int i = 0; i < n; ++i) {
      // Dividing by n, not n - 1, makes the window periodic: it is 0 at i = 0, peaks at 1 at i =
      // 512, and the closing 0 would fall at i = 1024, outside the table.
      t.window[static_cast<std::size_t>(i)] =
          0.5f * (1.0f - std::cos(6.283185f * static_cast<float>(i) / static_cast<float>(n)));
    }
    const double nyquist = LuxTtsMelExtractor::sampleRate / 2.0;
    const auto mel = [](double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); };
    const double top = mel(nyquist);
    // Two more points than bands, because band b rises from point b to a peak at b + 1 and falls
    // to b + 2, so neighbouring triangles overlap.
    std::vector<double> points(bands + 2);
    for (int i = 0; i < bands + 2; ++i) {
      const double m = top * static_cast<double>(i) / static_cast<double>(bands + 1);
      points[static_cast<std::size_t>(i)] = 700.0 * (std::pow(10.0, m / 2595.0) - 1.0);
    }
    t.filterbank.assign(static_cast<std::size_t>(bands) * bins, 0.0f);
    t.bandBins.reserve(bands);
    for (int b = 0; b < bands; ++b) {
      const double lower = points[static_cast<std::size_t>(b)];
      const double centre = points[static_cast<std::size_t>(b) + 1];
      const double upper = points[static_cast<std::size_t>(b) + 2];
      int first = bins, last = 0;
      for (int k = 0; k < bins; ++k) {
        // Bins are 12000 / 512 = 23.4375 Hz apart, and the last one, k = 512, lands exactly on 12
        // kHz.
        const double f = nyquist * static_cast<double>(k) / (bins - 1);
        const double weight = std::max(0.0, std::min((f - lower) / (centre - lower), (upper - f) / (upper - centre)));
        const auto stored = static_cast<float>(weight);
        t.filterbank[static_cast<std::size_t>(b) * bins + static_cast<std::size_t>(k)] = stored;
        // Tests the stored float, not the double, so the span matches what the table really holds.
        if (stored != 0.0f) {
          first = std::min(first, k);
          last = k + 1;
        }
      }
      // A band that catches no bin still has first = bins and last = 0; this turns it into the
      // empty span [513, 513), which the summing loop in extract skips.
      t.bandBins.emplace_back(first, std::max(first, last));
    }
    return t;
  }();
  return tables;
}

}  // namespace

LuxTtsMelExtractor::LuxTtsMelExtractor() {
  try {
    fft_.emplace(nFFT);
  } catch (...) {
    fft_.reset();
  }
}

// Rounds to the nearest hop: 383 samples give 1 frame, 384 give 2.
std::size_t LuxTtsMelExtractor::frameCount(std::size_t sampleCount) noexcept { return (sampleCount + 128) / 256; }

const std::vector<float>& LuxTtsMelExtractor::hannWindow() { return luxTtsMelTables().window; }

const std::vector<float>& LuxTtsMelExtractor::melFilterbankFlat() { return luxTtsMelTables().filterbank; }

std::vector<std::vector<float>> LuxTtsMelExtractor::extract(std::span<const float> x) {
  const std::size_t n = x.size();
  // Below 128 samples frameCount is 0; returning here also keeps n - 1 below from wrapping.
  if (n < 128 || !fft_) return {};
  const LuxTtsMelTables& tables = luxTtsMelTables();
  const std::size_t frames = frameCount(n);
  constexpr std::size_t pad = nFFT / 2;

  std::vector<float> padded(n + 2 * pad);
  // Mirrors around sample 0 without repeating it: padded[511] is x[1] and padded[0] is x[512].
  // Inputs too short for that repeat their last sample.
  for (std::size_t k = 0; k < pad; ++k) padded[k] = x[std::min(n - 1, pad - k)];
  std::copy(x.begin(), x.end(), padded.begin() + static_cast<std::ptrdiff_t>(pad));
  for (std::size_t j = 0; j < pad; ++j) {
    // Mirrors around the last sample, starting at x[n - 2]. The comparison comes before the
    // subtraction because the indices are unsigned; past the start it repeats x[0].
    padded[n + pad + j] = x[n >= 2 + j ? n - 2 - j : 0];
  }

  std::vector<float> frame(nFFT);
  std::vector<std::complex<float>> spectrum(binCount);
  std::vector<float> magnitudes(binCount);
  std::vector<float> bands(nMels);
  std::vector<std::vector<float>> out;
  out.reserve(frames);
  // Frame m reads 1024 values from m * 256, which stays inside the n + 1024 padded ones as long as
  // m is at most n / 256.
  const std::size_t computed = std::min(frames, n / hop + 1);
  for (std::size_t m = 0; m < computed; ++m) {
    platform::dsp::multiply(padded.data() + m * hop, tables.window.data(), frame.data(), frame.size());
    fft_->forward(frame, spectrum);
    platform::dsp::squaredMagnitudes(spectrum.data(), magnitudes.data(), magnitudes.size());
    for (float& value : magnitudes) value = std::sqrt(value);
    for (int b = 0; b < nMels; ++b) {
      const auto [first, last] = tables.bandBins[static_cast<std::size_t>(b)];
      const float* weights = tables.filterbank.data() + static_cast<std::size_t>(b) * binCount;
      float sum = 0.0f;
      for (int k = first; k < last; ++k) sum += weights[k] * magnitudes[static_cast<std::size_t>(k)];
      // The floor keeps the logarithm finite: a silent band becomes about -16.1.
      bands[static_cast<std::size_t>(b)] = std::max(sum, 1e-7f);
    }
    platform::dsp::naturalLogs(bands.data(), bands.data(), bands.size());
    out.push_back(bands);
  }
  while (!out.empty() && out.size() < frames) out.push_back(out.back());
  return out;
}

}  // namespace dezerezizi
