// The PocketTts synthesis entries and the types they share. Here only the
// key-value cache capacity check; the generation code fills the rest.
#pragma once

#include <cstdint>

namespace dezerezizi {

struct PocketTtsSynthesizer {
  // Passes when 0 <= position <= 512, additional >= 0 and position +
  // additional <= 512; else PocketTTSError.processingFailed "PocketTTS KV
  // cache capacity exceeded: position P, requested N additional
  // position(s), capacity 512".
  static void checkCapacity(std::int64_t position, std::int64_t additional);
};

}  // namespace dezerezizi
