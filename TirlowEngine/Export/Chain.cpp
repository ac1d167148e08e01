#include "TirlowEngine/Export/Chain.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/dsp/Vector/VectorOps.h"

namespace tirlow {

namespace {

void scale(std::vector<std::vector<float>>& channels, float factor) {
  for (auto& channel : channels) platform::dsp::multiply(channel.data(), factor, channel.data(), channel.size());
}

std::int64_t framesOf(const std::vector<std::vector<float>>& channels) {
  return channels.empty() ? 0 : std::int64_t(channels.front().size());
}

}  // namespace

std::vector<std::vector<float>> foldChannels(const std::vector<std::vector<float>>& channels, std::int64_t count) {
  const std::int64_t c = std::int64_t(channels.size());
  if (count >= c) return channels;
  if (count <= 0) return {};
  const std::size_t frames = channels.front().size();
  std::vector<std::vector<float>> folded{std::size_t(count)};
  for (std::int64_t k = 0; k < count; ++k) {
    auto& out = folded[std::size_t(k)];
    out = channels[std::size_t(k)];
    std::int64_t summed = 1;
    for (std::int64_t from = k + count; from < c; from += count, ++summed) {
      const auto& in = channels[std::size_t(from)];
      for (std::size_t i = 0; i < frames; ++i) out[i] += in[i];
    }
    if (summed > 1) platform::dsp::multiply(out.data(), float(1.0 / double(summed)), out.data(), frames);
  }
  return folded;
}

Chain::Chain(double gainDB, double trimDB, std::int64_t channels, double ceilingDBTP, double sampleRate,
             std::shared_ptr<AudioEncoder> encoder)
    : gain(float(std::pow(10.0, gainDB / 20))),
      trim(float(std::pow(10.0, trimDB / 20))),
      limiter(channels, ceilingDBTP, sampleRate),
      delayLeft(limiter.latencyFrames()),
      fade(fadeFrames, std::size_t(channels)),
      meter(channels, sampleRate),
      peak(sampleRate, std::vector<std::vector<float>>(std::size_t(channels)),
           -std::numeric_limits<double>::infinity()),
      encoder(std::move(encoder)) {}

void Chain::process(std::vector<std::vector<float>> channels) {
  if (framesOf(channels) == 0) return;
  if (gain != 1.0f) scale(channels, gain);
  limiter.process(channels);
  dropDelayAndFade(channels);
}

void Chain::dropDelayAndFade(std::vector<std::vector<float>>& channels) {
  const std::int64_t drop = std::min(delayLeft, framesOf(channels));
  if (drop > 0) {
    for (auto& channel : channels) channel.erase(channel.begin(), channel.begin() + long(drop));
    delayLeft -= drop;
  }
  auto released = fade.process(channels);
  write(released);
}

void Chain::write(std::vector<std::vector<float>>& channels) {
  if (channels.empty() || framesOf(channels) == 0) return;
  if (trim != 1.0f) scale(channels, trim);
  meter.add(channels);
  peak.add(channels);
  encoder->write(channels);
}

double Chain::finish() {
  std::vector<std::vector<float>> tail(std::size_t(limiter.channelCount()),
                                       std::vector<float>(std::size_t(limiter.latencyFrames()), 0.0f));
  limiter.process(tail);
  limiter.reset();
  dropDelayAndFade(tail);
  auto rest = fade.finish();
  write(rest);
  encoder->finish();
  return meter.integratedLoudness();
}

}  // namespace tirlow
