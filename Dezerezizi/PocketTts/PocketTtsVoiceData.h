// One voice ready for synthesis: a cloned voice's prompt rows, or a voice
// file's cache snapshot.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Dezerezizi/PocketTts/PocketTtsVoiceCacheSnapshot.h"

namespace dezerezizi {

struct PocketTtsVoiceData {
  std::vector<float> audioPrompt;  // rows of 1024 values
  std::int64_t promptLength = 0;   // rows
  std::optional<PocketTtsVoiceCacheSnapshot> cacheSnapshot;
};

}  // namespace dezerezizi
