// PCM audio formats and buffers as the converter and the audio stream take
// them: a sample rate, a channel count, a sample type and a layout
// (interleaved or one plane per channel), with frames up to a capacity.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace dezerezizi {

enum class AudioCommonFormat { float32, float64, int16, int32 };

struct AudioFormat {
  AudioCommonFormat commonFormat = AudioCommonFormat::float32;
  double sampleRate = 16000;
  int channelCount = 1;
  bool interleaved = false;

  // None unless the rate is a positive number and there is a channel.
  static std::optional<AudioFormat> make(AudioCommonFormat commonFormat, double sampleRate, int channelCount,
                                         bool interleaved);
  // 32-bit float, one plane per channel.
  static std::optional<AudioFormat> standard(double sampleRate, int channelCount);
  bool operator==(const AudioFormat&) const = default;
};

class AudioPCMBuffer {
 public:
  // A buffer for `frameCapacity` frames, all zero; frameLength starts at 0.
  AudioPCMBuffer(AudioFormat format, std::int64_t frameCapacity);
  // A full 32-bit float deinterleaved buffer from one vector per channel
  // (all of the same length).
  static AudioPCMBuffer fromChannels(double sampleRate, const std::vector<std::vector<float>>& channels);
  // Interleaved 16-bit frames.
  static AudioPCMBuffer fromInterleavedInt16(double sampleRate, int channelCount, std::span<const std::int16_t> samples);

  const AudioFormat& format() const noexcept { return format_; }
  std::int64_t frameCapacity() const noexcept { return frameCapacity_; }
  std::int64_t frameLength() const noexcept { return frameLength_; }
  // Clamped to 0...frameCapacity.
  void setFrameLength(std::int64_t frames) noexcept;

  // 32-bit float data, as the platform's float channel pointers: one plane
  // per channel, or a single interleaved plane.
  bool hasFloatData() const noexcept { return std::holds_alternative<std::vector<float>>(storage_); }
  std::span<float> floatChannel(int channel);
  std::span<const float> floatChannel(int channel) const;

  // The raw storage: the planes one after another, or the interleaved
  // frames; frameCapacity frames of every channel.
  std::span<std::byte> bytes() noexcept;
  std::size_t bytesPerSample() const noexcept;

  // frameLength samples of one channel as float, whatever the stored type
  // (integers scaled to -1...1).
  std::vector<float> channelAsFloat(int channel) const;

 private:
  AudioFormat format_;
  std::int64_t frameCapacity_ = 0;
  std::int64_t frameLength_ = 0;
  std::variant<std::vector<float>, std::vector<double>, std::vector<std::int16_t>, std::vector<std::int32_t>> storage_;
};

}  // namespace dezerezizi
