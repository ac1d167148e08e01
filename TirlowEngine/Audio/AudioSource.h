// One opened source recording: where it is, what it holds (AudioInfo) and how
// many decoded frames to skip at its start (an MP3 encoder's delay). Opening
// checks that the recording is usable; the file is not kept open, and every
// reader opens its own. Immutable and shared freely between threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "TirlowEngine/Audio/AudioBlockStream.h"
#include "TirlowEngine/Audio/AudioInfo.h"

namespace platform::audio {
class AudioFileReader;
}

namespace tirlow {

class AudioSource : public std::enable_shared_from_this<AudioSource> {
 public:
  // Blocking file I/O. Throws AudioError: unsupported (the lower-cased
  // extension), damaged, missing or sampleRateTooLow (the file name).
  static std::shared_ptr<const AudioSource> open(const std::filesystem::path& url);

  const std::filesystem::path& url() const noexcept { return url_; }
  const AudioInfo& info() const noexcept { return info_; }
  std::int64_t leadingTrim() const noexcept { return leadingTrim_; }
  // The last path component, which errors carry.
  std::string fileName() const { return url_.filename().string(); }

  // The whole recording as mono at 16000 Hz: exactly
  // round(frames * 16000 / sampleRate) samples. Polls `token` once per
  // chunk. Throws AudioError (cancelled when `token` is stopped; damaged,
  // before anything is allocated, when the copy would be longer than
  // kMaxMono16kSamples or than the machine's memory holds).
  std::vector<float> readMono16k(std::stop_token token = {}) const;
  // 2^31 - 1 samples, 37 hours at 16 kHz and 8 GiB of floats.
  static constexpr std::int64_t kMaxMono16kSamples = 2147483647;

  // Blocks of `frames` frames at `rate` from output frame `from` (from >= 0,
  // frames > 0, rate > 0). Nothing is read before the first request.
  AudioBlockStream blocks(std::int64_t from, std::int64_t frames, double rate) const;

 private:
  AudioSource(std::filesystem::path url, AudioInfo info, std::int64_t leadingTrim)
      : url_(std::move(url)), info_(info), leadingTrim_(leadingTrim) {}

  std::filesystem::path url_;
  AudioInfo info_;
  std::int64_t leadingTrim_;
};

// Opens `url` for reading as deinterleaved 32-bit float. Throws
// AudioError::damaged when a file is there but not readable audio,
// AudioError::missing when nothing is at the path.
std::unique_ptr<platform::audio::AudioFileReader> openAudioFile(const std::filesystem::path& url);

// Whether something is still at the path (a vanished file is `missing`).
bool fileExists(const std::filesystem::path& url);

}  // namespace tirlow
