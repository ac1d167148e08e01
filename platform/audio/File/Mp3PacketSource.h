// Packets of an MPEG Layer III file taken straight from its frame index, on
// a timeline without the decoder's own delay. Nothing is trimmed for the
// encoder: its delay and padding stay in the stream for the caller's rules.
#pragma once

#include <memory>

#include "platform/audio/File/FileWindow.h"
#include "platform/audio/File/Mp3FrameIndex.h"
#include "platform/audio/File/PacketSource.h"

namespace platform::audio {

class Mp3PacketSource final : public PacketSource {
 public:
  Mp3PacketSource(int fd, std::uint64_t fileSize, std::shared_ptr<const Mp3FrameIndex> index);
  ~Mp3PacketSource() override;

  const AVCodecParameters* codecParameters() const override { return parameters_; }
  double sampleRate() const override { return index_->sampleRate; }
  int channelCount() const override { return index_->channels; }
  std::int64_t length() const override;
  bool read(AVPacket* packet) override;
  bool seek(std::int64_t target, int attempt) override;
  bool exactTimes() const override { return true; }

 private:
  std::shared_ptr<const Mp3FrameIndex> index_;
  FileWindow file_;
  AVCodecParameters* parameters_ = nullptr;
  std::int64_t next_ = 0;
};

}  // namespace platform::audio
