/*
 * Clears the playing flag, closes the output and cancels the banks in that sequence; an explicit
 * run() is followed by a second one on destruction.
 */
#include "Tirlow/Playback/PlaybackTeardown.h"

namespace tirlow {

PlaybackTeardown::PlaybackTeardown(std::unique_ptr<platform::audio::AudioOutput> output,
                                   std::unique_ptr<PlaybackCore> core)
    : output_(std::move(output)), core_(std::move(core)) {}

PlaybackTeardown::~PlaybackTeardown() { run(); }

void PlaybackTeardown::run() {
  core_->playing.store(false, std::memory_order_release);
  if (output_) output_->close();
  sourceAttached_ = false;
  for (auto& bank : banks_) bank->cancel();
}

}  // namespace tirlow
