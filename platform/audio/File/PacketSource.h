// Where the reader's compressed packets come from: our own MPEG frame index,
// or a libavformat demuxer. Times are in samples of the reader's timeline,
// whose sample 0 is the first sample the reader hands out.
#pragma once

#include <cstdint>

extern "C" {
struct AVCodecParameters;
struct AVPacket;
}

namespace platform::audio {

class PacketSource {
 public:
  virtual ~PacketSource() = default;

  virtual const AVCodecParameters* codecParameters() const = 0;
  virtual double sampleRate() const = 0;
  virtual int channelCount() const = 0;
  // Exact length of the timeline in frames.
  virtual std::int64_t length() const = 0;

  // The next packet, its pts and duration in samples (AV_NOPTS_VALUE when
  // unknown). False at the end. Throws AudioFileError (readFailed).
  virtual bool read(AVPacket* packet) = 0;

  // Places the source so that the following packets decode `target`
  // correctly: at or before it, with the decoder's warm-up before that.
  // `attempt` counts tries that landed too late and widens the margin.
  // Returns true when reading restarts at the very beginning.
  virtual bool seek(std::int64_t target, int attempt) = 0;

  // True when every packet's time is exact; otherwise only the first one
  // after a seek is used and the rest follow on from it.
  virtual bool exactTimes() const = 0;

  // When length() counts whole packets of a packet table (a CAF `pakt`
  // whose writer did not record the last packet's remainder), the frames
  // of its last packet: the length may overstate the decoded frames by up
  // to that. 0 when the length is exact.
  virtual std::int64_t lastPacketFrames() const { return 0; }
};

}  // namespace platform::audio
