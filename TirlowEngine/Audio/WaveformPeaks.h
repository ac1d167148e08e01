// The picture of one source recording the waveform strip draws: for every
// 256 source frames the lowest and highest sample over all channels as
// 16-bit values, with a pyramid of coarser levels (each pair of a level
// merges two of the level below). Stored as a little-endian blob, "TRWP",
// that holds level 0 only; the cache file is named by the source's input
// fingerprint with the extension "peaks".
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace tirlow {

class AudioSource;

struct WaveformPeaks {
  static constexpr std::int64_t framesPerBucket = 256;
  static constexpr std::int64_t defaultChunkFrames = 131072;
  static constexpr std::size_t headerBytes = 36;

  // Every malformed, truncated, oversized or inconsistent blob.
  struct DecodingError : std::exception {
    const char* what() const noexcept override { return "waveform peaks blob unreadable"; }
  };

  double sampleRate = 0;
  std::int64_t frames = 0;
  // Level 0 first; each level flat as minimum, maximum, minimum, maximum ...
  std::vector<std::vector<std::int16_t>> levels;

  bool operator==(const WaveformPeaks&) const = default;

  // Reads the whole source once. Checks `token` before the first chunk and
  // after every chunk. Throws AudioError (cancelled when stopped).
  static WaveformPeaks build(const AudioSource& source, std::int64_t chunkFrames = defaultChunkFrames,
                             std::stop_token token = {});
  // `frames` is the length of the first channel (0 without channels).
  static WaveformPeaks fromChannels(const std::vector<std::vector<float>>& channels, double sampleRate);
  static WaveformPeaks fromLevelZero(std::vector<std::int16_t> levelZero, std::int64_t frames, double sampleRate);

  std::vector<std::uint8_t> encoded() const;
  // Throws DecodingError.
  static WaveformPeaks decode(std::span<const std::uint8_t> blob);

  // The input fingerprint of the one source file. Throws what the
  // fingerprint throws.
  static std::string cacheKey(const std::filesystem::path& url);

  // A sample as stored: 0 when not finite, -32767 at -1 or below, otherwise
  // min(value, 1) * 32767 rounded half away from zero.
  static std::int16_t quantize(float value);

  double duration() const;
  int levelCount() const noexcept { return static_cast<int>(levels.size()); }
  std::int64_t pairCount(int level) const { return static_cast<std::int64_t>(levels[static_cast<std::size_t>(level)].size() / 2); }
  double bucketDuration(int level) const;
  std::pair<float, float> pair(int level, std::int64_t index) const;
  // The level to draw at `secondsPerPoint`: the coarsest whose buckets are
  // not longer than a point.
  int levelFor(double secondsPerPoint) const;
  // Lowest and highest value in -1...1 over [from, to] at `level`.
  std::pair<float, float> minMax(int level, double from, double to) const;
};

}  // namespace tirlow
