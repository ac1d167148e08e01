// Brings audio from any source into the format the speech models take (by
// default mono 32-bit float at 16 kHz): whole files into memory or streamed
// to a file descriptor, PCM buffers, sample buffers and mono arrays at
// another rate. Results are plain arrays of channel 0 of the target format.
// A converter holds no mutable state: every call makes its own resampler
// and buffers, so one converter serves several threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/AudioPCMBuffer.h"
#include "Dezerezizi/Foundation/AudioSampleBuffer.h"

namespace platform::audio {
class AudioFileReader;
}

namespace dezerezizi {

class AudioConverterError : public std::runtime_error {
 public:
  enum class Case {
    conversionFailed,
    sampleBufferCopyFailed,
    failedToCreateConverter,
    failedToCreateBuffer,
    sampleBufferFormatMissing,
    failedToCreateSourceFormat,
  };

  static AudioConverterError conversionFailed(std::optional<std::string> underlying);
  static AudioConverterError sampleBufferCopyFailed(std::int32_t status);
  explicit AudioConverterError(Case which);

  Case which() const noexcept { return case_; }
  const std::optional<std::string>& underlying() const noexcept { return underlying_; }
  std::int32_t status() const noexcept { return status_; }

 private:
  AudioConverterError(Case which, std::string description, std::optional<std::string> underlying, std::int32_t status);
  Case case_;
  std::optional<std::string> underlying_;
  std::int32_t status_ = 0;
};

// What the file conversions read: an opened audio file (deinterleaved
// float at the file's rate), or a stand-in for one. `read` fills one buffer
// per channel, advances, and returns the frames read (0 at the end); it
// throws when reading fails.
class AudioFrameSource {
 public:
  virtual ~AudioFrameSource() = default;
  virtual double sampleRate() const = 0;
  virtual int channelCount() const = 0;
  virtual std::int64_t length() const = 0;
  virtual std::int64_t position() const = 0;
  virtual std::int64_t read(std::span<float* const> channels, std::int64_t frames) = 0;
};

class AudioConverter {
 public:
  enum class ResamplerQuality { fast, balanced, best };

  static constexpr std::int64_t bufferChunkLimit = 1048576;

  // Without a format the target is 32-bit float, 16 kHz, mono, one plane.
  explicit AudioConverter(std::optional<AudioFormat> targetFormat = std::nullopt,
                          ResamplerQuality quality = ResamplerQuality::balanced, bool debug = false);
  // 32-bit float, mono, one plane at the rate. Throws AudioConverterError
  // (failedToCreateSourceFormat) for a rate that is not a positive number.
  AudioConverter(double targetSampleRate, ResamplerQuality quality, bool debug = false);

  // All samples of a file at the target rate. File and read errors pass
  // through (platform::audio::AudioFileError).
  std::vector<float> resampleAudioFile(const std::filesystem::path& path) const;
  // The same samples written to `fd` as raw floats in the machine's order;
  // `framesWritten` grows by what was written. Write failures throw
  // std::system_error; what was written stays.
  void streamAudioFile(platform::audio::AudioFileReader& file, int fd, std::int64_t& framesWritten) const;
  void streamAudioFile(AudioFrameSource& file, int fd, std::int64_t& framesWritten) const;

  std::vector<float> resampleBuffer(const AudioPCMBuffer& buffer) const;
  std::vector<float> convertBuffer(const AudioPCMBuffer& buffer, const AudioFormat& destination,
                                   std::int64_t chunkLimit) const;
  std::vector<float> resampleSampleBuffer(const AudioSampleBuffer& sampleBuffer) const;
  AudioPCMBuffer makePCMBuffer(const AudioSampleBuffer& sampleBuffer) const;

  // Mono samples at `sourceRate` to the target rate; at equal rates the
  // input comes back unchanged. The chunk size bounds the frames handed to
  // the resampler at once (at most 1048576 by default).
  std::vector<float> resample(std::span<const float> samples, double sourceRate) const;
  std::vector<float> resample(std::span<const float> samples, double sourceRate, std::int64_t chunkSize) const;

  // Same rate, channel count, sample type and layout.
  static bool formatsMatch(const AudioFormat& a, const AudioFormat& b);

  const AudioFormat& targetFormat() const noexcept { return targetFormat_; }
  ResamplerQuality resamplerQuality() const noexcept { return resamplerQuality_; }
  bool debug() const noexcept { return debug_; }
  const AppLogger& logger() const noexcept { return logger_; }

 private:
  struct FileOutput;
  void convertFile(AudioFrameSource& file, FileOutput& output) const;
  std::vector<float> manualResample(const AudioPCMBuffer& buffer, const AudioFormat& destination) const;

  AppLogger logger_{"AudioConverter"};
  AudioFormat targetFormat_;
  ResamplerQuality resamplerQuality_;
  bool debug_;
};

// One live stream's conversion to the target rate. Unlike the converter's
// calls, which each start a new signal, it keeps one resampler with its state
// from piece to piece, so the samples out of any sequence of pieces equal
// those of one whole-buffer conversion of the pieces joined (the same
// resampler, the same total length). A piece at another rate, or a buffer of
// three or more channels after fewer, ends the run in progress first. Not
// thread-safe: its owner serialises the calls, in stream order.
class StreamingAudioConverter {
 public:
  explicit StreamingAudioConverter(double targetSampleRate,
                                   AudioConverter::ResamplerQuality quality = AudioConverter::ResamplerQuality::balanced);
  ~StreamingAudioConverter();
  StreamingAudioConverter(StreamingAudioConverter&&) noexcept;
  StreamingAudioConverter& operator=(StreamingAudioConverter&&) noexcept;

  // What the piece adds at the target rate, as far as the resampler can
  // tell yet. Throws AudioConverterError; a failure forgets the run.
  std::vector<float> convert(std::span<const float> samples, double sourceRate);
  // Channel 0 of the target as AudioConverter::resampleBuffer makes it: the
  // mix of two channels, the average of three or more.
  std::vector<float> convert(const AudioPCMBuffer& buffer);
  // The end of the stream: what the resampler still holds. The next piece
  // starts a new run.
  std::vector<float> finish();
  // Forgets the run and what it holds.
  void reset() noexcept;
  bool isRunning() const noexcept;
  double targetSampleRate() const noexcept { return targetRate_; }

 private:
  struct Run;
  std::vector<float> feed(std::span<const float> mono, double sourceRate, bool linear);

  double targetRate_;
  AudioConverter::ResamplerQuality quality_;
  std::unique_ptr<Run> run_;
};

// Decimal text of a number the way the package's log lines show rates and
// ratios: shortest round-trip digits, whole numbers with ".0" ("44100.0").
std::string decimalText(double value);

}  // namespace dezerezizi
