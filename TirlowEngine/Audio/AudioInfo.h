// What the engine knows about an opened source recording.
#pragma once

#include <cstdint>

#include "platform/foundation/Json/JsonCoding.h"

namespace tirlow {

struct AudioInfo {
  double sampleRate = 0;     // Hz, as decoded
  std::int64_t channels = 0;
  std::int64_t frames = 0;   // playable frames per channel at sampleRate

  AudioInfo() = default;
  AudioInfo(double sampleRate, std::int64_t channels, std::int64_t frames)
      : sampleRate(sampleRate), channels(channels), frames(frames) {}

  bool operator==(const AudioInfo&) const = default;

  // Seconds.
  double duration() const { return static_cast<double>(frames) / sampleRate; }

  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  static AudioInfo fromJson(const platform::json::Decoder& decoder);
};

}  // namespace tirlow
