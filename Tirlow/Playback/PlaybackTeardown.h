// Owns what must stop when an engine goes away: the audio output, the core
// it renders from and every bank made and not yet removed. run() stops them
// in a fixed order (the output first, so the render thread is gone before a
// bank or the core can be freed); it also runs on destruction.
#pragma once

#include <memory>
#include <vector>

#include "Tirlow/Playback/PlaybackBank.h"
#include "Tirlow/Playback/PlaybackCore.h"
#include "platform/audio/Output/AudioOutput.h"

namespace tirlow {

class PlaybackTeardown {
 public:
  PlaybackTeardown(std::unique_ptr<platform::audio::AudioOutput> output, std::unique_ptr<PlaybackCore> core);
  ~PlaybackTeardown();
  PlaybackTeardown(const PlaybackTeardown&) = delete;
  PlaybackTeardown& operator=(const PlaybackTeardown&) = delete;

  platform::audio::AudioOutput* output() const noexcept { return output_.get(); }
  PlaybackCore& core() const noexcept { return *core_; }
  std::vector<std::unique_ptr<PlaybackBank>>& banks() noexcept { return banks_; }
  // Whether the core is connected to the output as its renderer.
  bool isSourceAttached() const noexcept { return sourceAttached_; }
  void setSourceAttached(bool attached) noexcept { sourceAttached_ = attached; }

  // Not playing; output closed; source detached; every bank cancelled. The
  // list of banks is emptied by the engine's close, not here.
  void run();

 private:
  std::unique_ptr<platform::audio::AudioOutput> output_;
  std::unique_ptr<PlaybackCore> core_;
  std::vector<std::unique_ptr<PlaybackBank>> banks_;
  bool sourceAttached_ = false;
};

}  // namespace tirlow
