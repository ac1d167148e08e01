// The package's configurable log-mel front end: optional pre-emphasis and
// centre padding, a Hann-windowed DFT per frame, the power spectrum, a
// triangular Slaney-scale filterbank and a natural logarithm with a floor.
// The DFT plan, window, filterbank and per-frame scratch are made once; one
// owner uses an instance at a time.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dsp/Fft/Fft.h"
#include "platform/dsp/Vector/BandedMatrix.h"

namespace dezerezizi {

class MelSpectrogramError : public std::invalid_argument {
 public:
  enum class Case {
    invalidSampleRate,
    invalidFftLength,
    invalidWindowLength,
    invalidHopLength,
    invalidBandCount,
    windowSizeMismatch,
    filterbankSizeMismatch,
  };
  explicit MelSpectrogramError(Case which);
  Case which() const noexcept { return case_; }

 private:
  Case case_;
};

class AudioMelSpectrogram {
 public:
  // center: nFFT/2 zeros are added on each side; prePadded: the caller has
  // padded already.
  enum class PaddingMode { center, prePadded };
  // additive: ln(x + floor); clamped: ln(max(x, floor)).
  enum class LogFloorMode { additive, clamped };

  static constexpr float defaultPreemphasis = 0.97f;

  struct Configuration {
    std::int64_t sampleRate = 16000;
    std::int64_t nMels = 128;
    std::int64_t nFFT = 512;
    std::int64_t hopLength = 160;
    std::int64_t winLength = 400;
    std::int64_t padTo = 1;
    LogFloorMode logFloorMode = LogFloorMode::additive;
    bool windowPeriodic = false;
    float preemph = defaultPreemphasis;
    float logFloor = 5.9604645e-8f;  // 2^-24
    // A ready window (winLength values) and flat row-major filterbank
    // (nMels x (nFFT/2 + 1) values) in place of the computed ones.
    std::optional<std::vector<float>> window;
    std::optional<std::vector<float>> filterbank;
  };

  // Features with frameCount computed frames; the array holds
  // paddedFrameCount frames, the padding frames zero.
  struct FlatFeatures {
    std::vector<float> features;
    std::int64_t frameCount = 0;
    std::int64_t paddedFrameCount = 0;
  };
  struct Features {
    std::vector<std::vector<std::vector<float>>> features;  // [1][nMels][frames]
    std::int64_t frameCount = 0;
  };

  // Throws MelSpectrogramError for a window longer than the DFT, a hop
  // below 1, sizes below 1 or ready tables of the wrong size.
  explicit AudioMelSpectrogram(Configuration configuration);
  ~AudioMelSpectrogram();
  AudioMelSpectrogram(const AudioMelSpectrogram&) = delete;
  AudioMelSpectrogram& operator=(const AudioMelSpectrogram&) = delete;

  // Frame-major: value (frame f, band m) at f * nMels + m. lastAudioSample
  // is the sample before `audio` in the stream, for pre-emphasis.
  FlatFeatures computeFlat(std::span<const float> audio, PaddingMode paddingMode = PaddingMode::center,
                           std::optional<std::int64_t> expectedFrameCount = std::nullopt, float lastAudioSample = 0);
  // Band-major with centre padding: value (f, m) at m * paddedFrameCount + f.
  FlatFeatures computeFlatTransposed(std::span<const float> audio, float lastAudioSample = 0);
  // No pre-emphasis and no padding; the window starts each DFT frame.
  Features compute(std::span<const float> audio);

  // w[n] = (1 - cos(n * 6.283185 / D)) * 0.5 with D = length (periodic) or
  // length - 1 (symmetric), in single precision.
  static std::vector<float> hannWindow(std::int64_t length, bool periodic);
  // nMels rows of nFFT/2 + 1 weights, Slaney scale and area normalisation.
  static std::vector<std::vector<float>> melFilterbank(std::int64_t nFFT, std::int64_t nMels, std::int64_t sampleRate,
                                                       float fMin, float fMax);

  std::int64_t sampleRate() const noexcept { return sampleRate_; }
  std::int64_t nFFT() const noexcept { return nFFT_; }
  std::int64_t hopLength() const noexcept { return hopLength_; }
  std::int64_t winLength() const noexcept { return winLength_; }
  float fMin() const noexcept { return fMin_; }
  float fMax() const noexcept { return fMax_; }
  float preemph() const noexcept { return preemph_; }
  float logFloor() const noexcept { return logFloor_; }
  LogFloorMode logFloorMode() const noexcept { return logFloorMode_; }
  float padValue() const noexcept { return padValue_; }
  std::int64_t nMels() const noexcept { return nMels_; }
  std::int64_t padTo() const noexcept { return padTo_; }
  bool windowPeriodic() const noexcept { return windowPeriodic_; }
  const std::vector<float>& window() const noexcept { return hannWindow_; }
  const std::vector<std::vector<float>>& filterbank() const noexcept { return melFilterbank_; }
  std::span<const float> filterbankFlat() const noexcept { return melFilterbankFlat_.values(); }
  bool hasFftSetup() const noexcept { return realFft_ || complexFft_; }

 private:
  std::int64_t binCount() const noexcept { return nFFT_ / 2 + 1; }
  // Samples [from, to) of the audio padded by `pad` zeros each side and
  // pre-emphasised, into `out`.
  void prepareSignal(std::span<const float> audio, std::int64_t pad, float lastAudioSample, std::int64_t from,
                     std::int64_t to, float* out) const;
  // `frames` frames of the padded, pre-emphasised audio; frame f's log
  // energies go to out + f * frameStep, band m at m * bandStride.
  void analysePadded(std::span<const float> audio, std::int64_t pad, float lastAudioSample, std::int64_t frames,
                     float* out, std::int64_t frameStep, std::int64_t bandStride);
  FlatFeatures emptyFeatures() const;
  // Fills `frame_` from `frameStart` (window at `offset`) of a signal of
  // `length` samples whose samples from `blockStart` on are at `block`, and
  // writes the nMels log energies to out[m * stride].
  void analyse(const float* block, std::int64_t blockStart, std::int64_t length, std::int64_t frameStart,
               std::int64_t offset, float* out, std::int64_t stride);
  void powerSpectrum();
  // ln of the floored band energies in `bands_`, to out[m * stride].
  void logBands(float* out, std::int64_t stride);

  std::int64_t sampleRate_;
  std::int64_t nFFT_;
  std::int64_t hopLength_;
  std::int64_t winLength_;
  float fMin_;
  float fMax_;
  float preemph_;
  float logFloor_;
  LogFloorMode logFloorMode_;
  float padValue_ = 0;
  std::int64_t nMels_;
  std::int64_t padTo_;
  bool windowPeriodic_;
  std::vector<float> hannWindow_;
  std::vector<std::vector<float>> melFilterbank_;
  platform::dsp::BandedMatrix melFilterbankFlat_;
  // The DFT: real for even lengths, complex otherwise; absent when the
  // length cannot be planned (spectra then stay zero).
  std::unique_ptr<platform::dsp::RealFft> realFft_;
  std::unique_ptr<platform::dsp::ComplexFft> complexFft_;
  std::vector<float> frame_;
  std::vector<std::complex<float>> complexIn_;
  std::vector<std::complex<float>> spectrum_;
  std::vector<float> powerSpec_;
  std::vector<float> bands_;
};

}  // namespace dezerezizi
