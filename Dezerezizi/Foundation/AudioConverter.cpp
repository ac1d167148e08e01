#include "Dezerezizi/Foundation/AudioConverter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <functional>
#include <system_error>
#include <type_traits>

#include "platform/audio/Convert/SampleRateConverter.h"
#include "platform/audio/File/AudioFileReader.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi {

namespace {
using platform::audio::SampleRateConverter;
using platform::audio::SampleRateConverterError;
using Case = AudioConverterError::Case;

const char* fixedDescription(Case which) {
  switch (which) {
    case Case::conversionFailed: return "Audio conversion failed: Unknown error";
    case Case::sampleBufferCopyFailed: return "Failed to copy samples from CMSampleBuffer (status: 0)";
    case Case::failedToCreateConverter: return "Failed to create audio converter";
    case Case::failedToCreateBuffer: return "Failed to create conversion buffer";
    case Case::sampleBufferFormatMissing: return "Sample buffer is missing a valid audio format description.";
    case Case::failedToCreateSourceFormat:
      return "Failed to create a source audio format description for CMSampleBuffer.";
  }
  return "Audio conversion failed: Unknown error";
}

SampleRateConverter::Quality qualityOf(AudioConverter::ResamplerQuality quality) {
  // The resampler offers two recipes; the faster settings share the first.
  return quality == AudioConverter::ResamplerQuality::best ? SampleRateConverter::Quality::veryHigh
                                                           : SampleRateConverter::Quality::high;
}

std::string integerText(std::int64_t value) {
  char buffer[24];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::string();
}

std::int64_t outputFrames(double outputRate, double inputRate, double frames) {
  return static_cast<std::int64_t>(std::ceil(outputRate / inputRate * frames));
}

// Resamples one mono stream piece by piece, handing every output block to
// `sink`. Equal rates pass the samples through.
class MonoResampler {
 public:
  MonoResampler(double inputRate, double outputRate, AudioConverter::ResamplerQuality quality, std::size_t capacity)
      : output_(std::max<std::size_t>(capacity, 1)) {
    if (inputRate == outputRate) return;
    try {
      converter_.emplace(inputRate, outputRate, 1, qualityOf(quality));
    } catch (const SampleRateConverterError&) {
      throw AudioConverterError(Case::failedToCreateConverter);
    }
  }

  void push(std::span<const float> input, const std::function<void(std::span<const float>)>& sink) {
    if (!converter_) {
      if (!input.empty()) sink(input);
      return;
    }
    std::size_t consumed = 0;
    while (consumed < input.size()) {
      const float* in[] = {input.data() + consumed};
      float* out[] = {output_.data()};
      const auto step = guarded([&] { return converter_->process(in, input.size() - consumed, out, output_.size()); });
      if (step.produced > 0) sink(std::span<const float>(output_.data(), step.produced));
      if (step.consumed == 0 && step.produced == 0) {
        throw AudioConverterError::conversionFailed(std::string("the resampler stopped taking input"));
      }
      consumed += step.consumed;
    }
  }

  void finish(const std::function<void(std::span<const float>)>& sink) {
    if (!converter_) return;
    for (;;) {
      float* out[] = {output_.data()};
      const auto produced = guarded([&] { return converter_->drain(out, output_.size()); });
      if (produced == 0) return;
      sink(std::span<const float>(output_.data(), produced));
    }
  }

 private:
  template <class F>
  static std::invoke_result_t<F> guarded(F work) {
    try {
      return work();
    } catch (const SampleRateConverterError& error) {
      throw AudioConverterError::conversionFailed(std::string(error.what()));
    }
  }

  std::optional<SampleRateConverter> converter_;
  std::vector<float> output_;
};

class ReaderFrames final : public AudioFrameSource {
 public:
  explicit ReaderFrames(platform::audio::AudioFileReader& reader) : reader_(reader) {}
  double sampleRate() const override { return reader_.sampleRate(); }
  int channelCount() const override { return reader_.channelCount(); }
  std::int64_t length() const override { return reader_.length(); }
  std::int64_t position() const override { return reader_.position(); }
  std::int64_t read(std::span<float* const> channels, std::int64_t frames) override {
    return reader_.read(channels, frames);
  }

 private:
  platform::audio::AudioFileReader& reader_;
};

void appendTo(std::vector<float>& result, std::span<const float> block) { result.insert(result.end(), block.begin(), block.end()); }

void mixInRight(std::vector<float>& left, const AudioPCMBuffer& buffer) {
  const auto right = buffer.channelAsFloat(1);
  for (std::size_t i = 0; i < left.size(); ++i) left[i] = (left[i] + right[i]) * 0.5f;
}

std::vector<float> averageOfChannels(const AudioPCMBuffer& buffer) {
  const int channels = buffer.format().channelCount;
  const auto n = static_cast<std::size_t>(buffer.frameLength());
  std::vector<float> mono(n, 0.0f);
  for (int c = 0; c < channels; ++c) {
    const auto channel = buffer.channelAsFloat(c);
    for (std::size_t i = 0; i < n; ++i) mono[i] += channel[i];
  }
  const float share = 1.0f / static_cast<float>(channels);
  for (auto& value : mono) value *= share;
  return mono;
}

// The linear reading of the wide-buffer path at `position`, between the
// samples at j and j + 1.
float interpolated(float at, float next, double position, std::size_t j) {
  const auto fraction = static_cast<float>(position - static_cast<double>(j));
  return (1.0f - fraction) * at + fraction * next;
}
}  // namespace

std::string decimalText(double value) {
  std::string text = platform::json::shortestText(value);
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

AudioConverterError::AudioConverterError(Case which) : AudioConverterError(which, fixedDescription(which), std::nullopt, 0) {}

AudioConverterError::AudioConverterError(Case which, std::string description, std::optional<std::string> underlying,
                                         std::int32_t status)
    : std::runtime_error(std::move(description)), case_(which), underlying_(std::move(underlying)), status_(status) {}

AudioConverterError AudioConverterError::conversionFailed(std::optional<std::string> underlying) {
  const std::string description = "Audio conversion failed: " + underlying.value_or("Unknown error");
  return AudioConverterError(Case::conversionFailed, description, std::move(underlying), 0);
}

AudioConverterError AudioConverterError::sampleBufferCopyFailed(std::int32_t status) {
  return AudioConverterError(Case::sampleBufferCopyFailed,
                             "Failed to copy samples from CMSampleBuffer (status: " + integerText(status) + ")",
                             std::nullopt, status);
}

AudioConverter::AudioConverter(std::optional<AudioFormat> targetFormat, ResamplerQuality quality, bool debug)
    : targetFormat_(targetFormat.value_or(*AudioFormat::standard(16000, 1))), resamplerQuality_(quality), debug_(debug) {}

AudioConverter::AudioConverter(double targetSampleRate, ResamplerQuality quality, bool debug)
    : resamplerQuality_(quality), debug_(debug) {
  const auto format = AudioFormat::standard(targetSampleRate, 1);
  if (!format) throw AudioConverterError(Case::failedToCreateSourceFormat);
  targetFormat_ = *format;
}

bool AudioConverter::formatsMatch(const AudioFormat& a, const AudioFormat& b) { return a == b; }

std::vector<float> AudioConverter::resampleBuffer(const AudioPCMBuffer& buffer) const {
  if (formatsMatch(buffer.format(), targetFormat_)) {
    if (!buffer.hasFloatData() || buffer.frameLength() == 0) return {};
    const auto channel = buffer.floatChannel(0).first(static_cast<std::size_t>(buffer.frameLength()));
    return std::vector<float>(channel.begin(), channel.end());
  }
  return convertBuffer(buffer, targetFormat_, bufferChunkLimit);
}

std::vector<float> AudioConverter::convertBuffer(const AudioPCMBuffer& buffer, const AudioFormat& destination,
                                                 std::int64_t chunkLimit) const {
  const auto& format = buffer.format();
  if (format.channelCount >= 3) return manualResample(buffer, destination);

  const std::int64_t frames = buffer.frameLength();
  const std::int64_t estimate = outputFrames(destination.sampleRate, format.sampleRate, static_cast<double>(frames));
  const std::int64_t capacity = std::max<std::int64_t>(std::min(chunkLimit, estimate + 4096), 4096);
  MonoResampler resampler(format.sampleRate, destination.sampleRate, resamplerQuality_, static_cast<std::size_t>(capacity));

  // Channel 0 of the destination: a mono destination takes the mix of a
  // stereo source, a wider one its first channel.
  std::vector<float> source = buffer.channelAsFloat(0);
  if (format.channelCount == 2 && destination.channelCount == 1) mixInRight(source, buffer);

  std::vector<float> result;
  result.reserve(static_cast<std::size_t>(std::max<std::int64_t>(estimate, 0)));
  const auto sink = [&](std::span<const float> block) { appendTo(result, block); };
  resampler.push(source, sink);
  resampler.finish(sink);

  if (debug_) {
    logger_.debug("Audio conversion: " + integerText(frames) + " samples \u2192 " +
                  integerText(static_cast<std::int64_t>(result.size())) + " samples, ratio: " +
                  decimalText(static_cast<double>(result.size()) / static_cast<double>(frames)));
  }
  return result;
}

std::vector<float> AudioConverter::manualResample(const AudioPCMBuffer& buffer, const AudioFormat& destination) const {
  if (!buffer.hasFloatData()) throw AudioConverterError(Case::failedToCreateBuffer);
  const int channels = buffer.format().channelCount;
  const auto n = static_cast<std::size_t>(buffer.frameLength());
  std::vector<float> mono = averageOfChannels(buffer);

  const double inputRate = buffer.format().sampleRate;
  const double outputRate = destination.sampleRate;
  std::vector<float> result;
  if (inputRate == outputRate) {
    result = std::move(mono);
  } else {
    const double step = inputRate / outputRate;
    const auto count = static_cast<std::size_t>(std::trunc(static_cast<double>(n) / step));
    result.assign(count, 0.0f);
    for (std::size_t i = 0; i < count; ++i) {
      const double position = step * static_cast<double>(i);
      const auto j = static_cast<std::size_t>(std::trunc(position));
      if (j + 1 < n) {
        result[i] = interpolated(mono[j], mono[j + 1], position, j);
      } else if (j + 1 == n) {
        result[i] = mono[n - 1];
      }
    }
  }
  if (debug_) {
    logger_.debug("Manual resampling: " + integerText(channels) + " channels \u2192 mono, " + decimalText(inputRate) +
                  "Hz \u2192 " + decimalText(outputRate) + "Hz");
  }
  return result;
}

AudioPCMBuffer AudioConverter::makePCMBuffer(const AudioSampleBuffer& sampleBuffer) const {
  if (!sampleBuffer.formatDescription || !sampleBuffer.formatDescription->streamDescription) {
    throw AudioConverterError(Case::sampleBufferFormatMissing);
  }
  const auto format = AudioSampleBuffer::formatOf(*sampleBuffer.formatDescription->streamDescription);
  if (!format) throw AudioConverterError(Case::failedToCreateSourceFormat);
  const std::int64_t frames = sampleBuffer.sampleCount;
  if (frames < 0 || frames > 0xFFFFFFFFll) throw AudioConverterError(Case::failedToCreateBuffer);
  AudioPCMBuffer buffer(*format, frames);
  buffer.setFrameLength(frames);
  if (frames > 0) {
    if (const auto status = sampleBuffer.copyPCMData(buffer); status != 0) {
      throw AudioConverterError::sampleBufferCopyFailed(status);
    }
  }
  return buffer;
}

std::vector<float> AudioConverter::resampleSampleBuffer(const AudioSampleBuffer& sampleBuffer) const {
  return convertBuffer(makePCMBuffer(sampleBuffer), targetFormat_, bufferChunkLimit);
}

std::vector<float> AudioConverter::resample(std::span<const float> samples, double sourceRate) const {
  return resample(samples, sourceRate, bufferChunkLimit);
}

std::vector<float> AudioConverter::resample(std::span<const float> samples, double sourceRate,
                                            std::int64_t chunkSize) const {
  const auto n = static_cast<std::int64_t>(samples.size());
  if (n == 0) return {};
  const double targetRate = targetFormat_.sampleRate;
  if (sourceRate == targetRate) return std::vector<float>(samples.begin(), samples.end());
  if (!AudioFormat::standard(sourceRate, 1)) throw AudioConverterError(Case::failedToCreateSourceFormat);

  // A chunk size below one frame would hand the resampler nothing at all.
  const std::int64_t chunk = chunkSize >= 1 ? std::min(n, chunkSize) : std::min(n, bufferChunkLimit);
  std::vector<float> result;
  result.reserve(static_cast<std::size_t>(outputFrames(targetRate, sourceRate, static_cast<double>(n)) + 4096));
  MonoResampler resampler(sourceRate, targetRate, resamplerQuality_,
                          static_cast<std::size_t>(outputFrames(targetRate, sourceRate, static_cast<double>(chunk)) + 4096));
  const auto sink = [&](std::span<const float> block) { appendTo(result, block); };
  for (std::int64_t at = 0; at < n; at += chunk) {
    resampler.push(samples.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(std::min(chunk, n - at))), sink);
  }
  resampler.finish(sink);

  if (debug_) {
    logger_.debug("Audio resample: " + integerText(n) + " samples \u2192 " +
                  integerText(static_cast<std::int64_t>(result.size())) + " samples, ratio: " +
                  decimalText(static_cast<double>(result.size()) / static_cast<double>(std::max<std::int64_t>(n, 1))));
  }
  return result;
}

struct AudioConverter::FileOutput {
  std::function<void(std::span<const float>)> write;
};

void AudioConverter::convertFile(AudioFrameSource& file, FileOutput& output) const {
  const double inputRate = file.sampleRate();
  const double targetRate = targetFormat_.sampleRate;
  const int channels = file.channelCount();
  const std::int64_t chunk = std::max<std::int64_t>(static_cast<std::int64_t>(std::trunc(inputRate)), 4096);

  std::vector<std::vector<float>> planes(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(chunk)));
  std::vector<float*> pointers;
  for (auto& plane : planes) pointers.push_back(plane.data());

  bool anyFrames = false;
  // One chunk of the file, or 0 at its end. A compressed file's length is
  // an estimate: a read that fails within the last chunk, after earlier
  // reads gave frames, ends the file.
  const auto readChunk = [&]() -> std::int64_t {
    const std::int64_t position = file.position();
    if (position >= file.length()) return 0;
    const std::int64_t remaining = file.length() - position;
    try {
      const std::int64_t frames = file.read(pointers, std::min(remaining, chunk));
      if (frames > 0) anyFrames = true;
      return frames;
    } catch (const std::exception&) {
      if (!anyFrames || remaining > chunk) throw;
      logger_.warning("Read failed " + integerText(remaining) + " frames before the estimated end; treating it as end of file");
      return 0;
    }
  };

  const bool direct = channels == 1 && inputRate == targetRate;
  if (direct) {
    for (std::int64_t frames; (frames = readChunk()) > 0;) {
      output.write(std::span<const float>(planes[0].data(), static_cast<std::size_t>(frames)));
    }
    return;
  }

  MonoResampler resampler(inputRate, targetRate, resamplerQuality_,
                          static_cast<std::size_t>(outputFrames(targetRate, inputRate, static_cast<double>(chunk)) + 4096));
  std::vector<float> mono(static_cast<std::size_t>(chunk));
  const float share = 1.0f / static_cast<float>(channels);
  for (std::int64_t frames; (frames = readChunk()) > 0;) {
    const auto n = static_cast<std::size_t>(frames);
    if (channels == 1) {
      std::copy_n(planes[0].begin(), n, mono.begin());
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        float sum = 0;
        for (const auto& plane : planes) sum += plane[i];
        mono[i] = sum * share;
      }
    }
    resampler.push(std::span<const float>(mono.data(), n), output.write);
  }
  resampler.finish(output.write);
}

std::vector<float> AudioConverter::resampleAudioFile(const std::filesystem::path& path) const {
  auto file = platform::audio::AudioFileReader::open(path);
  std::vector<float> result;
  result.reserve(static_cast<std::size_t>(
      outputFrames(targetFormat_.sampleRate, file->sampleRate(), static_cast<double>(file->length())) + 4096));
  FileOutput output{[&](std::span<const float> block) { appendTo(result, block); }};
  ReaderFrames frames(*file);
  convertFile(frames, output);
  return result;
}

void AudioConverter::streamAudioFile(platform::audio::AudioFileReader& file, int fd, std::int64_t& framesWritten) const {
  ReaderFrames frames(file);
  streamAudioFile(frames, fd, framesWritten);
}

void AudioConverter::streamAudioFile(AudioFrameSource& file, int fd, std::int64_t& framesWritten) const {
  FileOutput output{[&](std::span<const float> block) {
    const auto* bytes = reinterpret_cast<const char*>(block.data());
    std::size_t left = block.size_bytes();
    while (left > 0) {
      const ssize_t written = ::write(fd, bytes, left);
      if (written < 0) {
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::generic_category(), "Cannot write the converted audio");
      }
      bytes += written;
      left -= static_cast<std::size_t>(written);
    }
    framesWritten += static_cast<std::int64_t>(block.size());
  }};
  convertFile(file, output);
}

// ---- StreamingAudioConverter ----

// One run of the stream at one source rate and on one path: the resampler
// of one- and two-channel audio, or the linear reading of wider buffers.
struct StreamingAudioConverter::Run {
  double sourceRate = 0;
  bool linear = false;
  std::optional<MonoResampler> resampler;
  // The linear path: samples from `heldStart` on, the count in and out.
  std::vector<float> held;
  std::int64_t heldStart = 0;
  std::int64_t received = 0;
  std::int64_t produced = 0;
};

namespace {
constexpr std::size_t kStreamBlock = 16384;
}  // namespace

StreamingAudioConverter::StreamingAudioConverter(double targetSampleRate, AudioConverter::ResamplerQuality quality)
    : targetRate_(targetSampleRate), quality_(quality) {
  if (!AudioFormat::standard(targetSampleRate, 1)) throw AudioConverterError(Case::failedToCreateSourceFormat);
}

StreamingAudioConverter::~StreamingAudioConverter() = default;
StreamingAudioConverter::StreamingAudioConverter(StreamingAudioConverter&&) noexcept = default;
StreamingAudioConverter& StreamingAudioConverter::operator=(StreamingAudioConverter&&) noexcept = default;

bool StreamingAudioConverter::isRunning() const noexcept { return run_ != nullptr; }

void StreamingAudioConverter::reset() noexcept { run_.reset(); }

std::vector<float> StreamingAudioConverter::convert(std::span<const float> samples, double sourceRate) {
  if (!AudioFormat::standard(sourceRate, 1)) throw AudioConverterError(Case::failedToCreateSourceFormat);
  return feed(samples, sourceRate, false);
}

std::vector<float> StreamingAudioConverter::convert(const AudioPCMBuffer& buffer) {
  const AudioFormat& format = buffer.format();
  if (buffer.frameLength() <= 0) return {};
  if (format.channelCount >= 3) {
    if (!buffer.hasFloatData()) throw AudioConverterError(Case::failedToCreateBuffer);
    return feed(averageOfChannels(buffer), format.sampleRate, true);
  }
  std::vector<float> mono = buffer.channelAsFloat(0);
  mono.resize(static_cast<std::size_t>(buffer.frameLength()));
  if (format.channelCount == 2) mixInRight(mono, buffer);
  return feed(mono, format.sampleRate, false);
}

std::vector<float> StreamingAudioConverter::feed(std::span<const float> mono, double sourceRate, bool linear) {
  if (mono.empty()) return {};
  std::vector<float> out;
  if (run_ && (run_->sourceRate != sourceRate || run_->linear != linear)) out = finish();
  if (sourceRate == targetRate_) {
    appendTo(out, mono);
    return out;
  }
  try {
    if (!run_) {
      auto run = std::make_unique<Run>();
      run->sourceRate = sourceRate;
      run->linear = linear;
      if (!linear) run->resampler.emplace(sourceRate, targetRate_, quality_, kStreamBlock);
      run_ = std::move(run);
    }
    Run& run = *run_;
    if (!linear) {
      run.resampler->push(mono, [&](std::span<const float> block) { appendTo(out, block); });
      return out;
    }
    // Every output whose two neighbours have arrived, as the whole buffer
    // would compute it.
    run.held.insert(run.held.end(), mono.begin(), mono.end());
    run.received += static_cast<std::int64_t>(mono.size());
    const double step = sourceRate / targetRate_;
    for (;; ++run.produced) {
      const double position = step * static_cast<double>(run.produced);
      const auto j = static_cast<std::int64_t>(std::trunc(position));
      if (j + 1 >= run.received) break;
      const auto at = static_cast<std::size_t>(j - run.heldStart);
      out.push_back(interpolated(run.held[at], run.held[at + 1], position, static_cast<std::size_t>(j)));
    }
    const auto keepFrom = static_cast<std::int64_t>(std::trunc(step * static_cast<double>(run.produced)));
    const std::int64_t drop = std::clamp<std::int64_t>(keepFrom - run.heldStart, 0, static_cast<std::int64_t>(run.held.size()));
    run.held.erase(run.held.begin(), run.held.begin() + drop);
    run.heldStart += drop;
    return out;
  } catch (...) {
    run_.reset();
    throw;
  }
}

std::vector<float> StreamingAudioConverter::finish() {
  std::vector<float> out;
  if (!run_) return out;
  std::unique_ptr<Run> run = std::move(run_);
  if (!run->linear) {
    run->resampler->finish([&](std::span<const float> block) { appendTo(out, block); });
    return out;
  }
  const double step = run->sourceRate / targetRate_;
  const auto count = static_cast<std::int64_t>(std::trunc(static_cast<double>(run->received) / step));
  for (; run->produced < count; ++run->produced) {
    const double position = step * static_cast<double>(run->produced);
    const auto j = static_cast<std::int64_t>(std::trunc(position));
    out.push_back(j + 1 == run->received ? run->held.back() : 0.0f);
  }
  return out;
}

}  // namespace dezerezizi
