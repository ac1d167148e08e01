// Look-ahead limiter that keeps the true peak of a multichannel stream
// under a ceiling: it estimates each frame's true peak with oversampling
// interpolators, ramps the needed reduction in over a 5 ms attack before
// the peak, lets it go with a 50 ms release, and applies one gain to all
// channels. Output lags input by latencyFrames.
#pragma once

#include <cstdint>
#include <vector>

namespace tirlow {

class TruePeakLimiter {
 public:
  struct Interpolator {
    std::int64_t taps = 0;
    std::vector<std::vector<float>> phases;

    bool operator==(const Interpolator&) const = default;
  };

  static constexpr std::int64_t chunkFrames = 32768;
  static constexpr double attackSeconds = 0.005;
  static constexpr double releaseSeconds = 0.05;
  // The level aimed at stays this far under the ceiling.
  static constexpr double marginDB = 0.1;

  // A finite ceiling, a rate of at least 8000 Hz and at least one channel
  // (preconditions).
  TruePeakLimiter(std::int64_t channelCount, double ceilingDBTP, double sampleRate);

  // Limits a block in place: channelCount channels of one length
  // (precondition). Allocates nothing.
  void process(std::vector<std::vector<float>>& channels);

  // Back to the state after creation, ready for a new stream.
  void reset();

  // Pushes latencyFrames zero frames through, resets, and returns them:
  // the delayed end of the stream.
  std::vector<std::vector<float>> flush();

  std::int64_t latencyFrames() const noexcept { return latencyFrames_; }
  std::int64_t channelCount() const noexcept { return channelCount_; }
  std::int64_t attackFrames() const noexcept { return attackFrames_; }
  std::int64_t reach() const noexcept { return reach_; }
  std::int64_t historyFrames() const noexcept { return historyFrames_; }
  const std::vector<Interpolator>& interpolators() const noexcept { return interpolators_; }
  float aim() const noexcept { return aim_; }
  float releaseDecay() const noexcept { return releaseDecay_; }

  static std::vector<Interpolator> interpolatorsForRate(double sampleRate);

 private:
  void processChunk(std::vector<std::vector<float>>& channels, std::size_t offset, std::size_t frames);

  std::int64_t latencyFrames_;
  std::int64_t channelCount_;
  std::int64_t attackFrames_;
  std::int64_t reach_;
  std::vector<Interpolator> interpolators_;
  std::int64_t historyFrames_;
  float aim_;
  float releaseDecay_;
  std::vector<std::vector<float>> tail_;
  std::vector<std::vector<float>> work_;
  std::vector<float> level_;
  std::vector<float> wanted_;
  std::vector<float> released_;
  std::vector<float> gain_;
  std::vector<float> scratch_;
  float lastCut_ = 0;
  double windowSum_ = 0;
  std::int64_t quietFrames_;
};

}  // namespace tirlow
