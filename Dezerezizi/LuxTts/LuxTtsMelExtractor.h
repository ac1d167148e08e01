// The log-mel frames of 24 kHz prompt audio that condition the LuxTts
// decoder: centred 1024-sample frames every 256 samples (reflection padding
// of 512), a periodic Hann window, the magnitudes of the unscaled spectrum,
// 100 HTK mel bands over 0 to 12 kHz without area normalisation, a floor of
// 1e-7 and the natural logarithm. The window and filterbank are made once
// per process; an extractor owns its transform and work buffers, so one
// pass at a time uses it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "platform/dsp/Fft/Fft.h"

namespace dezerezizi {

class LuxTtsMelExtractor {
 public:
  static constexpr int nFFT = 1024;
  static constexpr int hop = 256;
  static constexpr int nMels = 100;
  static constexpr int sampleRate = 24000;
  static constexpr int binCount = nFFT / 2 + 1;

  // Without a transform (its setup failed) every input gives no frames.
  LuxTtsMelExtractor();
  LuxTtsMelExtractor(const LuxTtsMelExtractor&) = delete;
  LuxTtsMelExtractor& operator=(const LuxTtsMelExtractor&) = delete;

  // (n + 128) / 256.
  static std::size_t frameCount(std::size_t sampleCount) noexcept;
  // frameCount frames of 100 values; none below 128 samples.
  std::vector<std::vector<float>> extract(std::span<const float> samples);

  // w[i] = 0.5 (1 − cos(6.283185 i / 1024)), single precision.
  static const std::vector<float>& hannWindow();
  // 100 rows of 513 weights, row-major by band, computed in double
  // precision.
  static const std::vector<float>& melFilterbankFlat();

  bool hasTransform() const noexcept { return fft_.has_value(); }

 private:
  std::optional<platform::dsp::RealFft> fft_;
};

}  // namespace dezerezizi
