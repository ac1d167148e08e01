// True peak: the highest magnitude a signal reaches between its samples,
// estimated by oversampling (4× below 96 kHz with the interpolation filter
// of BS.1770 Annex 2, 2× up to 192 kHz, sample peaks above) in dBTP.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace tirlow {

struct TruePeak {
  TruePeak() = delete;

  static constexpr std::size_t kernelTaps = 12;
  static constexpr std::size_t chunkOutputs = 16384;

  using Kernel = std::vector<float>;

  // The four 12-tap phases of the BS.1770 4× interpolation filter.
  static const std::vector<Kernel>& bs1770Kernels();

  // The phase i (1 ≤ i < factor) of a Kaiser-windowed sinc interpolator
  // with the given even tap count, normalised to pass a constant.
  static Kernel windowedSincPhase(int factor, int taps, double beta, int phase);

  // Factor 2, 12 taps, β 4.5: the value half way between two samples.
  static Kernel halfSampleKernel();

  // The kernels that measure a signal at this rate (none from 192 kHz on).
  static const std::vector<Kernel>& kernelsForRate(double sampleRate);

  // The true peak over all buffers, each taken as a signal of its own;
  // −infinity when every sample and every interpolated value is 0.
  static double measure(const std::vector<std::vector<float>>& buffers, double sampleRate);

  // The largest magnitude of one signal, samples and interpolated values
  // alike (linear). scratch holds at least min(count, chunkOutputs) floats.
  static float peakMagnitude(const float* samples, std::size_t count, const std::vector<Kernel>& kernels,
                             float* scratch);
};

// Running true peak of a stream of blocks, per channel with the last 11
// samples carried so no peak across a block boundary is missed.
struct TruePeakMeter {
  static constexpr std::size_t tailLength = TruePeak::kernelTaps - 1;

  double sampleRate = 48000;
  std::vector<std::vector<float>> tails;
  double dbtp = -std::numeric_limits<double>::infinity();

  TruePeakMeter() = default;
  TruePeakMeter(std::int64_t channelCount, double sampleRate);
  TruePeakMeter(double sampleRate, std::vector<std::vector<float>> tails, double dbtp)
      : sampleRate(sampleRate), tails(std::move(tails)), dbtp(dbtp) {}

  // Measures one block; it must not have more channels than the meter
  // (precondition). Channels may differ in length.
  void add(const std::vector<std::vector<float>>& channels);

  bool operator==(const TruePeakMeter&) const = default;
};

}  // namespace tirlow
