// Offline rendering: the renderer is called on the caller's thread, at most
// `maximumFrames` frames per pull, into channel buffers made when the output
// is opened.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/audio/Output/AudioOutput.h"

namespace platform::audio {

class OfflineAudioOutput : public AudioOutput {
 public:
  explicit OfflineAudioOutput(std::size_t maximumFrames);

  Kind kind() const noexcept override { return Kind::manual; }
  // Throws AudioOutputError without a renderer, with no channels, a rate
  // that is not above 0 or a frame limit of 0.
  void open(AudioOutputFormat format, AudioRenderer* renderer) override;
  void start() override { running_ = true; }
  void pause() override { running_ = false; }
  bool isRunning() const noexcept override { return running_; }
  void close() override;

  std::size_t maximumFrames() const noexcept { return maximumFrames_; }
  bool isOpen() const noexcept { return renderer_ != nullptr; }
  const AudioOutputFormat& format() const noexcept { return format_; }

  // Renders `frames` frames into the buffers and returns how many are
  // there: 0 when closed, not open or asked for more than maximumFrames.
  std::size_t pull(std::size_t frames);
  // The buffer of one channel; the first pulled frames are valid.
  const float* channel(std::size_t index) const noexcept { return pointers_[index]; }
  std::size_t channelCount() const noexcept { return pointers_.size(); }

 protected:
  // The one place the renderer is called from; subclasses may wrap it.
  virtual void callRenderer(std::size_t frames, float* const* buffers, std::size_t count) noexcept;

 private:
  std::size_t maximumFrames_;
  AudioOutputFormat format_;
  AudioRenderer* renderer_ = nullptr;
  std::vector<float> storage_;
  std::vector<float*> pointers_;
  bool running_ = false;
};

}  // namespace platform::audio
