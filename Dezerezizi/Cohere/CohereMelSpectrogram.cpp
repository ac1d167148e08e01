/*
 * Turns audio samples into a normalised log-mel matrix. The constructor does the fixed work once:
 * it picks the FFT size, centres the window, builds the filterbank and notes where each filter is
 * non-zero. compute() then reads those tables while it frames, transforms, filters and normalises
 * the samples. fitFrames() is a separate last step that brings the result to the fixed width an
 * encoder expects.
 */
#include "Dezerezizi/Cohere/CohereMelSpectrogram.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <exception>
#include <string>

#include "Dezerezizi/Cohere/CohereAsrError.h"

namespace dezerezizi {

namespace {

// Linear below 1000 Hz and logarithmic from there on. Both branches meet at 15 mel, since 1000 /
// 66.67 = 15; 8000 Hz gives 15 + ln 8 / 0.06875, about 45.2.
float hzToMel(float hz) {
  if (hz < 1000.0f) return hz / 66.666664f;
  return 15.0f + std::log(hz / 1000.0f) / 0.068751775f;
}

// Inverse of hzToMel(): the breakpoint and both constants must stay equal to the ones there, or
// the filter edges leave the requested range.
float melToHz(float mel) {
  if (mel < 15.0f) return 66.666664f * mel;
  return 1000.0f * std::exp(0.068751775f * (mel - 15.0f));
}

}  // namespace

// Each filter is a triangle over three neighbouring points spaced evenly in mel, so nMels filters
// need nMels + 2 points. Row j rises from hz[j] to its peak at hz[j + 1] and falls to zero at hz[j
// + 2], which makes neighbouring rows overlap.
std::vector<std::vector<float>> CohereMelSpectrogram::melFilterbank(int sampleRate, int nFFT, int nMels, float fMin,
                                                                    float fMax) {
  // A real FFT has a one-sided spectrum: 512 points give 257 bins, which lie 31.25 Hz apart at
  // 16000 Hz.
  const int bins = nFFT / 2 + 1;
  std::vector<float> frequencies(static_cast<std::size_t>(bins));
  for (int k = 0; k < bins; ++k) {
    frequencies[static_cast<std::size_t>(k)] = static_cast<float>(sampleRate) * static_cast<float>(k) /
                                               static_cast<float>(nFFT);
  }
  const float low = hzToMel(fMin);
  const float high = hzToMel(fMax);
  std::vector<float> hz(static_cast<std::size_t>(std::max(nMels, 0) + 2));
  for (std::size_t j = 0; j < hz.size(); ++j) {
    hz[j] = melToHz(low + static_cast<float>(j) * (high - low) / static_cast<float>(nMels + 1));
  }
  std::vector<std::vector<float>> bank(static_cast<std::size_t>(std::max(nMels, 0)),
                                       std::vector<float>(static_cast<std::size_t>(bins), 0.0f));
  for (std::size_t j = 0; j < bank.size(); ++j) {
    const float left = hz[j], centre = hz[j + 1], right = hz[j + 2];
    // Gives each triangle unit area, so wide high filters do not outweigh narrow low ones: one 200
    // Hz wide peaks at 2 / 200 = 0.01. The floor of 1e-10 keeps coinciding edges from dividing by
    // zero.
    const float scale = right - left <= 1e-10f ? 2e10f : 2.0f / (right - left);
    for (int k = 0; k < bins; ++k) {
      const float f = frequencies[static_cast<std::size_t>(k)];
      if (f < left || f > right) continue;
      const float weight =
          f <= centre ? (f - left) / std::max(centre - left, 1e-10f) : (right - f) / std::max(right - centre, 1e-10f);
      bank[j][static_cast<std::size_t>(k)] = weight * scale;
    }
  }
  return bank;
}

CohereMelSpectrogram::CohereMelSpectrogram(Config config) : config_(config) {
  // The hop is a divisor in validFrameCount() and compute(), so zero has to be stopped here.
  if (config_.hopLength < 1) {
    throw CohereAsrError::invalidInput("hop length " + std::to_string(config_.hopLength) + " is not positive");
  }
  if (config_.nMels < 1) {
    throw CohereAsrError::invalidInput("mel bin count " + std::to_string(config_.nMels) + " is not positive");
  }
  const int win = config_.winLength;
  // Picks the smallest power of two that holds the window: 400 gives 512. A window shorter than 2
  // leaves nFFT_ at 1.
  if (win >= 2) {
    nFFT_ = 2;
    while (nFFT_ < win) nFFT_ *= 2;
  }
  std::vector<float> window(static_cast<std::size_t>(std::max(win, 0)), 0.0f);
  // A window of one sample would make the divisor win - 1 zero, so it keeps its zero weight.
  if (win >= 2) {
    for (int n = 0; n < win; ++n) {
      window[static_cast<std::size_t>(n)] =
          0.5f * (1.0f - std::cos(6.283185f * static_cast<float>(n) / static_cast<float>(win - 1)));
    }
  }
  paddedWindow_.assign(static_cast<std::size_t>(nFFT_), 0.0f);
  // A 400-sample window in a 512-point frame gets (512 - 400) / 2 = 56 zeros on each side.
  const int offset = win < nFFT_ ? (nFFT_ - std::max(win, 0)) / 2 : 0;
  for (int n = 0; n < std::min(win, nFFT_); ++n) {
    paddedWindow_[static_cast<std::size_t>(offset + n)] = window[static_cast<std::size_t>(n)];
  }
  melFilter_ = melFilterbank(config_.sampleRate, nFFT_, config_.nMels, config_.fMin, config_.fMax);
  // Trims the zero bins at both ends of a row so that compute() can skip them. A row with no
  // weight at all ends with first equal to last, and its energy stays 0.
  for (const auto& row : melFilter_) {
    int first = 0;
    int last = static_cast<int>(row.size());
    while (first < last && row[static_cast<std::size_t>(first)] == 0.0f) ++first;
    while (last > first && row[static_cast<std::size_t>(last - 1)] == 0.0f) --last;
    filterSpans_.emplace_back(first, last);
  }
  try {
    fft_ = std::make_unique<platform::dsp::RealFftDouble>(nFFT_);
  } catch (const std::exception&) {
    throw CohereAsrError::invalidInput("FFT setup failed for n=" + std::to_string(nFFT_));
  }
}

CohereMelSpectrogram::~CohereMelSpectrogram() = default;

// Counts whole hops: at a hop of 160, 16000 samples give 100 frames and 159 samples give 0. A
// negative count is taken as 0.
int CohereMelSpectrogram::validFrameCount(long long sampleCount) const noexcept {
  return static_cast<int>(std::max(0LL, sampleCount) / config_.hopLength);
}

CohereMelSpectrogram::Output CohereMelSpectrogram::compute(std::span<const float> samples) const {
  const int n = static_cast<int>(samples.size());
  const int fftSize = nFFT_;
  const int hop = config_.hopLength;
  const int half = fftSize / 2;
  const int bins = half + 1;
  // Pre-emphasised samples with the centre padding around them.
  // In double precision from here to the logarithm: the pre-emphasis
  // leaves the lowest bands far below the loudest, where single precision
  // would show in the normalised features.
  std::vector<double> padded(static_cast<std::size_t>(n + 2 * half), 0.0);
  // y starts half a frame into the zeros, so frame t, which begins at padded[t * hop], is centred
  // on sample t * hop.
  double* y = padded.data() + half;
  const double a = config_.preemph;
  // The first sample has no predecessor and passes through unchanged.
  if (a != 0.0 && n >= 2) {
    y[0] = samples[0];
    for (int i = 1; i < n; ++i) {
      y[i] = static_cast<double>(samples[static_cast<std::size_t>(i)]) - a * samples[static_cast<std::size_t>(i - 1)];
    }
  } else {
    std::copy(samples.begin(), samples.end(), y);
  }
  const int paddedLength = n + 2 * half;
  // With an FFT size of 2 or more the padding cancels out and this is n / hop + 1: 16000 samples
  // give 101 frames, one more than validFrameCount() reports.
  const int frames = (paddedLength - fftSize) / hop + 1;
  const int valid = validFrameCount(n);
  const int nMels = config_.nMels;

  Output out;
  out.validFrames = valid;
  out.mel.assign(static_cast<std::size_t>(nMels), std::vector<float>(static_cast<std::size_t>(frames), 0.0f));
  std::vector<double> frame(static_cast<std::size_t>(fftSize));
  std::vector<std::complex<double>> spectrum(static_cast<std::size_t>(fft_->binCount()));
  std::vector<double> magnitude(static_cast<std::size_t>(bins));
  // A power of 2 can use the squared magnitude directly and spares a square root and a pow() for
  // each bin.
  const bool power2 = config_.magPower == 2.0f;
  for (int t = 0; t < frames; ++t) {
    const double* start = padded.data() + static_cast<std::ptrdiff_t>(t) * hop;
    for (int i = 0; i < fftSize; ++i) frame[static_cast<std::size_t>(i)] = start[i] * paddedWindow_[static_cast<std::size_t>(i)];
    fft_->forward(frame, spectrum);
    for (int k = 0; k < bins; ++k) {
      const std::complex<double> x = spectrum[static_cast<std::size_t>(k)];
      const double squared = x.real() * x.real() + x.imag() * x.imag();
      magnitude[static_cast<std::size_t>(k)] =
          power2 ? squared : std::pow(std::sqrt(squared), static_cast<double>(config_.magPower));
    }
    for (int m = 0; m < nMels; ++m) {
      const auto [first, last] = filterSpans_[static_cast<std::size_t>(m)];
      const float* weights = melFilter_[static_cast<std::size_t>(m)].data();
      double energy = 0.0;
      for (int k = first; k < last; ++k) energy += weights[k] * magnitude[static_cast<std::size_t>(k)];
      // The guard keeps the logarithm finite in silence: the default 2^-24 sets a floor of about
      // -16.6.
      out.mel[static_cast<std::size_t>(m)][static_cast<std::size_t>(t)] =
          std::log(static_cast<float>(static_cast<double>(config_.logZeroGuard) + energy));
    }
  }
  const int kept = std::min(valid, frames);
  for (auto& row : out.mel) {
    // The deviation divides by valid - 1, so a single valid frame keeps its plain log value. With
    // no valid frame the whole row is zeroed below.
    if (valid > 1) {
      double sum = 0;
      for (int t = 0; t < kept; ++t) sum += row[static_cast<std::size_t>(t)];
      const double mean = sum / valid;
      double squares = 0;
      for (int t = 0; t < kept; ++t) {
        const double d = row[static_cast<std::size_t>(t)] - mean;
        squares += d * d;
      }
      double deviation = std::sqrt(squares / (valid - 1));
      if (!std::isfinite(deviation)) deviation = 0;
      // The epsilon keeps the divisor above zero for a band that does not change over time, where
      // the deviation is 0.
      const float scale = static_cast<float>(1.0 / (config_.cmvnEpsilon + deviation));
      const float mu = static_cast<float>(mean);
      for (int t = 0; t < kept; ++t) row[static_cast<std::size_t>(t)] = (row[static_cast<std::size_t>(t)] - mu) * scale;
    }
    std::fill(row.begin() + std::max(0, kept), row.end(), 0.0f);
  }
  return out;
}

// Fitting a 101-column result to 3500 adds 3399 zero columns and leaves a valid count of 100 as it
// is.
CohereMelSpectrogram::Output CohereMelSpectrogram::fitFrames(Output features, int to) {
  if (features.mel.empty()) {
    features.validFrames = 0;
    return features;
  }
  const std::size_t target = static_cast<std::size_t>(std::max(to, 0));
  const std::size_t first = features.mel.front().size();
  if (first > target) {
    for (auto& row : features.mel) row.resize(std::min(row.size(), target));
  } else if (first < target) {
    // Each row grows by the first row's shortfall. Rows from compute() have equal lengths, so they
    // all end at the target.
    for (auto& row : features.mel) row.resize(row.size() + (target - first), 0.0f);
  }
  features.validFrames = std::min(to, features.validFrames);
  return features;
}

}  // namespace dezerezizi
