#include "TirlowEngine/SoundChain/LoudnessMeter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "TirlowEngine/SoundChain/Precondition.h"
#include "platform/dsp/Vector/VectorOps.h"

namespace tirlow {

std::array<double, 10> LoudnessMeter::kWeighting(double sampleRate) {
  const double fs = sampleRate;
  std::array<double, 10> c{};
  {
    // High shelf of about +4 dB above 1.68 kHz (the head's effect).
    const double K = std::tan(5284.078578647628 / fs);
    const double Vh = 1.5848647011308556;
    const double Vb = 1.2587209302325617;
    const double Q = 0.7071752369554196;
    const double a0 = 1 + K / Q + K * K;
    c[0] = (Vh + Vb * K / Q + K * K) / a0;
    c[1] = 2 * (K * K - Vh) / a0;
    c[2] = (Vh - Vb * K / Q + K * K) / a0;
    c[3] = 2 * (K * K - 1) / a0;
    c[4] = (1 - K / Q + K * K) / a0;
  }
  {
    // High-pass at 38 Hz (the revised low-frequency B curve).
    const double K = std::tan(119.8061151453059 / fs);
    const double Q = 0.5003270373238773;
    const double a0 = 1 + K / Q + K * K;
    c[5] = 1;
    c[6] = -2;
    c[7] = 1;
    c[8] = 2 * (K * K - 1) / a0;
    c[9] = (1 - K / Q + K * K) / a0;
  }
  return c;
}

platform::dsp::BiquadCascade LoudnessMeter::kWeightingFilter(double sampleRate) {
  const auto c = kWeighting(sampleRate);
  return platform::dsp::BiquadCascade({{c[0], c[1], c[2], c[3], c[4]}, {c[5], c[6], c[7], c[8], c[9]}});
}

LoudnessMeter::LoudnessMeter(std::int64_t channelCount, double sampleRate)
    : channelCount_(channelCount), stepFrames_(0) {
  precondition(sampleRate >= 8000 && std::isfinite(sampleRate), "LoudnessMeter",
               "the sample rate must be at least 8000 Hz");
  precondition(channelCount >= 1, "LoudnessMeter", "a meter needs at least one channel");
  stepFrames_ = std::llround(sampleRate / 10);
  const auto filter = kWeightingFilter(sampleRate);
  filters_.assign(std::size_t(channelCount), filter);
  input_.assign(chunkFrames, 0.0);
  filtered_.assign(std::size_t(channelCount), std::vector<double>(chunkFrames, 0.0));
}

void LoudnessMeter::add(const std::vector<std::vector<float>>& channels) {
  precondition(std::int64_t(channels.size()) == channelCount_, "LoudnessMeter.add",
               "the block must have the meter's channel count");
  const std::size_t frames = channels.front().size();
  for (const auto& channel : channels) {
    precondition(channel.size() == frames, "LoudnessMeter.add", "all channels must have the same length");
  }
  for (std::size_t offset = 0; offset < frames;) {
    const std::size_t chunk = std::min<std::size_t>(chunkFrames, frames - offset);
    for (std::size_t c = 0; c < channels.size(); ++c) {
      platform::dsp::convert(channels[c].data() + offset, input_.data(), chunk);
      filters_[c].process(input_.data(), filtered_[c].data(), chunk);
    }
    // Pieces that end where the current step ends.
    for (std::size_t at = 0; at < chunk;) {
      const std::size_t piece = std::min<std::size_t>(chunk - at, std::size_t(stepFrames_ - partialFrames_));
      for (const auto& filtered : filtered_) partialSum_ += platform::dsp::sumOfSquares(filtered.data() + at, piece);
      partialFrames_ += std::int64_t(piece);
      at += piece;
      if (partialFrames_ == stepFrames_) {
        stepEnergies_.push_back(partialSum_ / double(stepFrames_));
        partialSum_ = 0;
        partialFrames_ = 0;
      }
    }
    offset += chunk;
  }
}

double LoudnessMeter::integratedLoudness() const {
  constexpr double none = -std::numeric_limits<double>::infinity();
  const std::size_t n = stepEnergies_.size();
  if (n < std::size_t(blockSteps)) return none;
  const std::size_t blocks = n - 3;
  const auto blockEnergy = [&](std::size_t k) {
    const double* s = stepEnergies_.data() + k;
    return (s[0] + s[1] + s[2] + s[3]) * 0.25;
  };
  const auto gatedMean = [&](double gate, std::size_t& count) {
    double sum = 0;
    count = 0;
    for (std::size_t k = 0; k < blocks; ++k) {
      const double z = blockEnergy(k);
      if (z > gate) {
        sum += z;
        ++count;
      }
    }
    return count == 0 ? 0.0 : sum / double(count);
  };
  std::size_t count = 0;
  const double ungated = gatedMean(absoluteGate, count);
  if (count == 0) return none;
  const double gate = std::max(absoluteGate, relativeGateFactor * ungated);
  const double mean = gatedMean(gate, count);
  if (count == 0) return none;
  return 10 * std::log10(mean) + loudnessOffset;
}

}  // namespace tirlow
