// A buffer of deinterleaved 32-bit float audio with a fixed capacity and a
// current frame length: the chunk the reader fills, the mono mix and the
// resampler's output step, each reused from one step to the next.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tirlow {

class PcmBuffer {
 public:
  PcmBuffer(double sampleRate, int channelCount, std::int64_t capacity)
      : sampleRate_(sampleRate),
        capacity_(capacity),
        storage_(static_cast<std::size_t>(channelCount), std::vector<float>(static_cast<std::size_t>(capacity))) {
    for (auto& channel : storage_) pointers_.push_back(channel.data());
  }

  PcmBuffer(const PcmBuffer&) = delete;
  PcmBuffer& operator=(const PcmBuffer&) = delete;
  PcmBuffer(PcmBuffer&&) noexcept = default;
  PcmBuffer& operator=(PcmBuffer&&) noexcept = default;

  double sampleRate() const noexcept { return sampleRate_; }
  int channelCount() const noexcept { return static_cast<int>(storage_.size()); }
  std::int64_t capacity() const noexcept { return capacity_; }
  std::int64_t frameLength() const noexcept { return frameLength_; }
  void setFrameLength(std::int64_t frames) noexcept { frameLength_ = frames; }

  float* channel(int index) noexcept { return pointers_[static_cast<std::size_t>(index)]; }
  const float* channel(int index) const noexcept { return pointers_[static_cast<std::size_t>(index)]; }
  std::span<float* const> channels() noexcept { return pointers_; }
  std::span<const float* const> channels() const noexcept {
    return {const_cast<const float* const*>(pointers_.data()), pointers_.size()};
  }

 private:
  double sampleRate_;
  std::int64_t capacity_;
  std::int64_t frameLength_ = 0;
  std::vector<std::vector<float>> storage_;
  std::vector<float*> pointers_;
};

}  // namespace tirlow
