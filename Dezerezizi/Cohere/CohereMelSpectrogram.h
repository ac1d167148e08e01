// The Cohere encoder's log-mel front end: pre-emphasis, centre zero padding,
// a symmetric Hann window centred in a power-of-two FFT frame, |X|^power,
// a Slaney mel filterbank, ln(guard + energy), per-bin mean and variance
// normalisation over the frames that hold audio, and zeroed padding frames.
// It keeps no state after construction but one FFT with its scratch, so one
// caller computes at a time.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "platform/dsp/Fft/RealFftDouble.h"

namespace dezerezizi {

// The front end's settings; the defaults are the package's own choice.
struct CohereMelConfig {
  int sampleRate = 16000;
  int winLength = 400;
  int hopLength = 160;
  int nMels = 128;
  float fMin = 0.0f;
  float fMax = 8000.0f;
  float preemph = 0.97f;
  float magPower = 2.0f;
  float logZeroGuard = 0x1p-24f;
  float cmvnEpsilon = 1e-5f;
};

class CohereMelSpectrogram {
 public:
  using Config = CohereMelConfig;

  struct Output {
    std::vector<std::vector<float>> mel;  // nMels rows, one column per frame
    int validFrames = 0;
  };

  // Throws CohereAsrError invalidInput for a hop below 1, fewer than one mel
  // bin, or an FFT that cannot be set up ("FFT setup failed for n=512").
  explicit CohereMelSpectrogram(Config config = {});
  ~CohereMelSpectrogram();

  const Config& config() const noexcept { return config_; }
  int nFFT() const noexcept { return nFFT_; }
  const std::vector<float>& paddedWindow() const noexcept { return paddedWindow_; }
  const std::vector<std::vector<float>>& melFilter() const noexcept { return melFilter_; }

  // Never throws for any sample count: too few samples give 0 valid frames.
  Output compute(std::span<const float> samples) const;
  int validFrameCount(long long sampleCount) const noexcept;

  // Every row made `to` columns long (cut or zero-padded, by the first
  // row's length); the valid count becomes min(to, validFrames).
  static Output fitFrames(Output features, int to);

  static std::vector<std::vector<float>> melFilterbank(int sampleRate, int nFFT, int nMels, float fMin, float fMax);

 private:
  Config config_;
  int nFFT_ = 1;
  std::vector<float> paddedWindow_;
  std::vector<std::vector<float>> melFilter_;
  // The non-zero span of each filter row, [first, last).
  std::vector<std::pair<int, int>> filterSpans_;
  std::unique_ptr<platform::dsp::RealFftDouble> fft_;
};

}  // namespace dezerezizi
