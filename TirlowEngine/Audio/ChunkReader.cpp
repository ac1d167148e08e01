#include "TirlowEngine/Audio/ChunkReader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "TirlowEngine/Audio/AudioError.h"

namespace tirlow {

ChunkReader::ChunkReader(std::shared_ptr<const AudioSource> source, std::int64_t start, std::int64_t capacity)
    : source_(std::move(source)), file_(openAudioFile(source_->url())) {
  const std::int64_t position = start + source_->leadingTrim();
  if (position > 0) file_->setPosition(position);
  try {
    buffer_ = std::make_unique<PcmBuffer>(file_->sampleRate(), file_->channelCount(), capacity);
  } catch (const std::bad_alloc&) {
    throw AudioError::damaged(source_->fileName());
  } catch (const std::length_error&) {
    throw AudioError::damaged(source_->fileName());
  }
  end_ = source_->leadingTrim() + source_->info().frames;
}

const PcmBuffer* ChunkReader::next() {
  if (!fileExists(source_->url())) throw AudioError::missing(source_->fileName());
  const std::int64_t remaining = end_ - file_->position();
  if (remaining < 1) return nullptr;
  std::int64_t got = 0;
  try {
    got = file_->read(buffer_->channels(), std::min(remaining, buffer_->capacity()));
  } catch (const platform::audio::AudioFileError&) {
    if (fileExists(source_->url())) throw AudioError::damaged(source_->fileName());
    throw AudioError::missing(source_->fileName());
  }
  if (got == 0) throw AudioError::damaged(source_->fileName());
  buffer_->setFrameLength(got);
  return buffer_.get();
}

void mixToMono(const PcmBuffer& chunk, PcmBuffer& mono) {
  const std::int64_t frames = chunk.frameLength();
  const int channels = chunk.channelCount();
  float* out = mono.channel(0);
  std::memcpy(out, chunk.channel(0), static_cast<std::size_t>(frames) * sizeof(float));
  for (int c = 1; c < channels; ++c) {
    const float* in = chunk.channel(c);
    for (std::int64_t i = 0; i < frames; ++i) out[i] += in[i];
  }
  if (channels >= 2) {
    const float scale = 1.0f / static_cast<float>(channels);
    for (std::int64_t i = 0; i < frames; ++i) out[i] *= scale;
  }
  mono.setFrameLength(frames);
}

}  // namespace tirlow
