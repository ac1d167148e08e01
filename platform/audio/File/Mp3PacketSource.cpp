#include "platform/audio/File/Mp3PacketSource.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "platform/audio/File/AudioFileError.h"

namespace platform::audio {

namespace {
// A frame may draw up to 511 bytes from earlier frames (the bit reservoir),
// and its output depends on the frame before it; starting this many bytes
// and at least this many frames early gives the decoder everything.
constexpr std::uint64_t kWarmUpBytes = 2048;
constexpr std::int64_t kWarmUpFrames = 3;
}  // namespace

Mp3PacketSource::Mp3PacketSource(int fd, std::uint64_t fileSize, std::shared_ptr<const Mp3FrameIndex> index)
    : index_(std::move(index)), file_(fd, fileSize, 256 * 1024), parameters_(avcodec_parameters_alloc()) {
  if (parameters_ == nullptr) throw AudioFileError(AudioFileError::Kind::cannotOpen, "out of memory");
  parameters_->codec_type = AVMEDIA_TYPE_AUDIO;
  parameters_->codec_id = AV_CODEC_ID_MP3;
  parameters_->sample_rate = index_->sampleRate;
  av_channel_layout_default(&parameters_->ch_layout, index_->channels);
}

Mp3PacketSource::~Mp3PacketSource() { avcodec_parameters_free(&parameters_); }

std::int64_t Mp3PacketSource::length() const {
  return std::max<std::int64_t>(index_->frameCount() * index_->samplesPerFrame - Mp3FrameIndex::kDecoderDelay, 0);
}

bool Mp3PacketSource::read(AVPacket* packet) {
  if (next_ >= index_->frameCount()) return false;
  const auto at = static_cast<std::size_t>(next_);
  auto bytes = file_.bytes(index_->offsets[at], index_->sizes[at]);
  if (bytes.empty()) throw AudioFileError(AudioFileError::Kind::readFailed, "file shorter than its frames");
  av_packet_unref(packet);
  if (av_new_packet(packet, static_cast<int>(bytes.size())) < 0) {
    throw AudioFileError(AudioFileError::Kind::readFailed, "out of memory");
  }
  std::memcpy(packet->data, bytes.data(), bytes.size());
  packet->pts = packet->dts = next_ * index_->samplesPerFrame - Mp3FrameIndex::kDecoderDelay;
  packet->duration = index_->samplesPerFrame;
  ++next_;
  return true;
}

bool Mp3PacketSource::seek(std::int64_t target, int attempt) {
  const std::int64_t frame = std::max<std::int64_t>(target + Mp3FrameIndex::kDecoderDelay, 0) / index_->samplesPerFrame;
  std::int64_t start = std::min(frame, index_->frameCount());
  std::uint64_t bytes = 0;
  const std::int64_t frames = kWarmUpFrames << attempt;
  while (start > 0 && (frame - start < frames || bytes < (kWarmUpBytes << attempt))) {
    --start;
    bytes += index_->sizes[static_cast<std::size_t>(start)];
  }
  next_ = start;
  return start == 0;
}

}  // namespace platform::audio
