#include "TirlowEngine/SoundChain/TruePeakLimiter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "TirlowEngine/SoundChain/Precondition.h"
#include "TirlowEngine/SoundChain/TruePeak.h"
#include "platform/dsp/Vector/VectorOps.h"

namespace tirlow {

namespace {

// A cut this small is no cut: it ends the release instead of trailing on.
constexpr float negligibleCut = 1e-9f;

}  // namespace

std::vector<TruePeakLimiter::Interpolator> TruePeakLimiter::interpolatorsForRate(double sampleRate) {
  if (sampleRate >= 192000) return {};
  if (sampleRate >= 96000) {
    return {{12, {TruePeak::halfSampleKernel()}}, {32, {TruePeak::windowedSincPhase(2, 32, 9, 1)}}};
  }
  return {{12, TruePeak::bs1770Kernels()},
          {32,
           {TruePeak::windowedSincPhase(4, 32, 9, 1), TruePeak::windowedSincPhase(4, 32, 9, 2),
            TruePeak::windowedSincPhase(4, 32, 9, 3)}}};
}

TruePeakLimiter::TruePeakLimiter(std::int64_t channelCount, double ceilingDBTP, double sampleRate)
    : latencyFrames_(0), channelCount_(channelCount), attackFrames_(0), reach_(0), historyFrames_(0),
      aim_(1), releaseDecay_(0), quietFrames_(0) {
  precondition(std::isfinite(ceilingDBTP), "TruePeakLimiter", "the ceiling must be finite");
  precondition(sampleRate >= 8000 && std::isfinite(sampleRate), "TruePeakLimiter",
               "the sample rate must be at least 8000 Hz");
  precondition(channelCount >= 1, "TruePeakLimiter", "a limiter needs at least one channel");
  attackFrames_ = std::max<std::int64_t>(1, std::llround(sampleRate * attackSeconds));
  interpolators_ = interpolatorsForRate(sampleRate);
  for (const auto& interpolator : interpolators_) reach_ = std::max(reach_, interpolator.taps / 2);
  latencyFrames_ = attackFrames_ + reach_;
  historyFrames_ = std::max(latencyFrames_, 2 * reach_);
  aim_ = float(std::pow(10.0, (marginDB - ceilingDBTP) / 20));
  releaseDecay_ = float(std::exp(-1 / (sampleRate * releaseSeconds)));

  const std::size_t n = std::size_t(attackFrames_ + 1);
  const std::size_t channels = std::size_t(channelCount);
  tail_.assign(channels, std::vector<float>(std::size_t(historyFrames_), 0.0f));
  work_.assign(channels, std::vector<float>(std::size_t(historyFrames_ + chunkFrames), 0.0f));
  level_.assign(n + chunkFrames, 0.0f);
  wanted_.assign(chunkFrames, 0.0f);
  released_.assign(n + chunkFrames, 0.0f);
  gain_.assign(chunkFrames, 1.0f);
  scratch_.assign(chunkFrames, 0.0f);
  quietFrames_ = attackFrames_ + 1;
}

void TruePeakLimiter::reset() {
  for (auto& tail : tail_) std::fill(tail.begin(), tail.end(), 0.0f);
  std::fill(level_.begin(), level_.end(), 0.0f);
  std::fill(released_.begin(), released_.end(), 0.0f);
  lastCut_ = 0;
  windowSum_ = 0;
  quietFrames_ = attackFrames_ + 1;
}

void TruePeakLimiter::process(std::vector<std::vector<float>>& channels) {
  precondition(std::int64_t(channels.size()) == channelCount_, "TruePeakLimiter.process",
               "the block must have the limiter's channel count");
  const std::size_t frames = channels.front().size();
  for (const auto& channel : channels) {
    precondition(channel.size() == frames, "TruePeakLimiter.process", "all channels must have the same length");
  }
  for (std::size_t offset = 0; offset < frames;) {
    const std::size_t chunk = std::min<std::size_t>(chunkFrames, frames - offset);
    processChunk(channels, offset, chunk);
    offset += chunk;
  }
}

void TruePeakLimiter::processChunk(std::vector<std::vector<float>>& channels, std::size_t offset,
                                   std::size_t a) {
  const std::size_t H = std::size_t(historyFrames_);
  const std::size_t R = std::size_t(reach_);
  const std::size_t L = std::size_t(latencyFrames_);
  const std::size_t n = std::size_t(attackFrames_ + 1);

  // 1. History followed by the chunk.
  for (std::size_t c = 0; c < channels.size(); ++c) {
    float* work = work_[c].data();
    std::memcpy(work, tail_[c].data(), H * sizeof(float));
    std::memcpy(work + H, channels[c].data() + offset, a * sizeof(float));
  }

  // 2. Per frame, the largest sample or interpolated magnitude of any
  // channel around work position H − R + k.
  float* level = level_.data();
  std::fill(level + n, level + n + a, 0.0f);
  for (std::size_t c = 0; c < channels.size(); ++c) {
    const float* work = work_[c].data();
    platform::dsp::maxMagnitudeInto(work + H - R, level + n, a);
    for (const auto& interpolator : interpolators_) {
      const std::size_t taps = std::size_t(interpolator.taps);
      const std::size_t g = taps / 2 - 1;
      for (const auto& phase : interpolator.phases) {
        platform::dsp::correlate(work + H - R - g, a, phase.data(), taps, scratch_.data());
        platform::dsp::maxMagnitudeInto(scratch_.data(), level + n, a);
      }
    }
  }

  // 3. Gains: the peak anywhere in the next A + 2 estimates decides the
  // reduction; the release holds it back; an average over A + 1 cuts
  // ramps it in.
  platform::dsp::slidingMaximum(level, a, n + 1, wanted_.data());
  std::memmove(level, level + a, n * sizeof(float));
  float* released = released_.data();
  for (std::size_t k = 0; k < a; ++k) {
    const float required = 1 - 1 / std::max(wanted_[k] * aim_, 1.0f);
    float cut = std::max(required, releaseDecay_ * lastCut_);
    if (cut < negligibleCut) cut = 0;
    lastCut_ = cut;
    released[n + k] = cut;
    windowSum_ += double(cut) - double(released[k]);
    if (cut != 0) {
      quietFrames_ = 0;
    } else {
      quietFrames_ += 1;
      if (quietFrames_ >= std::int64_t(n)) windowSum_ = 0;
    }
    gain_[k] = float(1 - windowSum_ / double(n));
  }
  std::memmove(released, released + a, n * sizeof(float));

  // 4. The delayed input times the gain; keep the history.
  for (std::size_t c = 0; c < channels.size(); ++c) {
    float* work = work_[c].data();
    platform::dsp::multiply(work + H - L, gain_.data(), channels[c].data() + offset, a);
    std::memcpy(tail_[c].data(), work + a, H * sizeof(float));
  }
}

std::vector<std::vector<float>> TruePeakLimiter::flush() {
  std::vector<std::vector<float>> end(std::size_t(channelCount_), std::vector<float>(std::size_t(latencyFrames_), 0.0f));
  process(end);
  reset();
  return end;
}

}  // namespace tirlow
