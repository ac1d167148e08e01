// The record the speaker registry keeps for one known voice, its history
// entries, and how a batch of known speakers is loaded into a registry.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Dezerezizi/Diarization/SpeakerValues.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/foundation/Time/Date.h"

namespace dezerezizi {

// Where the speaker types read the current time; empty means platform::Date::now.
using SpeakerClock = std::function<platform::Date()>;
platform::Date speakerNow(const SpeakerClock& clock);

inline constexpr std::size_t kSpeakerHistoryLimit = 50;
inline constexpr float kMinimumSquaredMagnitude = 0.01f;

float sumOfSquares(const std::vector<float>& values);

// One per-segment embedding of a speaker's history; not changed after construction.
struct RawEmbedding {
  RawEmbedding(std::string segmentId, const std::vector<float>& embedding, platform::Date timestamp);

  std::string segmentId;  // upper-case hyphenated UUID text
  std::vector<float> embedding;
  platform::Date timestamp;

  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  static RawEmbedding fromJson(const platform::json::Decoder& decoder);

 private:
  RawEmbedding() = default;
};

enum class SpeakerInitializationMode { reset, merge, overwrite, skip };

// Equal and hashed by `id` alone.
class Speaker {
 public:
  Speaker(std::optional<std::string> id, std::optional<std::string> name, const std::vector<float>& currentEmbedding,
          float duration = 0, std::optional<platform::Date> createdAt = std::nullopt,
          std::optional<platform::Date> updatedAt = std::nullopt, bool isPermanent = false,
          const SpeakerClock& clock = {});

  std::string id;
  std::string name;
  std::vector<float> currentEmbedding;
  float duration = 0;
  platform::Date createdAt;
  platform::Date updatedAt;
  std::int64_t updateCount = 1;
  std::vector<RawEmbedding> rawEmbeddings;
  bool isPermanent = false;

  void addRawEmbedding(const RawEmbedding& entry, const SpeakerClock& clock = {});
  std::optional<RawEmbedding> removeRawEmbedding(const std::string& segmentId, const SpeakerClock& clock = {});
  void recalculateMainEmbedding(const SpeakerClock& clock = {});
  void updateMainEmbedding(const std::vector<float>& embedding, const std::string& segmentId, float segmentDuration,
                           float alpha, const SpeakerClock& clock = {});
  void merge(const Speaker& other, const std::optional<std::string>& newName, const SpeakerClock& clock = {});
  SendableSpeaker toSendable() const;

  friend bool operator==(const Speaker& a, const Speaker& b) noexcept { return a.id == b.id; }

  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  static Speaker fromJson(const platform::json::Decoder& decoder);

 private:
  Speaker() = default;
};

// Index of the entry with the oldest timestamp, the first among equals.
std::size_t oldestEntryIndex(const std::vector<RawEmbedding>& entries);

// Keeps the newest `limit` entries, newest first (stable among equal
// timestamps), when there are more; the plain order otherwise.
void cutToNewest(std::vector<RawEmbedding>& entries, std::size_t limit);

// The numeric id a speaker id text maps to: its value when it is a signed
// decimal in range, else a stable non-negative hash of its bytes.
std::int64_t sendableSpeakerId(const std::string& id);

}  // namespace dezerezizi

template <>
struct std::hash<dezerezizi::Speaker> {
  std::size_t operator()(const dezerezizi::Speaker& speaker) const noexcept {
    return std::hash<std::string>()(speaker.id);
  }
};
