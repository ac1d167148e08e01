// Our WAVE writer: 24-bit signed integer PCM behind the canonical 44-byte
// header (format 1, no other chunks), or the RF64 form for files that may
// pass 4 GiB (a ds64 chunk carries the 64-bit sizes). Blocks come as
// deinterleaved 32-bit float; samples are rounded to the nearest step and
// clipped to the 24-bit range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/audio/Encoding/ByteSink.h"

namespace platform::audio {

class WavFileWriter {
 public:
  static constexpr std::int64_t headerBytes = 44;
  static constexpr std::int64_t rf64HeaderBytes = 80;

  // channels ≥ 1; the rate is stored rounded to whole hertz.
  WavFileWriter(ByteSink& sink, int channels, double sampleRate, bool rf64);

  // Writes the header with sizes still open. 0 or a negated errno.
  int start();
  // Appends `frames` frames, one pointer per channel. 0 or a negated errno.
  int write(const float* const* channels, std::size_t frames);
  // Pads the data to an even length and writes the final sizes. 0 or a
  // negated errno (−EFBIG when a plain WAVE would pass its 4 GiB limit).
  int finish();

  std::int64_t framesWritten() const noexcept { return frames_; }

  // Rounds and clips `count` samples of each channel into interleaved
  // little-endian 24-bit bytes (3 × channels × count of them).
  static void pack24(const float* const* channels, int channelCount, std::size_t count, std::uint8_t* out);

 private:
  std::vector<std::uint8_t> header(std::uint64_t dataBytes) const;

  ByteSink& sink_;
  int channels_;
  std::uint32_t sampleRate_;
  bool rf64_;
  std::int64_t frames_ = 0;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace platform::audio
