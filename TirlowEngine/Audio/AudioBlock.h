// One block of decoded audio: its first frame on the output timeline of the
// pipeline that made it, and one array of samples per channel (all of the
// same length).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace tirlow {

struct AudioBlock {
  std::int64_t start = 0;
  std::vector<std::vector<float>> channels;

  AudioBlock() = default;
  AudioBlock(std::int64_t start, std::vector<std::vector<float>> channels)
      : start(start), channels(std::move(channels)) {}

  bool operator==(const AudioBlock&) const = default;

  std::int64_t frames() const {
    return channels.empty() ? 0 : static_cast<std::int64_t>(channels.front().size());
  }
};

}  // namespace tirlow
