#include "platform/audio/File/FrameDecoder.h"

#include <climits>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "platform/audio/File/AudioFileError.h"

namespace platform::audio {

FrameDecoder::FrameDecoder(const AVCodecParameters* parameters) {
  // The MPEG decoder has a float variant that needs no conversion.
  const AVCodec* codec = parameters->codec_id == AV_CODEC_ID_MP3 ? avcodec_find_decoder_by_name("mp3float") : nullptr;
  if (codec == nullptr) codec = avcodec_find_decoder(parameters->codec_id);
  if (codec == nullptr) throw AudioFileError(AudioFileError::Kind::cannotOpen, "no decoder for this codec");
  context_ = avcodec_alloc_context3(codec);
  frame_ = av_frame_alloc();
  if (context_ == nullptr || frame_ == nullptr) {
    avcodec_free_context(&context_);
    av_frame_free(&frame_);
    throw AudioFileError(AudioFileError::Kind::cannotOpen, "out of memory");
  }
  int status = avcodec_parameters_to_context(context_, parameters);
  if (status >= 0) {
    // Packet times are already in samples; priming is cut by time, not by
    // the decoder, so that it is cut the same way after a seek.
    context_->pkt_timebase = AVRational{1, parameters->sample_rate > 0 ? parameters->sample_rate : 1};
    context_->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    context_->thread_count = 1;
    context_->request_sample_fmt = AV_SAMPLE_FMT_FLTP;
    status = avcodec_open2(context_, codec, nullptr);
  }
  if (status < 0) {
    avcodec_free_context(&context_);
    av_frame_free(&frame_);
    throw AudioFileError(AudioFileError::Kind::cannotOpen, "decoder does not open");
  }
}

FrameDecoder::~FrameDecoder() {
  swr_free(&converter_);
  av_frame_free(&frame_);
  avcodec_free_context(&context_);
}

int FrameDecoder::send(const AVPacket* packet) {
  const int status = avcodec_send_packet(context_, packet);
  lastError_ = status < 0 ? status : 0;
  return status;
}

FrameDecoder::Status FrameDecoder::receive() {
  const int status = avcodec_receive_frame(context_, frame_);
  if (status == AVERROR(EAGAIN)) return Status::needsInput;
  if (status == AVERROR_EOF) return Status::ended;
  if (status < 0) {
    lastError_ = status;
    return Status::failed;
  }
  frameChannels_ = frame_->ch_layout.nb_channels;
  frameLength_ = frame_->nb_samples;
  const std::int64_t time = frame_->best_effort_timestamp != AV_NOPTS_VALUE ? frame_->best_effort_timestamp : frame_->pts;
  frameStart_ = time == AV_NOPTS_VALUE ? INT64_MIN : time;
  if (!convert()) {
    lastError_ = AVERROR(EINVAL);
    return Status::failed;
  }
  return Status::frame;
}

bool FrameDecoder::convert() {
  channels_.assign(static_cast<std::size_t>(frameChannels_), nullptr);
  if (frameChannels_ <= 0) return false;
  if (frame_->format == AV_SAMPLE_FMT_FLTP) {
    for (int c = 0; c < frameChannels_; ++c) channels_[c] = reinterpret_cast<const float*>(frame_->extended_data[c]);
    return true;
  }
  if (converter_ == nullptr || converterFormat_ != frame_->format || converterChannels_ != frameChannels_) {
    swr_free(&converter_);
    const int rate = frame_->sample_rate > 0 ? frame_->sample_rate : 48000;
    if (swr_alloc_set_opts2(&converter_, &frame_->ch_layout, AV_SAMPLE_FMT_FLTP, rate, &frame_->ch_layout,
                            static_cast<AVSampleFormat>(frame_->format), rate, 0, nullptr) < 0 ||
        swr_init(converter_) < 0) {
      swr_free(&converter_);
      return false;
    }
    converterFormat_ = frame_->format;
    converterChannels_ = frameChannels_;
  }
  converted_.resize(static_cast<std::size_t>(frameChannels_));
  outputs_.resize(static_cast<std::size_t>(frameChannels_));
  for (int c = 0; c < frameChannels_; ++c) {
    if (converted_[c].size() < static_cast<std::size_t>(frameLength_)) converted_[c].resize(frameLength_);
    outputs_[c] = reinterpret_cast<std::uint8_t*>(converted_[c].data());
    channels_[c] = converted_[c].data();
  }
  const int done = swr_convert(converter_, outputs_.data(), frameLength_,
                               const_cast<const std::uint8_t**>(frame_->extended_data), frameLength_);
  return done == frameLength_;
}

void FrameDecoder::flush() {
  avcodec_flush_buffers(context_);
  lastError_ = 0;
}

}  // namespace platform::audio
