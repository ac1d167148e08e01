// Values of streaming diarization and the speaker registry that other parts
// of the package start from.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Dezerezizi/Foundation/ANEMemoryOptimizer.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "platform/foundation/Time/Date.h"

namespace dezerezizi {

// A speaker handed between threads; equal and hashed by its id alone.
struct SendableSpeaker {
  std::int64_t id = 0;
  std::string name;
  float duration = 0;
  std::vector<float> mainEmbedding;
  platform::Date createdAt;
  platform::Date updatedAt;
  friend bool operator==(const SendableSpeaker& a, const SendableSpeaker& b) noexcept { return a.id == b.id; }
};

struct SegmentationProcessor {
  AppLogger logger{"Segmentation"};
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer = std::make_shared<ANEMemoryOptimizer>();
};

}  // namespace dezerezizi

template <>
struct std::hash<dezerezizi::SendableSpeaker> {
  std::size_t operator()(const dezerezizi::SendableSpeaker& speaker) const noexcept {
    return std::hash<std::int64_t>()(speaker.id);
  }
};
