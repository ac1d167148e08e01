// Integrated loudness of a stream in LUFS, measured the BS.1770 way:
// K-weighting, mean squares per 100 ms step, 400 ms blocks every 100 ms,
// an absolute gate at −70 LUFS and a relative gate 10 LU below the mean.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/dsp/Filter/Biquad.h"

namespace tirlow {

class LoudnessMeter {
 public:
  static constexpr std::int64_t chunkFrames = 32768;
  static constexpr std::int64_t blockSteps = 4;
  // −70 LUFS as an energy: 10^((−70 + 0.691) / 10).
  static constexpr double absoluteGate = 1.1724653045822981e-07;
  static constexpr double relativeGateFactor = 0.1;
  static constexpr double loudnessOffset = -0.691;

  // Sample rate at least 8000 Hz and at least one channel (precondition).
  LoudnessMeter(std::int64_t channelCount, double sampleRate);

  // Adds one block: exactly channelCount channels of one length
  // (precondition). An empty block changes nothing. Allocates nothing.
  void add(const std::vector<std::vector<float>>& channels);

  // Gated loudness of everything added so far; −infinity when nothing is
  // measurable (under 400 ms, silence, everything below the gates).
  double integratedLoudness() const;

  // b0, b1, b2, a1, a2 of the pre-filter, then of the high-pass filter.
  static std::array<double, 10> kWeighting(double sampleRate);
  // The same as a two-section cascade.
  static platform::dsp::BiquadCascade kWeightingFilter(double sampleRate);

  std::int64_t channelCount() const noexcept { return channelCount_; }
  std::int64_t stepFrames() const noexcept { return stepFrames_; }
  const std::vector<double>& stepEnergies() const noexcept { return stepEnergies_; }

 private:
  std::int64_t channelCount_;
  std::int64_t stepFrames_;
  std::vector<platform::dsp::BiquadCascade> filters_;
  std::vector<double> stepEnergies_;
  double partialSum_ = 0;
  std::int64_t partialFrames_ = 0;
  std::vector<double> input_;
  std::vector<std::vector<double>> filtered_;
};

}  // namespace tirlow
