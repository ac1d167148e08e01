// The normalised log-mel spectrogram of a StyleTTS2 reference recording:
// centred frames (reflection padding of half a transform), a periodic Hann
// window centred in the transform, the power spectrum, an HTK mel
// filterbank without area normalisation, the natural logarithm above a
// floor, then (value − mean) / std. One transform, window and filterbank
// serve every frame; `extract` may be called from any thread.
//
//   StyleTTS2MelExtractor extractor;  // the engine's parameters
//   auto [mel, frames] = extractor.extract(samples24k);
//   float band3frame7 = mel[7 + frames * 3];
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/dsp/Fft/Fft.h"

namespace dezerezizi {

class StyleTTS2MelExtractor {
 public:
  struct Result {
    // nMels rows of `frames` values: all frames of band 0, then band 1, ...
    std::vector<float> mel;
    int frames = 0;
  };

  // nFFT 2048, window 1200, hop 300, 80 bands over 0 to 8000 Hz of a
  // 16 kHz filterbank, mean -4, std 4, floor 1e-5.
  StyleTTS2MelExtractor();
  // The filterbank spans 0 to sampleRate / 2. Throws std::invalid_argument
  // unless nFFT > 0 and even, 0 <= winLength <= nFFT, hopLength > 0 and
  // nMels >= 0.
  StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int sampleRate, float mean, float std,
                        float logEps);
  StyleTTS2MelExtractor(const StyleTTS2MelExtractor&) = delete;
  StyleTTS2MelExtractor& operator=(const StyleTTS2MelExtractor&) = delete;

  // Every input, the empty one too, is padded to at least nFFT samples and
  // so gives at least one frame.
  Result extract(std::span<const float> samples) const;

  // nFFT values: zeros around the periodic Hann window of winLength values
  // starting at (nFFT − winLength) / 2. Throws std::invalid_argument unless
  // 0 <= winLength <= nFFT.
  static std::vector<float> hannWindow(int winLength, int nFFT);
  // nMels rows of nFFT / 2 + 1 triangular weights, row-major, in single
  // precision. Throws std::invalid_argument unless nFFT > 0 and nMels >= 0.
  static std::vector<float> melFilterbank(int nMels, int nFFT, int sampleRate, float fMin, float fMax);
  // `pad` mirrored samples on each side, the edge sample not repeated and
  // the index clamped where the input is shorter than the padding; 2 × pad
  // zeros for an empty input. Throws std::invalid_argument for pad < 0.
  static std::vector<float> reflectPad(std::span<const float> samples, int pad);

  int nFFT() const noexcept { return nFFT_; }
  int winLength() const noexcept { return winLength_; }
  int hopLength() const noexcept { return hopLength_; }
  int nMels() const noexcept { return nMels_; }
  float mean() const noexcept { return mean_; }
  float std() const noexcept { return std_; }
  float logEps() const noexcept { return logEps_; }
  int nFreqBins() const noexcept { return nFreqBins_; }
  unsigned log2N() const noexcept { return log2N_; }
  const std::vector<float>& window() const noexcept { return window_; }
  const std::vector<float>& melFilterbankFlat() const noexcept { return melFilterbankFlat_; }

 private:
  int nFFT_;
  int winLength_;
  int hopLength_;
  int nMels_;
  float mean_;
  float std_;
  float logEps_;
  std::vector<float> window_;
  std::vector<float> melFilterbankFlat_;
  int nFreqBins_;
  unsigned log2N_;
  // Each band's bins of non-zero weight, [first, last): the dot product
  // over the rest adds only zeros.
  std::vector<std::pair<int, int>> bandBins_;
  mutable std::mutex fftMutex_;
  // None for an odd length, which the real transform does not take: the
  // power spectrum then stays zero.
  mutable std::optional<platform::dsp::RealFft> fft_;
};

}  // namespace dezerezizi
