#include "platform/audio/Encoding/FfmpegFileEncoder.h"

#include "platform/audio/Convert/SampleRateConverter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <span>
#include <string>

namespace platform::audio {

namespace {

constexpr int ioBufferBytes = 1 << 18;
constexpr std::size_t conversionFrames = 8192;

}  // namespace

struct FfmpegFileEncoder::State {
  Settings settings;
  AVFormatContext* format = nullptr;
  AVIOContext* io = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  std::unique_ptr<SampleRateConverter> converter;
  std::size_t frameSize = 0;   // samples per codec frame
  std::size_t filled = 0;      // samples gathered in `frame`
  std::int64_t pts = 0;
  bool headerWritten = false;
  std::vector<std::vector<float>> converted;
  std::vector<float*> convertedPointers;

  ~State() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    if (format) {
      format->pb = nullptr;
      avformat_free_context(format);
    }
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }
};

FfmpegFileEncoder::FfmpegFileEncoder(ByteSink& sink) : sink_(sink) {}

FfmpegFileEncoder::~FfmpegFileEncoder() = default;

int FfmpegFileEncoder::writePacket(void* opaque, std::uint8_t* data, int size) {
  auto* self = static_cast<FfmpegFileEncoder*>(opaque);
  if (const int error = self->sink_.write(data, std::size_t(size))) {
    self->sinkError_ = error;
    return AVERROR(error);
  }
  return size;
}

std::int64_t FfmpegFileEncoder::seekTo(void* opaque, std::int64_t offset, int whence) {
  auto* self = static_cast<FfmpegFileEncoder*>(opaque);
  if (whence & AVSEEK_SIZE) return self->sink_.size();
  std::int64_t target = offset;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: break;
    case SEEK_CUR: target = self->sink_.position() + offset; break;
    case SEEK_END: target = self->sink_.size() + offset; break;
    default: return AVERROR(EINVAL);
  }
  if (const int error = self->sink_.seek(target)) {
    self->sinkError_ = error;
    return AVERROR(error);
  }
  return target;
}

int FfmpegFileEncoder::open(const Settings& settings) {
  // Failures come back as statuses; FFmpeg's own notes would only clutter
  // standard error.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  state_ = std::make_unique<State>();
  State& s = *state_;
  s.settings = settings;
  const bool flac = settings.codec == Codec::flac;
  if (settings.channels < 1 || settings.fileRate < 1 || !(settings.inputRate > 0)) return AVERROR(EINVAL);

  const AVOutputFormat* container = av_guess_format(flac ? "flac" : "ipod", nullptr, nullptr);
  if (!container) return AVERROR_MUXER_NOT_FOUND;
  if (const int status = avformat_alloc_output_context2(&s.format, container, nullptr, nullptr); status < 0) {
    return status;
  }
  auto* buffer = static_cast<unsigned char*>(av_malloc(ioBufferBytes));
  if (!buffer) return AVERROR(ENOMEM);
  s.io = avio_alloc_context(buffer, ioBufferBytes, 1, this, nullptr, &writePacket, &seekTo);
  if (!s.io) {
    av_free(buffer);
    return AVERROR(ENOMEM);
  }
  s.format->pb = s.io;
  s.format->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;

  const AVCodec* encoder = avcodec_find_encoder(flac ? AV_CODEC_ID_FLAC : AV_CODEC_ID_AAC);
  if (!encoder) return AVERROR_ENCODER_NOT_FOUND;
  s.codec = avcodec_alloc_context3(encoder);
  if (!s.codec) return AVERROR(ENOMEM);
  s.codec->sample_rate = settings.fileRate;
  av_channel_layout_default(&s.codec->ch_layout, settings.channels);
  s.codec->time_base = AVRational{1, settings.fileRate};
  if (flac) {
    s.codec->sample_fmt = AV_SAMPLE_FMT_S32;
    s.codec->bits_per_raw_sample = 24;
  } else {
    s.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    s.codec->bit_rate = settings.bitRate;
    // Without noise substitution: the random noise it draws decodes with
    // peaks well above what went in (so the limiter's ceiling no longer
    // holds) and differently after every seek.
    if (const int status = av_opt_set_int(s.codec->priv_data, "aac_pns", 0, 0); status < 0) return status;
  }
  if (container->flags & AVFMT_GLOBALHEADER) s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  s.codec->flags |= AV_CODEC_FLAG_BITEXACT;
  if (const int status = avcodec_open2(s.codec, encoder, nullptr); status < 0) return status;

  s.stream = avformat_new_stream(s.format, nullptr);
  if (!s.stream) return AVERROR(ENOMEM);
  s.stream->time_base = AVRational{1, settings.fileRate};
  if (const int status = avcodec_parameters_from_context(s.stream->codecpar, s.codec); status < 0) return status;

  AVDictionary* options = nullptr;
  if (!flac) av_dict_set(&options, "movie_timescale", std::to_string(settings.fileRate).c_str(), 0);
  const int headerStatus = avformat_write_header(s.format, &options);
  av_dict_free(&options);
  if (headerStatus < 0) return headerStatus;
  s.headerWritten = true;

  s.frameSize = s.codec->frame_size > 0 ? std::size_t(s.codec->frame_size) : 4096;
  s.frame = av_frame_alloc();
  s.packet = av_packet_alloc();
  if (!s.frame || !s.packet) return AVERROR(ENOMEM);
  s.frame->format = s.codec->sample_fmt;
  s.frame->sample_rate = settings.fileRate;
  s.frame->nb_samples = int(s.frameSize);
  if (const int status = av_channel_layout_copy(&s.frame->ch_layout, &s.codec->ch_layout); status < 0) return status;
  if (const int status = av_frame_get_buffer(s.frame, 0); status < 0) return status;

  if (std::fabs(settings.inputRate - settings.fileRate) > 1e-9) {
    try {
      s.converter = std::make_unique<SampleRateConverter>(settings.inputRate, double(settings.fileRate),
                                                          settings.channels);
    } catch (const SampleRateConverterError&) {
      return AVERROR_EXTERNAL;
    }
    s.converted.assign(std::size_t(settings.channels), std::vector<float>(conversionFrames));
    for (auto& channel : s.converted) s.convertedPointers.push_back(channel.data());
  }
  return 0;
}

int FfmpegFileEncoder::write(const float* const* channels, std::size_t frames) {
  if (!state_ || !state_->headerWritten) return AVERROR(EINVAL);
  if (frames == 0) return 0;
  if (state_->converter) return convertAndFeed(channels, frames);
  return feed(channels, frames);
}

int FfmpegFileEncoder::convertAndFeed(const float* const* channels, std::size_t frames) {
  State& s = *state_;
  const std::span<float* const> output(s.convertedPointers);
  try {
    if (channels == nullptr) {
      // After the last input: the converter's tail.
      while (const std::size_t produced = s.converter->drain(output, conversionFrames)) {
        if (const int status = feed(s.convertedPointers.data(), produced); status < 0) return status;
      }
      return 0;
    }
    std::vector<const float*> input(std::size_t(s.settings.channels));
    for (std::size_t done = 0; done < frames;) {
      for (std::size_t c = 0; c < input.size(); ++c) input[c] = channels[c] + done;
      const auto step = s.converter->process(input, frames - done, output, conversionFrames);
      done += step.consumed;
      if (step.produced > 0) {
        if (const int status = feed(s.convertedPointers.data(), step.produced); status < 0) return status;
      }
      if (step.consumed == 0 && step.produced == 0) return AVERROR_EXTERNAL;
    }
  } catch (const SampleRateConverterError&) {
    return AVERROR_EXTERNAL;
  }
  return 0;
}

int FfmpegFileEncoder::feed(const float* const* channels, std::size_t frames) {
  State& s = *state_;
  const int count = s.settings.channels;
  std::size_t done = 0;
  while (done < frames) {
    const std::size_t take = std::min(frames - done, s.frameSize - s.filled);
    // The codec may still hold the last frame's buffers: start a fresh one.
    if (s.filled == 0) {
      if (const int status = av_frame_make_writable(s.frame); status < 0) return status;
    }
    if (s.settings.codec == Codec::flac) {
      // Interleaved 32-bit words holding 24-bit samples in their top bits.
      auto* out = reinterpret_cast<std::int32_t*>(s.frame->data[0]) + s.filled * std::size_t(count);
      for (int c = 0; c < count; ++c) {
        const float* in = channels[c] + done;
        for (std::size_t i = 0; i < take; ++i) {
          float v = in[i] * 8388608.0f;
          v = v == v ? std::clamp(v, -8388608.0f, 8388607.0f) : 0.0f;
          out[i * std::size_t(count) + std::size_t(c)] = std::int32_t(std::lrint(v)) * 256;
        }
      }
    } else {
      for (int c = 0; c < count; ++c) {
        std::memcpy(reinterpret_cast<float*>(s.frame->extended_data[c]) + s.filled, channels[c] + done,
                    take * sizeof(float));
      }
    }
    s.filled += take;
    done += take;
    if (s.filled == s.frameSize) {
      if (const int status = sendFrame(s.frameSize); status < 0) return status;
    }
  }
  return 0;
}

int FfmpegFileEncoder::sendFrame(std::size_t frames) {
  State& s = *state_;
  s.frame->nb_samples = int(frames);
  s.frame->pts = s.pts;
  s.pts += std::int64_t(frames);
  const int status = avcodec_send_frame(s.codec, s.frame);
  s.filled = 0;
  s.frame->nb_samples = int(s.frameSize);
  if (status < 0) return status;
  return drainPackets();
}

int FfmpegFileEncoder::drainPackets() {
  State& s = *state_;
  while (true) {
    const int status = avcodec_receive_packet(s.codec, s.packet);
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return 0;
    if (status < 0) return status;
    av_packet_rescale_ts(s.packet, s.codec->time_base, s.stream->time_base);
    s.packet->stream_index = s.stream->index;
    const int written = av_write_frame(s.format, s.packet);
    av_packet_unref(s.packet);
    if (written < 0) return written;
  }
}

int FfmpegFileEncoder::finish() {
  if (!state_ || !state_->headerWritten) return AVERROR(EINVAL);
  State& s = *state_;
  if (s.converter) {
    if (const int status = convertAndFeed(nullptr, 0); status < 0) return status;
  }
  if (s.filled > 0) {
    if (const int status = sendFrame(s.filled); status < 0) return status;
  }
  if (const int status = avcodec_send_frame(s.codec, nullptr); status < 0) return status;
  if (const int status = drainPackets(); status < 0) return status;
  if (const int status = av_write_trailer(s.format); status < 0) return status;
  s.headerWritten = false;
  avio_flush(s.io);
  if (s.io->error < 0) return s.io->error;
  return sinkError_ ? -sinkError_ : 0;
}

}  // namespace platform::audio
