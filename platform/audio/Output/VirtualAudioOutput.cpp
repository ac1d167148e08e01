#include "platform/audio/Output/VirtualAudioOutput.h"

#include <algorithm>
#include <cmath>

namespace platform::audio {

std::int64_t VirtualAudioOutput::pullUntil(Instant now) {
  if (!last_) {
    last_ = now;
    return 0;
  }
  const double elapsed = std::chrono::duration<double>(now - *last_).count();
  const double owed = owed_ + format().sampleRate * std::clamp(elapsed, 0.0, longestPullSeconds);
  const double whole = std::trunc(owed);
  owed_ = owed - whole;
  last_ = now;
  std::int64_t left = std::int64_t(whole);
  std::int64_t done = 0;
  while (left > 0) {
    const auto piece = std::size_t(std::min<std::int64_t>(left, std::int64_t(pieceFrames)));
    if (pull(piece) == 0) break;
    left -= std::int64_t(piece);
    done += std::int64_t(piece);
  }
  return done;
}

}  // namespace platform::audio
