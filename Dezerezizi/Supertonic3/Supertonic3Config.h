// The Supertonic3 synthesiser's sizes.
#pragma once

#include <cstdint>

namespace dezerezizi {

struct Supertonic3Config {
  struct AutoEncoder {
    std::int64_t sampleRate = 44100;
    std::int64_t baseChunkSize = 512;
    bool operator==(const AutoEncoder&) const = default;
  };
  struct TextToLatent {
    std::int64_t chunkCompressFactor = 6;
    std::int64_t latentDim = 24;
    bool operator==(const TextToLatent&) const = default;
  };
  AutoEncoder ae;
  TextToLatent ttl;
  bool operator==(const Supertonic3Config&) const = default;
};

}  // namespace dezerezizi
