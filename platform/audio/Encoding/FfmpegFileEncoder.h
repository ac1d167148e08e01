// FLAC files (coded from 24-bit samples) and AAC in MPEG-4 files (constant
// bit rate, no perceptual noise substitution) written through libavcodec and libavformat into a ByteSink.
// Blocks come as deinterleaved 32-bit float at the input rate; when the
// file's rate is another, the sample-rate converter works on the way in. The MPEG-4 movie
// timescale is the sample rate, so the edit list that hides the encoder's
// priming and padding is exact and a decode gives back exactly the frames
// that went in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio/Encoding/ByteSink.h"

namespace platform::audio {

class FfmpegFileEncoder {
 public:
  enum class Codec { flac, aacInMpeg4 };

  struct Settings {
    Codec codec = Codec::flac;
    int channels = 1;
    double inputRate = 48000;
    int fileRate = 48000;
    std::int64_t bitRate = 0;  // AAC only, bits per second
  };

  explicit FfmpegFileEncoder(ByteSink& sink);
  ~FfmpegFileEncoder();
  FfmpegFileEncoder(const FfmpegFileEncoder&) = delete;
  FfmpegFileEncoder& operator=(const FfmpegFileEncoder&) = delete;

  // Sets up the codec and writes the file's header. Every call answers 0
  // or a negative status (an FFmpeg error code; a failed write of the sink
  // answers its negated errno, also kept in sinkError()).
  int open(const Settings& settings);
  // Appends `frames` frames, one pointer per channel.
  int write(const float* const* channels, std::size_t frames);
  // Drains the converter and the codec and writes the trailer.
  int finish();

  // errno of the sink's last failed call, 0 when none failed.
  int sinkError() const noexcept { return sinkError_; }

 private:
  struct State;
  int feed(const float* const* channels, std::size_t frames);
  int sendFrame(std::size_t frames);
  int drainPackets();
  int convertAndFeed(const float* const* channels, std::size_t frames);

  static int writePacket(void* opaque, std::uint8_t* data, int size);
  static std::int64_t seekTo(void* opaque, std::int64_t offset, int whence);

  ByteSink& sink_;
  std::unique_ptr<State> state_;
  int sinkError_ = 0;
};

}  // namespace platform::audio
