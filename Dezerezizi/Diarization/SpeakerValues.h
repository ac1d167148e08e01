// Values of streaming diarization and the speaker registry that other parts
// of the package start from.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Dezerezizi/Foundation/ANEMemoryOptimizer.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "platform/foundation/Time/Date.h"
#include "platform/ml/Model/Model.h"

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

// The streaming diarizer's first stage: one chunk through the powerset
// segmentation model, its 7 class scores per frame turned into the
// activity (0 or 1) of 3 local speakers.
struct SegmentationProcessor {
  // [batch][frame][local speaker].
  using Segmentation = std::vector<std::vector<std::vector<float>>>;

  AppLogger logger{"Segmentation"};
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer = std::make_shared<ANEMemoryOptimizer>();

  // The first min(chunkSize, samples) samples, zero-padded to chunkSize, as
  // "audio" [1, 1, chunkSize]. Throws DiarizerError processingFailed for a
  // missing "segments" output or one that is not [1, F, 7] with its values;
  // allocation and model errors come through unchanged.
  Segmentation getSegments(std::span<const float> audio, const platform::ml::Model& model,
                           std::int64_t chunkSize) const;
  // Scores [batch][frame][class] → activities: the largest score wins (the
  // lowest class among equals), its speakers are 1. Every batch is read
  // with the first batch's frame count.
  Segmentation powersetConversion(const Segmentation& scores) const;
};

}  // namespace dezerezizi

template <>
struct std::hash<dezerezizi::SendableSpeaker> {
  std::size_t operator()(const dezerezizi::SendableSpeaker& speaker) const noexcept {
    return std::hash<std::int64_t>()(speaker.id);
  }
};
