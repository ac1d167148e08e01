// A single-producer, single-consumer ring of deinterleaved float frames: a
// producer task writes rendered blocks ahead of the playhead, the render
// thread reads them. Frame k of the stream (counted from startFrame) lives at
// index k mod capacity of every channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "TirlowEngine/Audio/AudioBlock.h"

namespace tirlow {

class PlaybackRing {
 public:
  // At least one channel and one frame; the buffers start zero-filled.
  PlaybackRing(int channels, std::int64_t capacity, std::int64_t startFrame);
  PlaybackRing(const PlaybackRing&) = delete;
  PlaybackRing& operator=(const PlaybackRing&) = delete;

  int channels() const noexcept { return channels_; }
  std::int64_t capacity() const noexcept { return capacity_; }
  std::int64_t startFrame() const noexcept { return startFrame_; }

  // Producer side: room for at least the block's frames. Ring channel i
  // takes block channel min(i, block channels − 1).
  void write(const AudioBlock& block) { write(block, 0, block.frames()); }
  // Frames [from, from + count) of the block.
  void write(const AudioBlock& block, std::int64_t from, std::int64_t count);
  // Frames free for the producer.
  std::int64_t freeFrames() const noexcept;
  void markDone() noexcept { done_.store(true, std::memory_order_release); }

  // Consumer side: at least `frames` available and `channels` destinations.
  void read(std::int64_t frames, float* const* destinations, std::int64_t offset) noexcept;
  // Skips frames without copying them (at most what is available).
  void discard(std::int64_t frames) noexcept;
  // Frames written and not yet read.
  std::int64_t available() const noexcept;
  // The edit frame of the next frame to read.
  std::int64_t currentFrame() const noexcept {
    return startFrame_ + consumed_.load(std::memory_order_relaxed);
  }

  bool isDone() const noexcept { return done_.load(std::memory_order_acquire); }
  std::int64_t written() const noexcept { return written_.load(std::memory_order_acquire); }
  std::int64_t consumed() const noexcept { return consumed_.load(std::memory_order_acquire); }
  // Sample `index` of a channel's buffer (tests look at the wrap).
  float storedSample(int channel, std::int64_t index) const { return storage_[std::size_t(channel)][std::size_t(index)]; }

 private:
  int channels_;
  std::int64_t capacity_;
  std::int64_t startFrame_;
  std::vector<std::vector<float>> storage_;
  std::atomic<std::int64_t> written_{0};
  std::atomic<std::int64_t> consumed_{0};
  std::atomic<bool> done_{false};
};

}  // namespace tirlow
