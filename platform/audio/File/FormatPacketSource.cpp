#include "platform/audio/File/FormatPacketSource.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "platform/audio/File/AudioFileError.h"
#include "platform/audio/File/DeclaredPcmLength.h"
#include "platform/audio/File/FileWindow.h"

namespace platform::audio {

namespace {

constexpr int kIoBufferBytes = 64 * 1024;
// Samples decoded ahead of a seek target for codecs whose frames depend on
// the ones before (transform codecs overlap by one frame).
constexpr std::int64_t kOverlapPreroll = 4096;

[[noreturn]] void cannotOpen(const char* what) { throw AudioFileError(AudioFileError::Kind::cannotOpen, what); }

bool isPcm(AVCodecID id) { return id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT; }

bool isIntraOnly(AVCodecID id) {
  return isPcm(id) || id == AV_CODEC_ID_FLAC || id == AV_CODEC_ID_ALAC || id == AV_CODEC_ID_WAVPACK;
}

}  // namespace

// The file as libavformat sees it: reads and seeks on our descriptor.
struct FormatPacketSource::Io {
  int fd;
  std::uint64_t size;
  std::uint64_t position = 0;

  static int readPacket(void* opaque, std::uint8_t* buffer, int count) {
    auto* io = static_cast<Io*>(opaque);
    for (;;) {
      const ssize_t got = ::pread(io->fd, buffer, static_cast<std::size_t>(count), static_cast<off_t>(io->position));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return AVERROR(errno);
      if (got == 0) return AVERROR_EOF;
      io->position += static_cast<std::uint64_t>(got);
      return static_cast<int>(got);
    }
  }

  static std::int64_t seekTo(void* opaque, std::int64_t offset, int whence) {
    auto* io = static_cast<Io*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return static_cast<std::int64_t>(io->size);
    std::int64_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<std::int64_t>(io->position);
    else if (whence == SEEK_END) base = static_cast<std::int64_t>(io->size);
    else if (whence != SEEK_SET) return AVERROR(EINVAL);
    std::int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return AVERROR(EINVAL);
    io->position = static_cast<std::uint64_t>(target);
    return target;
  }
};

FormatPacketSource::FormatPacketSource(int fd, std::uint64_t fileSize, std::string nameHint)
    : io_(std::make_unique<Io>(Io{fd, fileSize})), nameHint_(std::move(nameHint)) {
  openContext();
  try {
    const AVCodecParameters* parameters = stream_->codecpar;
    sampleRate_ = parameters->sample_rate;
    channels_ = parameters->ch_layout.nb_channels;
    if (sampleRate_ <= 0 || channels_ <= 0) cannotOpen("no sample rate or channels");
    preroll_ = isIntraOnly(parameters->codec_id) ? 0 : kOverlapPreroll;
    exactTimes_ = stream_->time_base.num == 1 && stream_->time_base.den == sampleRate_;
    length_ = declaredLength();
    if (length_ < 0) scan();
    lastPacketFrames_ = packetTableSlack();
  } catch (...) {
    closeContext();
    throw;
  }
}

FormatPacketSource::~FormatPacketSource() { closeContext(); }

void FormatPacketSource::openContext() {
  io_->position = 0;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  if (buffer == nullptr) cannotOpen("out of memory");
  avio_ = avio_alloc_context(buffer, kIoBufferBytes, 0, io_.get(), &Io::readPacket, nullptr, &Io::seekTo);
  if (avio_ == nullptr) {
    av_free(buffer);
    cannotOpen("out of memory");
  }
  context_ = avformat_alloc_context();
  if (context_ == nullptr) {
    closeContext();
    cannotOpen("out of memory");
  }
  context_->pb = avio_;
  context_->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (avformat_open_input(&context_, nameHint_.c_str(), nullptr, nullptr) < 0) {
    context_ = nullptr;  // freed by the failed open
    closeContext();
    cannotOpen("not a recognised audio file");
  }
  if (avformat_find_stream_info(context_, nullptr) < 0) {
    closeContext();
    cannotOpen("stream information unreadable");
  }
  streamIndex_ = av_find_best_stream(context_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (streamIndex_ < 0) {
    closeContext();
    cannotOpen("no audio stream");
  }
  for (unsigned i = 0; i < context_->nb_streams; ++i) {
    if (static_cast<int>(i) != streamIndex_) context_->streams[i]->discard = AVDISCARD_ALL;
  }
  stream_ = context_->streams[streamIndex_];
}

void FormatPacketSource::closeContext() {
  if (context_ != nullptr) avformat_close_input(&context_);
  if (avio_ != nullptr) {
    av_freep(&avio_->buffer);
    avio_context_free(&avio_);
  }
  stream_ = nullptr;
}

const AVCodecParameters* FormatPacketSource::codecParameters() const { return stream_->codecpar; }

std::int64_t FormatPacketSource::toSamples(std::int64_t time) const {
  return av_rescale_q_rnd(time, stream_->time_base, AVRational{1, sampleRate_},
                          static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

// What the container declares, or -1 when it declares nothing exact.
std::int64_t FormatPacketSource::declaredLength() {
  const AVCodecParameters* parameters = stream_->codecpar;
  const std::string format = context_->iformat->name;
  if (isPcm(parameters->codec_id) && parameters->block_align > 0 && (format == "wav" || format == "caf")) {
    FileWindow file(io_->fd, io_->size, 4096);
    auto bytes = format == "wav" ? declaredWavDataBytes(file) : declaredCafDataBytes(file);
    if (bytes) {
      const std::uint64_t frames = *bytes / static_cast<std::uint64_t>(parameters->block_align);
      return static_cast<std::int64_t>(std::min<std::uint64_t>(frames, std::numeric_limits<std::int64_t>::max()));
    }
  }
  const bool declares = format == "wav" || format == "w64" || format == "aiff" || format == "caf" ||
                        format == "flac" || format.starts_with("mov,");
  if (declares && stream_->duration != AV_NOPTS_VALUE && stream_->duration > 0) {
    return toSamples(stream_->duration);
  }
  return -1;
}

// A compressed CAF's length is the sum of its packet table; the last
// packet's frames, by which that may exceed what the packets decode to.
std::int64_t FormatPacketSource::packetTableSlack() {
  if (std::string(context_->iformat->name) != "caf" || isPcm(stream_->codecpar->codec_id)) return 0;
  const int entries = avformat_index_get_entries_count(stream_);
  if (entries < 1) return 0;
  const AVIndexEntry* last = avformat_index_get_entry(stream_, entries - 1);
  if (last == nullptr) return 0;
  return std::clamp<std::int64_t>(length_ - toSamples(last->timestamp), 0, length_);
}

// Reads every packet once: the length is where the last one ends, and the
// packet positions let seeks land on exact times later.
void FormatPacketSource::scan() {
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr) cannotOpen("out of memory");
  std::int64_t end = 0;
  std::int64_t running = 0;
  bool byPosition = true;
  for (;;) {
    const int status = av_read_frame(context_, packet);
    if (status == AVERROR_EOF) break;
    if (status < 0) {
      av_packet_free(&packet);
      cannotOpen("packets unreadable");
    }
    if (packet->stream_index == streamIndex_) {
      std::int64_t start = packet->pts != AV_NOPTS_VALUE ? toSamples(packet->pts) : running;
      const std::int64_t duration = packet->duration > 0 ? toSamples(packet->duration) : 0;
      if (packet->pos < 0 || (!scannedPositions_.empty() && packet->pos <= scannedPositions_.back())) {
        byPosition = false;
      }
      scannedPositions_.push_back(packet->pos);
      scannedTimes_.push_back(start);
      running = start + duration;
      end = std::max(end, running);
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  if (!byPosition) {
    scannedPositions_.clear();
    scannedTimes_.clear();
  } else {
    exactTimes_ = true;
  }
  length_ = end;
  seek(0, 0);
}

bool FormatPacketSource::read(AVPacket* packet) {
  // A reopen that failed (the file went away) leaves no container.
  if (context_ == nullptr) throw AudioFileError(AudioFileError::Kind::readFailed, "file no longer readable");
  for (;;) {
    av_packet_unref(packet);
    const int status = av_read_frame(context_, packet);
    if (status == AVERROR_EOF) return false;
    if (status < 0) throw AudioFileError(AudioFileError::Kind::readFailed, "packet unreadable");
    if (packet->stream_index != streamIndex_) continue;
    const AVCodecParameters* parameters = stream_->codecpar;
    if (isPcm(parameters->codec_id) && parameters->block_align > 0) {
      // A file cut off inside a frame ends with a part of one.
      packet->size -= packet->size % parameters->block_align;
      if (packet->size == 0) return false;
    }
    if (!scannedPositions_.empty()) {
      auto at = std::lower_bound(scannedPositions_.begin(), scannedPositions_.end(), packet->pos);
      packet->pts = at != scannedPositions_.end() && *at == packet->pos
                        ? scannedTimes_[static_cast<std::size_t>(at - scannedPositions_.begin())]
                        : AV_NOPTS_VALUE;
    } else {
      const std::int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      packet->pts = time != AV_NOPTS_VALUE ? toSamples(time) : AV_NOPTS_VALUE;
    }
    packet->dts = packet->pts;
    packet->duration = packet->duration > 0 ? toSamples(packet->duration) : 0;
    return true;
  }
}

bool FormatPacketSource::seek(std::int64_t target, int attempt) {
  const std::int64_t margin = attempt == 0 ? preroll_ : kOverlapPreroll << std::min(attempt, 8);
  const std::int64_t wanted = target - margin;
  // A reopen that failed before left no container to seek in.
  const bool hasContainer = context_ != nullptr;
  if (hasContainer && !scannedTimes_.empty()) {
    auto after = std::upper_bound(scannedTimes_.begin(), scannedTimes_.end(), wanted);
    const std::size_t at = after == scannedTimes_.begin() ? 0 : static_cast<std::size_t>(after - scannedTimes_.begin()) - 1;
    if (at > 0 && av_seek_frame(context_, streamIndex_, scannedPositions_[at], AVSEEK_FLAG_BYTE) >= 0) return false;
  } else if (hasContainer && wanted > 0 && attempt < 4) {
    const std::int64_t time = av_rescale_q_rnd(wanted, AVRational{1, sampleRate_}, stream_->time_base, AV_ROUND_DOWN);
    if (avformat_seek_file(context_, streamIndex_, std::numeric_limits<std::int64_t>::min(), time, time, 0) >= 0) {
      return false;
    }
  }
  // From the very beginning: open the container afresh, which every demuxer
  // supports, whatever its seeking.
  closeContext();
  openContext();
  return true;
}

}  // namespace platform::audio
