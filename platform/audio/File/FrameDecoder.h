// One libavcodec audio decoder whose frames come out as planar 32-bit float
// (converted by libswresample at the same rate when the codec decodes to
// another sample format). Packet times pass through unchanged.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
struct AVCodecParameters;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;
}

namespace platform::audio {

class FrameDecoder {
 public:
  // Throws AudioFileError (cannotOpen) when no decoder fits.
  explicit FrameDecoder(const AVCodecParameters* parameters);
  ~FrameDecoder();
  FrameDecoder(const FrameDecoder&) = delete;
  FrameDecoder& operator=(const FrameDecoder&) = delete;

  enum class Status { frame, needsInput, ended, failed };

  // Hands one packet (nullptr: the input has ended) to the decoder. Returns
  // 0 or the libav error code.
  int send(const AVPacket* packet);
  // The next decoded frame, available through the accessors below until the
  // next call.
  Status receive();
  // Forgets buffered data; decoding starts afresh with the next packet.
  void flush();

  int frameChannels() const noexcept { return frameChannels_; }
  int frameLength() const noexcept { return frameLength_; }
  // Start of the frame in samples, or INT64_MIN when the packet had no time.
  std::int64_t frameStart() const noexcept { return frameStart_; }
  const float* channel(int index) const noexcept { return channels_[static_cast<std::size_t>(index)]; }
  int lastError() const noexcept { return lastError_; }

 private:
  bool convert();

  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  SwrContext* converter_ = nullptr;
  int converterFormat_ = -1;
  int converterChannels_ = 0;
  std::vector<std::vector<float>> converted_;
  std::vector<const float*> channels_;
  std::vector<std::uint8_t*> outputs_;
  int frameChannels_ = 0;
  int frameLength_ = 0;
  std::int64_t frameStart_ = 0;
  int lastError_ = 0;
};

}  // namespace platform::audio
