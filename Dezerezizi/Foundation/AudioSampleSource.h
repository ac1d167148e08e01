// Random access to long recordings as mono float samples, by offset and
// count: in memory, or from a memory-mapped file (a 16-bit PCM WAV read in
// place, or a raw float file written by a streaming conversion).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/foundation/Files/MappedFile.h"

namespace dezerezizi {

// The live inputs of the sliding-window recognisers.
enum class AudioSource { microphone, system };

// "microphone" or "system", as log lines and error texts show a source.
constexpr std::string_view caseName(AudioSource source) noexcept {
  return source == AudioSource::microphone ? "microphone" : "system";
}

class AudioSampleSource {
 public:
  virtual ~AudioSampleSource() = default;
  virtual std::int64_t sampleCount() const = 0;
  // Copies up to `count` samples from `offset` (below 0 counts as 0) to the
  // start of `destination`, which has room for `count` floats; what lies
  // past the copied samples is left untouched.
  virtual void copySamples(float* destination, std::int64_t offset, std::int64_t count) const = 0;
};

struct ArrayAudioSampleSource final : AudioSampleSource {
  std::vector<float> samples;

  ArrayAudioSampleSource() = default;
  explicit ArrayAudioSampleSource(std::vector<float> values) : samples(std::move(values)) {}
  std::int64_t sampleCount() const override { return static_cast<std::int64_t>(samples.size()); }
  void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;
};

// Copies share the same read-only bytes. A source over a temporary file owns
// that file until `cleanup` is called on it or on any copy.
struct DiskBackedAudioSampleSource final : AudioSampleSource {
  struct Encoding {
    enum class Kind { pcm16, float32 };
    Kind kind = Kind::float32;
    std::int64_t dataOffset = 0;  // byte of the first 16-bit sample
    static Encoding pcm16(std::int64_t dataOffset) { return {Kind::pcm16, dataOffset}; }
    static Encoding float32() { return {Kind::float32, 0}; }
    bool operator==(const Encoding&) const = default;
  };

  // Never reads past the bytes: the count is limited to what they hold.
  DiskBackedAudioSampleSource(std::shared_ptr<const platform::MappedFile> mappedData, Encoding encoding,
                              std::optional<std::filesystem::path> temporaryFileURL, std::int64_t sampleCount);
  // Over a raw float file: byte count / 4 samples.
  static DiskBackedAudioSampleSource overFloatFile(std::shared_ptr<const platform::MappedFile> mappedData,
                                                   std::filesystem::path temporaryFileURL);

  std::int64_t sampleCount() const override { return sampleCount_; }
  void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;

  // Removes the temporary file, and its private folder once that is empty;
  // failures are ignored. The source is not read afterwards.
  void cleanup() const;

  std::shared_ptr<const platform::MappedFile> mappedData;
  Encoding encoding;
  std::optional<std::filesystem::path> temporaryFileURL;

 private:
  std::int64_t sampleCount_ = 0;
};

}  // namespace dezerezizi
