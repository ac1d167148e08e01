/*
 * Passes audio from one writing thread to one reading thread without a lock. written_ and
 * consumed_ are running frame totals, wrapped by capacity_ only to find an index, so their
 * difference is what waits to be read. write and read don't check it: callers must first ask
 * freeFrames or available.
 */
#include "Tirlow/Playback/PlaybackRing.h"

#include <algorithm>
#include <cstring>

namespace tirlow {

// A capacity of at least 1 keeps the modulo below from dividing by zero.
PlaybackRing::PlaybackRing(int channels, std::int64_t capacity, std::int64_t startFrame)
    : channels_(std::max(1, channels)),
      capacity_(std::max<std::int64_t>(1, capacity)),
      startFrame_(startFrame),
      storage_(std::size_t(channels_), std::vector<float>(static_cast<std::size_t>(capacity_), 0.0f)) {}

void PlaybackRing::write(const AudioBlock& block, std::int64_t from, std::int64_t count) {
  if (count <= 0 || block.channels.empty()) return;
  const std::int64_t written = written_.load(std::memory_order_relaxed);
  const std::int64_t index = written % capacity_;
  // Splits at the end of the storage: with capacity 8, index 6 and count 5, 2 frames go to the end
  // and 3 to the start.
  const std::int64_t first = std::min(count, capacity_ - index);
  const std::int64_t second = count - first;
  for (int c = 0; c < channels_; ++c) {
    // A block with fewer channels repeats its last one, so mono fills both sides of stereo.
    const auto& source = block.channels[std::min<std::size_t>(std::size_t(c), block.channels.size() - 1)];
    const float* in = source.data() + from;
    float* out = storage_[std::size_t(c)].data();
    std::memcpy(out + index, in, std::size_t(first) * sizeof(float));
    if (second > 0) std::memcpy(out, in + first, std::size_t(second) * sizeof(float));
  }
  // Stored last, with release, so a reader that sees the new total also sees the samples.
  written_.store(written + count, std::memory_order_release);
}

// For the writer: the acquire ensures the reader has finished copying from the frames counted as
// free.
std::int64_t PlaybackRing::freeFrames() const noexcept {
  return capacity_ - (written_.load(std::memory_order_relaxed) - consumed_.load(std::memory_order_acquire));
}

void PlaybackRing::read(std::int64_t frames, float* const* destinations, std::int64_t offset) noexcept {
  if (frames <= 0) return;
  const std::int64_t consumed = consumed_.load(std::memory_order_relaxed);
  const std::int64_t index = consumed % capacity_;
  const std::int64_t first = std::min(frames, capacity_ - index);
  const std::int64_t second = frames - first;
  for (int c = 0; c < channels_; ++c) {
    const float* in = storage_[std::size_t(c)].data();
    float* out = destinations[c] + offset;
    std::memcpy(out, in + index, std::size_t(first) * sizeof(float));
    if (second > 0) std::memcpy(out + first, in, std::size_t(second) * sizeof(float));
  }
  consumed_.store(consumed + frames, std::memory_order_release);
}

// Moves consumed_, so it belongs to the reading thread. Asking for 10 with 4 waiting drops 4.
void PlaybackRing::discard(std::int64_t frames) noexcept {
  const std::int64_t n = std::min(frames, available());
  if (n > 0) consumed_.store(consumed_.load(std::memory_order_relaxed) + n, std::memory_order_release);
}

std::int64_t PlaybackRing::available() const noexcept {
  return written_.load(std::memory_order_acquire) - consumed_.load(std::memory_order_relaxed);
}

}  // namespace tirlow
