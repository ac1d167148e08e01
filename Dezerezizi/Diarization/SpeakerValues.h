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

class Speaker;

// A flat copy of a speaker, handed between threads: equal when id and name
// are both equal, hashed by the id alone.
struct SendableSpeaker {
  std::int64_t id = 0;
  std::string name;
  float duration = 0;
  std::vector<float> mainEmbedding;
  platform::Date createdAt;
  platform::Date updatedAt;

  // The numeric id from the speaker's id text (see `sendableSpeakerId`);
  // the other fields copied, the current embedding as the main one.
  static SendableSpeaker from(const Speaker& speaker);
  // The name, or "Speaker #<id>" when it is empty.
  std::string displayName() const;

  friend bool operator==(const SendableSpeaker& a, const SendableSpeaker& b) noexcept {
    return a.id == b.id && a.name == b.name;
  }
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
