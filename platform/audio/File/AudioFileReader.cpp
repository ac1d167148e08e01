#include "platform/audio/File/AudioFileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "platform/audio/File/FormatPacketSource.h"
#include "platform/audio/File/FrameDecoder.h"
#include "platform/audio/File/Mp3FrameIndex.h"
#include "platform/audio/File/Mp3PacketSource.h"

namespace platform::audio {

namespace {

// Seeks that land after their target are retried with more warm-up; after
// this many the source restarts from the beginning.
constexpr int kSeekAttempts = 6;

void quietLibav() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

[[noreturn]] void readFailed(const char* what) { throw AudioFileError(AudioFileError::Kind::readFailed, what); }

}  // namespace

struct AudioFileReader::Impl {
  int fd = -1;
  std::unique_ptr<PacketSource> source;
  std::unique_ptr<FrameDecoder> decoder;
  AVPacket* packet = nullptr;
  std::int64_t length = 0;
  int channels = 0;

  // The decoded frame being handed out: its timeline start, length and how
  // much of it is used up.
  bool staged = false;
  std::int64_t stagedStart = 0;
  std::int64_t stagedLength = 0;
  std::int64_t stagedUsed = 0;
  // Where the next decoded frame starts when its own time is not used.
  std::int64_t expectedStart = INT64_MIN;
  bool inputEnded = false;
  bool decoderEnded = false;
  // Decode errors in packets that end before this are warm-up and ignored.
  std::int64_t warmUpEnd = INT64_MIN;
  std::int64_t lastPacketEnd = INT64_MIN;
  bool needsSeek = false;

  ~Impl() {
    av_packet_free(&packet);
    decoder.reset();
    source.reset();
    if (fd >= 0) ::close(fd);
  }

  bool inWarmUp() const { return lastPacketEnd != INT64_MIN && lastPacketEnd <= warmUpEnd; }

  void restartDecoding() {
    decoder->flush();
    staged = false;
    inputEnded = false;
    decoderEnded = false;
    expectedStart = INT64_MIN;
    lastPacketEnd = INT64_MIN;
  }

  // Stages the next decoded frame; false at the end of the data.
  bool decodeNext() {
    for (;;) {
      if (decoderEnded) return false;
      const auto status = decoder->receive();
      if (status == FrameDecoder::Status::frame) {
        if (decoder->frameChannels() != channels) readFailed("channel count changed");
        std::int64_t start = decoder->frameStart();
        if (start == INT64_MIN || (!source->exactTimes() && expectedStart != INT64_MIN)) start = expectedStart;
        if (start == INT64_MIN) start = 0;
        staged = true;
        stagedStart = start;
        stagedLength = decoder->frameLength();
        stagedUsed = 0;
        expectedStart = start + stagedLength;
        return true;
      }
      if (status == FrameDecoder::Status::ended) {
        decoderEnded = true;
        return false;
      }
      if (status == FrameDecoder::Status::failed) {
        if (!inWarmUp()) readFailed("decoding failed");
        continue;
      }
      // The decoder wants input.
      if (inputEnded) {
        decoder->send(nullptr);
        continue;
      }
      if (!source->read(packet)) {
        inputEnded = true;
        decoder->send(nullptr);
        continue;
      }
      lastPacketEnd = packet->pts != AV_NOPTS_VALUE ? packet->pts + packet->duration : INT64_MIN;
      const int sent = decoder->send(packet);
      if (sent < 0 && sent != AVERROR(EAGAIN) && !inWarmUp()) readFailed("decoding failed");
    }
  }

  void seekTo(std::int64_t target) {
    warmUpEnd = target;
    for (int attempt = 0;; ++attempt) {
      bool fromStart = false;
      try {
        fromStart = source->seek(target, attempt);
        // From the very beginning a new decoder starts exactly as the first
        // read did; a flushed one may keep state the first frames depend on.
        if (fromStart) decoder = std::make_unique<FrameDecoder>(source->codecParameters());
      } catch (const AudioFileError& error) {
        readFailed(error.what());
      }
      restartDecoding();
      // Only now: while the source has not moved, the decoder's state
      // belongs to the old place, and the next read seeks again rather
      // than hand that out.
      needsSeek = false;
      if (!decodeNext()) return;
      if (stagedStart <= target || fromStart || attempt + 1 >= kSeekAttempts) return;
    }
  }
};

AudioFileReader::AudioFileReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioFileReader::~AudioFileReader() = default;

std::unique_ptr<AudioFileReader> AudioFileReader::open(const std::filesystem::path& path) {
  quietLibav();
  auto impl = std::make_unique<Impl>();
  // Without blocking: a named pipe in place of the file must fail, not wait
  // for a writer. Reads of the regular file then block as usual.
  impl->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (impl->fd < 0) {
    throw AudioFileError(AudioFileError::Kind::cannotOpen, std::system_error(errno, std::generic_category()).what());
  }
  struct stat status {};
  if (::fstat(impl->fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    throw AudioFileError(AudioFileError::Kind::cannotOpen, "not a regular file");
  }
  if (const int flags = ::fcntl(impl->fd, F_GETFL); flags < 0 || ::fcntl(impl->fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    throw AudioFileError(AudioFileError::Kind::cannotOpen, std::system_error(errno, std::generic_category()).what());
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  try {
    if (auto index = Mp3FrameIndex::forFile(impl->fd, status)) {
      impl->source = std::make_unique<Mp3PacketSource>(impl->fd, size, std::move(index));
    } else {
      impl->source = std::make_unique<FormatPacketSource>(impl->fd, size, path.filename().string());
    }
  } catch (const std::system_error& error) {
    throw AudioFileError(AudioFileError::Kind::cannotOpen, error.what());
  }
  impl->decoder = std::make_unique<FrameDecoder>(impl->source->codecParameters());
  impl->packet = av_packet_alloc();
  if (impl->packet == nullptr) throw AudioFileError(AudioFileError::Kind::cannotOpen, "out of memory");
  impl->length = impl->source->length();
  impl->channels = impl->source->channelCount();
  impl->warmUpEnd = INT64_MIN;
  return std::unique_ptr<AudioFileReader>(new AudioFileReader(std::move(impl)));
}

double AudioFileReader::sampleRate() const noexcept { return impl_->source->sampleRate(); }
int AudioFileReader::channelCount() const noexcept { return impl_->channels; }
std::int64_t AudioFileReader::length() const noexcept { return impl_->length; }

void AudioFileReader::setPosition(std::int64_t frame) {
  frame = std::clamp<std::int64_t>(frame, 0, impl_->length);
  if (frame == position_) return;
  position_ = frame;
  impl_->needsSeek = true;
}

std::int64_t AudioFileReader::read(std::span<float* const> channels, std::int64_t frames) {
  Impl& r = *impl_;
  if (channels.size() < static_cast<std::size_t>(r.channels)) readFailed("too few channel buffers");
  const std::int64_t wanted = std::min(frames, r.length - position_);
  if (wanted <= 0) return 0;
  try {
    if (r.needsSeek) r.seekTo(position_);
    std::int64_t done = 0;
    while (done < wanted) {
      if (!r.staged && !r.decodeNext()) break;
      const std::int64_t at = r.stagedStart + r.stagedUsed;
      const std::int64_t left = r.stagedLength - r.stagedUsed;
      if (at + left <= position_) {
        r.staged = false;
        continue;
      }
      if (at < position_) {
        r.stagedUsed += position_ - at;
        continue;
      }
      if (at > position_) {
        // A hole in the packet times: silence until the next frame starts.
        const std::int64_t gap = std::min(at - position_, wanted - done);
        for (int c = 0; c < r.channels; ++c) std::fill_n(channels[c] + done, gap, 0.0f);
        done += gap;
        position_ += gap;
        continue;
      }
      const std::int64_t count = std::min(left, wanted - done);
      for (int c = 0; c < r.channels; ++c) {
        std::memcpy(channels[c] + done, r.decoder->channel(c) + r.stagedUsed, static_cast<std::size_t>(count) * sizeof(float));
      }
      r.stagedUsed += count;
      if (r.stagedUsed == r.stagedLength) r.staged = false;
      done += count;
      position_ += count;
    }
    return done;
  } catch (const std::system_error& error) {
    readFailed(error.what());
  }
}

}  // namespace platform::audio
