// A PocketTtsSmall voice as a precomputed key-value cache: per layer the
// keys and the values of the positions it fills, row-major [n, KV heads,
// head width].
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dezerezizi {

struct PocketTtsSmallVoice {
  std::string name;  // as asked, every "/" removed
  std::vector<std::vector<float>> kLayers;
  std::vector<std::vector<float>> vLayers;
  std::int64_t promptLength = 0;  // n

  bool operator==(const PocketTtsSmallVoice&) const = default;
};

}  // namespace dezerezizi
