#include "platform/audio/Output/OfflineAudioOutput.h"

#include <cmath>

namespace platform::audio {

OfflineAudioOutput::OfflineAudioOutput(std::size_t maximumFrames) : maximumFrames_(maximumFrames) {}

void OfflineAudioOutput::open(AudioOutputFormat format, AudioRenderer* renderer) {
  if (renderer == nullptr) throw AudioOutputError("no renderer");
  if (format.channels < 1 || !(format.sampleRate > 0) || !std::isfinite(format.sampleRate)) {
    throw AudioOutputError("unusable format");
  }
  if (maximumFrames_ == 0) throw AudioOutputError("no frames per render");
  format_ = format;
  storage_.assign(std::size_t(format.channels) * maximumFrames_, 0.0f);
  pointers_.resize(std::size_t(format.channels));
  for (std::size_t c = 0; c < pointers_.size(); ++c) pointers_[c] = storage_.data() + c * maximumFrames_;
  renderer_ = renderer;
}

void OfflineAudioOutput::close() {
  running_ = false;
  renderer_ = nullptr;
}

std::size_t OfflineAudioOutput::pull(std::size_t frames) {
  if (renderer_ == nullptr || frames > maximumFrames_) return 0;
  if (frames > 0) callRenderer(frames, pointers_.data(), pointers_.size());
  return frames;
}

void OfflineAudioOutput::callRenderer(std::size_t frames, float* const* buffers, std::size_t count) noexcept {
  renderer_->render(frames, buffers, count);
}

}  // namespace platform::audio
