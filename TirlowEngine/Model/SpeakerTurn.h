// A stretch of source time that belongs to one speaker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "TirlowEngine/Model/TimeRange.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace tirlow {

struct SpeakerTurn {
  std::int64_t speaker = 0;
  TimeRange range;

  SpeakerTurn() = default;
  SpeakerTurn(std::int64_t speaker, TimeRange range) : speaker(speaker), range(range) {}

  bool operator==(const SpeakerTurn&) const = default;

  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  static SpeakerTurn fromJson(const platform::json::Decoder& decoder);
};

}  // namespace tirlow

template <>
struct std::hash<tirlow::SpeakerTurn> {
  std::size_t operator()(const tirlow::SpeakerTurn& turn) const noexcept;
};
