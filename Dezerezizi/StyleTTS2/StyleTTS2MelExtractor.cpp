/*
 * Turns samples into a normalized log-mel spectrogram. The constructor computes what is the same
 * for every frame: the window, the triangular filters and the range of bins where each filter is
 * non-zero. `extract` then pads the signal and takes each frame through window, transform, power,
 * filters, logarithm and normalization. The tables are only read after construction, while the
 * transform is shared by concurrent calls and guarded by a mutex.
 */
#include "Dezerezizi/StyleTTS2/StyleTTS2MelExtractor.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>

#include "Dezerezizi/StyleTTS2/StyleTTS2Constants.h"
#include "platform/dsp/Vector/VectorOps.h"

namespace dezerezizi {

namespace {

void melCheckTransform(const char* operation, int nFFT) {
  if (nFFT <= 0) {
    throw std::invalid_argument(std::string("StyleTTS2 ") + operation + ": nFFT must be positive, got " +
                                std::to_string(nFFT));
  }
}

// A window shorter than the transform is allowed, as `hannWindow` fills the rest with zeros; a
// longer one would be written past the buffer's end.
void melCheckWindow(const char* operation, int winLength, int nFFT) {
  melCheckTransform(operation, nFFT);
  if (winLength < 0 || winLength > nFFT) {
    throw std::invalid_argument(std::string("StyleTTS2 ") + operation + ": winLength " + std::to_string(winLength) +
                                " is outside 0 to nFFT " + std::to_string(nFFT));
  }
}

// 700 Hz gives 2595 · log10(2), about 781.2 mel, and `styleHzOfMel` turns that back into 700 Hz.
float styleMelOfHz(float hz) { return 2595.0f * std::log10(1.0f + hz / 700.0f); }
float styleHzOfMel(float mel) { return 700.0f * (std::pow(10.0f, mel / 2595.0f) - 1.0f); }

// Σ weights[k] · power[k] over [first, last), in eight running sums so that
// the additions do not wait on one another.
float melDot(const float* weights, const float* power, int first, int last) {
  float sums[8] = {};
  int k = first;
  // For bins 3 to 13 (first 3, last 14) the lanes take 3 to 10 and the loop below adds 11, 12 and
  // 13. An empty range gives 0.
  for (; k + 8 <= last; k += 8) {
    for (int lane = 0; lane < 8; ++lane) sums[lane] += weights[k + lane] * power[k + lane];
  }
  float energy = ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
  for (; k < last; ++k) energy += weights[k] * power[k];
  return energy;
}

}  // namespace

StyleTTS2MelExtractor::StyleTTS2MelExtractor()
    : StyleTTS2MelExtractor(StyleTTS2Constants::nFFT, StyleTTS2Constants::winLength, StyleTTS2Constants::hopLength, StyleTTS2Constants::nMels, StyleTTS2Constants::melSampleRate, StyleTTS2Constants::melMean, StyleTTS2Constants::melStd,
                            StyleTTS2Constants::logEps) {}

// The comma expression for `window_` checks the lengths first, so a bad value is reported under
// the extractor's name and not `hannWindow`'s. The filters span 0 Hz to half the sample rate.
StyleTTS2MelExtractor::StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int sampleRate,
                                             float mean, float std, float logEps)
    : nFFT_(nFFT),
      winLength_(winLength),
      hopLength_(hopLength),
      nMels_(nMels),
      mean_(mean),
      std_(std),
      logEps_(logEps),
      window_((melCheckWindow("StyleTTS2MelExtractor", winLength, nFFT), hannWindow(winLength, nFFT))),
      melFilterbankFlat_(melFilterbank(nMels, nFFT, sampleRate, 0.0f, static_cast<float>(sampleRate) * 0.5f)),
      nFreqBins_(nFFT / 2 + 1),
      log2N_(static_cast<unsigned>(std::lround(std::log2(static_cast<double>(nFFT))))) {
  // An odd length has no real transform here: every frame would read as
  // silence.
  if (nFFT % 2 != 0) {
    throw std::invalid_argument("StyleTTS2 StyleTTS2MelExtractor: nFFT must be even, got " + std::to_string(nFFT));
  }
  fft_.emplace(nFFT);
  if (hopLength <= 0) {
    throw std::invalid_argument("StyleTTS2 StyleTTS2MelExtractor: hopLength must be positive, got " +
                                std::to_string(hopLength));
  }
  bandBins_.reserve(static_cast<std::size_t>(nMels));
  // Each band's range excludes its end: a row 0, 0, 0.4, 1, 0.3, 0 is stored as (2, 5), and
  // `extract` skips the zeros around it. A row of zeros gives an empty range, so that band's
  // energy is 0.
  for (int band = 0; band < nMels; ++band) {
    const float* row = melFilterbankFlat_.data() + static_cast<std::size_t>(band) * nFreqBins_;
    int first = 0;
    while (first < nFreqBins_ && row[first] == 0.0f) ++first;
    int last = nFreqBins_;
    while (last > first && row[last - 1] == 0.0f) --last;
    bandBins_.emplace_back(first, last);
  }
}

std::vector<float> StyleTTS2MelExtractor::hannWindow(int winLength, int nFFT) {
  melCheckWindow("hannWindow", winLength, nFFT);
  std::vector<float> window(static_cast<std::size_t>(nFFT), 0.0f);
  // The window sits in the middle of the frame: length 4 in a transform of 8 starts at 2. When the
  // difference is odd, the extra zero falls on the right.
  const int offset = (nFFT - winLength) / 2;
  // The decimal 6.283185 (0x40C90FDA), one ulp below the float nearest 2π.
  constexpr float twoPi = 6.283185f;
  const auto width = static_cast<float>(winLength);
  for (int i = 0; i < winLength; ++i) {
    // Dividing by the length, not by the length minus one, gives the periodic Hann window: length
    // 4 yields about 0, 0.5, 1, 0.5, with no closing zero.
    const float angle = twoPi * static_cast<float>(i) / width;
    window[static_cast<std::size_t>(offset + i)] = 0.5f * (1.0f - std::cos(angle));
  }
  return window;
}

std::vector<float> StyleTTS2MelExtractor::melFilterbank(int nMels, int nFFT, int sampleRate, float fMin, float fMax) {
  melCheckTransform("melFilterbank", nFFT);
  if (nMels < 0) {
    throw std::invalid_argument("StyleTTS2 melFilterbank: nMels must not be negative, got " + std::to_string(nMels));
  }
  const int bins = nFFT / 2 + 1;
  const float binWidth = static_cast<float>(sampleRate) / static_cast<float>(nFFT);
  const float melLow = styleMelOfHz(fMin);
  const float melHigh = styleMelOfHz(fMax);
  // Band k rises from corner k to k + 1 and falls to k + 2, hence two corners more than bands.
  // Each band's centre is the next band's left edge. The corners are evenly spaced in mel, so the
  // bands widen in Hz.
  std::vector<float> corners(static_cast<std::size_t>(nMels) + 2);
  for (std::size_t i = 0; i < corners.size(); ++i) {
    corners[i] = styleHzOfMel(melLow + (melHigh - melLow) * static_cast<float>(i) / static_cast<float>(nMels + 1));
  }
  std::vector<float> weights(static_cast<std::size_t>(nMels) * static_cast<std::size_t>(bins), 0.0f);
  for (int k = 0; k < nMels; ++k) {
    const float left = corners[static_cast<std::size_t>(k)];
    const float centre = corners[static_cast<std::size_t>(k) + 1];
    const float right = corners[static_cast<std::size_t>(k) + 2];
    float* row = weights.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(bins);
    for (int j = 0; j < bins; ++j) {
      const float f = static_cast<float>(j) * binWidth;
      if (f < left || f > right) continue;
      float weight = 0.0f;
      // With corners at 100, 200 and 400 Hz, a bin at 150 Hz weighs 0.5 and one at 300 Hz also
      // 0.5. The peak is 1 whatever the width, as no area scaling is applied. The width tests
      // avoid dividing by zero when corners coincide.
      if (f <= centre) {
        if (centre - left > 0.0f) weight = (f - left) / (centre - left);
      } else if (right - centre > 0.0f) {
        weight = (right - f) / (right - centre);
      }
      row[j] = std::max(weight, 0.0f);
    }
  }
  return weights;
}

// Mirrors the signal around its end samples without repeating them: a b c d with padding 2 becomes
// c b a b c d c b.
std::vector<float> StyleTTS2MelExtractor::reflectPad(std::span<const float> samples, int pad) {
  if (pad < 0) {
    throw std::invalid_argument("StyleTTS2 reflectPad: padding must not be negative, got " + std::to_string(pad));
  }
  const auto n = static_cast<std::ptrdiff_t>(samples.size());
  const std::ptrdiff_t p = pad;
  if (p == 0) return {samples.begin(), samples.end()};
  // There is nothing to mirror, so the padding is silence; the index clamps below need at least
  // one sample.
  if (n == 0) return std::vector<float>(static_cast<std::size_t>(2 * p), 0.0f);
  std::vector<float> out(static_cast<std::size_t>(n + 2 * p));
  // When the padding reaches past the signal, the index stops at the last sample here and at the
  // first one in the loop below: a b with padding 3 becomes b b b a b a a a.
  for (std::ptrdiff_t i = 0; i < p; ++i) out[static_cast<std::size_t>(i)] = samples[static_cast<std::size_t>(std::min(n - 1, p - i))];
  std::copy(samples.begin(), samples.end(), out.begin() + p);
  for (std::ptrdiff_t t = 0; t < p; ++t) {
    out[static_cast<std::size_t>(p + n + t)] = samples[static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, n - 2 - t))];
  }
  return out;
}

StyleTTS2MelExtractor::Result StyleTTS2MelExtractor::extract(std::span<const float> samples) const {
  // Half a transform of padding on each side centres frame j on sample j · hop.
  const std::vector<float> padded = reflectPad(samples, nFFT_ / 2);
  const auto length = static_cast<std::size_t>(nFFT_);
  // This must precede the unsigned subtraction below, which would otherwise wrap.
  if (padded.size() < length) return {};
  const auto hop = static_cast<std::size_t>(hopLength_);
  // With a transform of 8, a hop of 2 and 10 samples, the padded length is 18 and (18 - 8) / 2 + 1
  // = 6 frames. Samples left over after the last full hop get no frame.
  const std::size_t frameCount = (padded.size() - length) / hop + 1;
  Result result;
  result.frames = static_cast<int>(frameCount);
  result.mel.resize(frameCount * static_cast<std::size_t>(nMels_));

  std::vector<float> frame(length);
  std::vector<std::complex<float>> spectrum(static_cast<std::size_t>(nFreqBins_));
  std::vector<float> power(static_cast<std::size_t>(nFreqBins_), 0.0f);
  std::vector<float> bands(static_cast<std::size_t>(nMels_));
  // `fft_` is one object shared by all callers of this const method, so concurrent extractions
  // take turns for the whole loop. The buffers above are local to the call and reused from frame
  // to frame.
  std::lock_guard lock(fftMutex_);
  for (std::size_t j = 0; j < frameCount; ++j) {
    if (fft_) {
      platform::dsp::multiply(padded.data() + j * hop, window_.data(), frame.data(), length);
      fft_->forward(frame, spectrum);
      platform::dsp::squaredMagnitudes(spectrum.data(), power.data(), power.size());
    }
    for (int band = 0; band < nMels_; ++band) {
      const auto [first, last] = bandBins_[static_cast<std::size_t>(band)];
      const float* weights = melFilterbankFlat_.data() + static_cast<std::size_t>(band) * nFreqBins_;
      // The small offset goes in before the logarithm, so a band without energy gives log(logEps)
      // and not minus infinity.
      bands[static_cast<std::size_t>(band)] = logEps_ + melDot(weights, power.data(), first, last);
    }
    // One vector call for the frame's logarithms.
    platform::dsp::naturalLogs(bands.data(), bands.data(), bands.size());
    for (std::size_t band = 0; band < bands.size(); ++band) {
      // The output keeps all frames of a band together although it is filled frame by frame: with
      // 3 frames, band 2 of frame 1 lands at 1 + 3 · 2 = 7.
      result.mel[j + frameCount * band] = (bands[band] - mean_) / std_;
    }
  }
  return result;
}

}  // namespace dezerezizi
