#include "Dezerezizi/Foundation/AudioSampleBuffer.h"

#include <cstring>

namespace dezerezizi {

std::optional<AudioFormat> AudioSampleBuffer::formatOf(const AudioStreamDescription& d) {
  std::optional<AudioCommonFormat> common;
  if (d.isFloat && d.bitsPerChannel == 32) common = AudioCommonFormat::float32;
  if (d.isFloat && d.bitsPerChannel == 64) common = AudioCommonFormat::float64;
  if (!d.isFloat && d.bitsPerChannel == 16) common = AudioCommonFormat::int16;
  if (!d.isFloat && d.bitsPerChannel == 32) common = AudioCommonFormat::int32;
  if (!common || d.channelsPerFrame > 1024) return std::nullopt;
  return AudioFormat::make(*common, d.sampleRate, static_cast<int>(d.channelsPerFrame), !d.isNonInterleaved);
}

std::int32_t AudioSampleBuffer::copyPCMData(AudioPCMBuffer& destination) const {
  if (sampleCount <= 0) return 0;
  const auto description = formatDescription ? formatDescription->streamDescription : std::nullopt;
  const auto format = description ? formatOf(*description) : std::nullopt;
  if (!format || *format != destination.format() || destination.frameCapacity() < sampleCount) {
    return copyStatusDestinationMismatch;
  }
  const std::size_t sampleBytes = destination.bytesPerSample();
  const auto frames = static_cast<std::size_t>(sampleCount);
  const auto channels = static_cast<std::size_t>(format->channelCount);
  if (data.size() < frames * channels * sampleBytes) return copyStatusDataTooShort;
  auto target = destination.bytes();
  if (format->interleaved || channels == 1) {
    std::memcpy(target.data(), data.data(), frames * channels * sampleBytes);
  } else {
    // Planes of sampleCount frames into planes of frameCapacity frames.
    const std::size_t plane = static_cast<std::size_t>(destination.frameCapacity()) * sampleBytes;
    for (std::size_t c = 0; c < channels; ++c) {
      std::memcpy(target.data() + c * plane, data.data() + c * frames * sampleBytes, frames * sampleBytes);
    }
  }
  return 0;
}

}  // namespace dezerezizi
