#include "Dezerezizi/Foundation/AudioPCMBuffer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace dezerezizi {

std::optional<AudioFormat> AudioFormat::make(AudioCommonFormat commonFormat, double sampleRate, int channelCount,
                                             bool interleaved) {
  if (!(sampleRate > 0) || !std::isfinite(sampleRate) || channelCount < 1) return std::nullopt;
  return AudioFormat{commonFormat, sampleRate, channelCount, interleaved && channelCount > 1};
}

std::optional<AudioFormat> AudioFormat::standard(double sampleRate, int channelCount) {
  return make(AudioCommonFormat::float32, sampleRate, channelCount, false);
}

AudioPCMBuffer::AudioPCMBuffer(AudioFormat format, std::int64_t frameCapacity)
    : format_(format), frameCapacity_(std::max<std::int64_t>(frameCapacity, 0)) {
  if (format_.channelCount < 1) throw std::invalid_argument("an audio buffer needs at least one channel");
  const auto count = static_cast<std::size_t>(frameCapacity_) * static_cast<std::size_t>(format_.channelCount);
  switch (format_.commonFormat) {
    case AudioCommonFormat::float32: storage_ = std::vector<float>(count); break;
    case AudioCommonFormat::float64: storage_ = std::vector<double>(count); break;
    case AudioCommonFormat::int16: storage_ = std::vector<std::int16_t>(count); break;
    case AudioCommonFormat::int32: storage_ = std::vector<std::int32_t>(count); break;
  }
}

AudioPCMBuffer AudioPCMBuffer::fromChannels(double sampleRate, const std::vector<std::vector<float>>& channels) {
  const auto format = AudioFormat::standard(sampleRate, static_cast<int>(channels.size()));
  if (!format) throw std::invalid_argument("not an audio format");
  const auto frames = static_cast<std::int64_t>(channels.front().size());
  AudioPCMBuffer buffer(*format, frames);
  for (std::size_t c = 0; c < channels.size(); ++c) {
    if (static_cast<std::int64_t>(channels[c].size()) != frames) throw std::invalid_argument("channels differ in length");
    std::copy(channels[c].begin(), channels[c].end(), buffer.floatChannel(static_cast<int>(c)).begin());
  }
  buffer.setFrameLength(frames);
  return buffer;
}

AudioPCMBuffer AudioPCMBuffer::fromInterleavedInt16(double sampleRate, int channelCount,
                                                    std::span<const std::int16_t> samples) {
  const auto format = AudioFormat::make(AudioCommonFormat::int16, sampleRate, channelCount, true);
  if (!format) throw std::invalid_argument("not an audio format");
  const auto frames = static_cast<std::int64_t>(samples.size()) / channelCount;
  AudioPCMBuffer buffer(*format, frames);
  auto& values = std::get<std::vector<std::int16_t>>(buffer.storage_);
  std::copy_n(samples.begin(), frames * channelCount, values.begin());
  buffer.setFrameLength(frames);
  return buffer;
}

void AudioPCMBuffer::setFrameLength(std::int64_t frames) noexcept { frameLength_ = std::clamp<std::int64_t>(frames, 0, frameCapacity_); }

std::span<float> AudioPCMBuffer::floatChannel(int channel) {
  auto* values = std::get_if<std::vector<float>>(&storage_);
  if (!values || channel < 0 || channel >= format_.channelCount) return {};
  if (format_.interleaved) return channel == 0 ? std::span<float>(*values) : std::span<float>();
  return std::span<float>(*values).subspan(static_cast<std::size_t>(channel * frameCapacity_),
                                            static_cast<std::size_t>(frameCapacity_));
}

std::span<const float> AudioPCMBuffer::floatChannel(int channel) const {
  return const_cast<AudioPCMBuffer*>(this)->floatChannel(channel);
}

std::span<std::byte> AudioPCMBuffer::bytes() noexcept {
  return std::visit([](auto& values) { return std::as_writable_bytes(std::span(values)); }, storage_);
}

std::size_t AudioPCMBuffer::bytesPerSample() const noexcept {
  return std::visit([](const auto& values) { return sizeof(values[0]); }, storage_);
}

std::vector<float> AudioPCMBuffer::channelAsFloat(int channel) const {
  std::vector<float> out;
  if (channel < 0 || channel >= format_.channelCount) return out;
  out.resize(static_cast<std::size_t>(frameLength_));
  const std::size_t channels = static_cast<std::size_t>(format_.channelCount);
  const auto at = [&](std::size_t frame) {
    return format_.interleaved ? frame * channels + static_cast<std::size_t>(channel)
                               : static_cast<std::size_t>(channel) * static_cast<std::size_t>(frameCapacity_) + frame;
  };
  std::visit(
      [&](const auto& values) {
        using T = std::decay_t<decltype(values[0])>;
        for (std::size_t f = 0; f < out.size(); ++f) {
          const T v = values[at(f)];
          if constexpr (std::is_same_v<T, float>) {
            out[f] = v;
          } else if constexpr (std::is_same_v<T, double>) {
            out[f] = static_cast<float>(v);
          } else if constexpr (std::is_same_v<T, std::int16_t>) {
            out[f] = static_cast<float>(v) * (1.0f / 32768.0f);
          } else {
            out[f] = static_cast<float>(static_cast<double>(v) * (1.0 / 2147483648.0));
          }
        }
      },
      storage_);
  return out;
}

}  // namespace dezerezizi
