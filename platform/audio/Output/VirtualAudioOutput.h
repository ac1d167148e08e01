// The virtual clock: offline rendering driven by time. Each pull renders
// what the clock owes since the last one (at most a quarter of a second, so
// a stalled caller does not race ahead), in pieces of 4096 frames, and drops
// the sound. The fraction of a frame left over carries into the next pull.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/audio/Output/OfflineAudioOutput.h"

namespace platform::audio {

class VirtualAudioOutput final : public OfflineAudioOutput {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  static constexpr std::size_t pieceFrames = 4096;
  static constexpr double longestPullSeconds = 0.25;

  VirtualAudioOutput() : OfflineAudioOutput(pieceFrames) {}

  Kind kind() const noexcept override { return Kind::virtualClock; }

  // Starts counting from `now` (playback starts).
  void resetClock(Instant now) { last_ = now; }
  // Renders what is owed from the last pull to `now`; returns the frames
  // rendered. The first pull only starts the clock.
  std::int64_t pullUntil(Instant now);

 private:
  std::optional<Instant> last_;
  double owed_ = 0;
};

}  // namespace platform::audio
