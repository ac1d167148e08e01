// The self-attention cache of every transformer layer for one voice, as a
// voice file stores it.
#pragma once

#include <cstdint>
#include <vector>

namespace dezerezizi {

struct PocketTtsVoiceCacheSnapshot {
  struct LayerCache {
    std::vector<float> cache;  // [2, 1, L, 16, 64], row-major
    std::int64_t offset = 0;   // the layer's cache position
    bool operator==(const LayerCache&) const = default;
  };
  std::vector<LayerCache> layers;  // layer 0, 1, 2 ...
  std::int64_t cacheSeqLen = 0;    // L
  bool operator==(const PocketTtsVoiceCacheSnapshot&) const = default;
};

}  // namespace dezerezizi
