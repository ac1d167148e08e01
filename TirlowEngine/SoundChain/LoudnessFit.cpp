#include "TirlowEngine/SoundChain/LoudnessFit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/dsp/Vector/VectorOps.h"

namespace tirlow {

std::optional<double> GainSearch::nextGain() const {
  if (!measurable) return std::nullopt;
  if (points.empty()) return plain;
  const Point last = points.back();
  const double d = target - last.loudness;
  if (std::fabs(d) <= aim) return std::nullopt;
  if (std::int64_t(points.size()) >= maximumPasses) return std::nullopt;
  const double top = largestGain();
  if (last.gain >= top && d > 0) return std::nullopt;  // too quiet at the largest gain
  double slope = 1;
  if (points.size() >= 2) {
    const Point before = points[points.size() - 2];
    const double gainStep = last.gain - before.gain;
    const double loudnessStep = last.loudness - before.loudness;
    if (gainStep != 0 && std::isfinite(loudnessStep)) {
      slope = loudnessStep / gainStep;
      // NaN fails the comparison and becomes the lowest slope too.
      if (!(slope >= lowestSlope)) slope = lowestSlope;
      slope = std::min(slope, highestSlope);
    }
  }
  const double next = std::min(std::max(last.gain + d / slope, plain), top);
  if (next == last.gain) return std::nullopt;
  return next;
}

LoudnessFit GainSearch::fit() const {
  if (!measurable || points.empty()) {
    return {LoudnessFit::Outcome::noLoudness, 0, -std::numeric_limits<double>::infinity(), 0, 0};
  }
  // The point closest to the target; the later one of two equally close.
  const auto distance = [&](const Point& p) {
    const double d = std::fabs(p.loudness - target);
    return std::isnan(d) ? std::numeric_limits<double>::infinity() : d;
  };
  std::size_t best = 0;
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (distance(points[i]) <= distance(points[best])) best = i;
  }
  const Point chosen = points[best];
  LoudnessFit::Outcome outcome = LoudnessFit::Outcome::missed;
  if (std::fabs(chosen.loudness - target) <= LoudnessFit::reachedTolerance) {
    outcome = LoudnessFit::Outcome::reached;
  } else if (target > chosen.loudness && chosen.gain >= largestGain()) {
    outcome = LoudnessFit::Outcome::needsTooMuchLimiting;
  }
  return {outcome, chosen.gain, chosen.loudness, chosen.gain - plain, std::int64_t(points.size())};
}

LimitedLoudnessMeter::LimitedLoudnessMeter(double gainDB, std::int64_t channelCount, double ceilingDBTP,
                                           double sampleRate)
    : gain_(float(std::pow(10.0, gainDB / 20))),
      limiter_(channelCount, ceilingDBTP, sampleRate),
      delayLeft_(limiter_.latencyFrames()),
      meter_(channelCount, sampleRate),
      scaled_(std::size_t(channelCount)) {}

void LimitedLoudnessMeter::add(const std::vector<std::vector<float>>& channels) {
  scaled_.resize(channels.size());
  for (std::size_t c = 0; c < channels.size(); ++c) {
    scaled_[c].resize(channels[c].size());
    platform::dsp::multiply(channels[c].data(), gain_, scaled_[c].data(), channels[c].size());
  }
  limiter_.process(scaled_);
  measureLimited();
}

void LimitedLoudnessMeter::measureLimited() {
  const std::size_t frames = scaled_.empty() ? 0 : scaled_.front().size();
  const std::size_t drop = std::size_t(std::min<std::int64_t>(delayLeft_, std::int64_t(frames)));
  delayLeft_ -= std::int64_t(drop);
  if (drop == frames) return;
  if (drop > 0) {
    for (auto& channel : scaled_) channel.erase(channel.begin(), channel.begin() + long(drop));
  }
  meter_.add(scaled_);
}

double LimitedLoudnessMeter::finish() {
  scaled_ = limiter_.flush();
  measureLimited();
  return meter_.integratedLoudness();
}

}  // namespace tirlow
