// Packets from a libavformat demuxer (WAV, AIFF, CAF, MP4/M4A, FLAC, ADTS
// and whatever else it knows), read through our own open file. Lengths come
// from what the container declares (the edit list of an MP4, the data size
// of a WAV or CAF); a container that declares none is scanned once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/audio/File/PacketSource.h"

extern "C" {
struct AVFormatContext;
struct AVIOContext;
struct AVStream;
}

namespace platform::audio {

class FormatPacketSource final : public PacketSource {
 public:
  // `nameHint` is the file name; its extension helps the format probe.
  // Throws AudioFileError (cannotOpen).
  FormatPacketSource(int fd, std::uint64_t fileSize, std::string nameHint);
  ~FormatPacketSource() override;

  const AVCodecParameters* codecParameters() const override;
  double sampleRate() const override { return sampleRate_; }
  int channelCount() const override { return channels_; }
  std::int64_t length() const override { return length_; }
  bool read(AVPacket* packet) override;
  bool seek(std::int64_t target, int attempt) override;
  bool exactTimes() const override { return exactTimes_; }
  std::int64_t lastPacketFrames() const override { return lastPacketFrames_; }

 private:
  struct Io;
  void openContext();
  void closeContext();
  std::int64_t declaredLength();
  std::int64_t packetTableSlack();
  void scan();
  std::int64_t toSamples(std::int64_t time) const;

  std::unique_ptr<Io> io_;
  std::string nameHint_;
  AVFormatContext* context_ = nullptr;
  AVIOContext* avio_ = nullptr;
  AVStream* stream_ = nullptr;
  int streamIndex_ = -1;
  int sampleRate_ = 0;
  int channels_ = 0;
  std::int64_t length_ = 0;
  std::int64_t preroll_ = 0;
  bool exactTimes_ = false;
  std::int64_t lastPacketFrames_ = 0;
  // Packet positions and times of a scanned file, in file order.
  std::vector<std::int64_t> scannedPositions_;
  std::vector<std::int64_t> scannedTimes_;
};

}  // namespace platform::audio
