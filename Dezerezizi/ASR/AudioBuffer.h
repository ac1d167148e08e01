// A float ring buffer declared with the recogniser's types; nothing in the
// batch recogniser uses it yet, so only its stored state exists.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Dezerezizi/Foundation/AppLogger.h"

namespace dezerezizi {

class AudioBuffer {
 public:
  struct ChunkInfo {
    std::int64_t startSample = 0;
    std::int64_t endSample = 0;
    std::chrono::system_clock::time_point timestamp;
    bool operator==(const ChunkInfo&) const = default;
  };

  explicit AudioBuffer(std::int64_t capacity)
      : buffer_(static_cast<std::size_t>(capacity > 0 ? capacity : 0)), capacity_(capacity > 0 ? capacity : 0) {}

  std::int64_t capacity() const noexcept { return capacity_; }

 private:
  AppLogger logger_{"AudioBuffer"};
  std::mutex mutex_;
  std::vector<float> buffer_;
  std::int64_t capacity_ = 0;
  std::int64_t writePosition_ = 0;
  std::int64_t readPosition_ = 0;
  std::int64_t count_ = 0;
  std::vector<ChunkInfo> processedChunks_;
};

}  // namespace dezerezizi
