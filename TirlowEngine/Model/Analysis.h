// Everything preparing found in one recording: the transcript, one filler
// probability per 10 ms frame (frame k starts at k * 0.01 s), the stretches
// of music, cross-talk, other sounds and hesitations, the filler model that
// scored, the length and the number of source tracks. Nothing is validated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TirlowEngine/Model/TimeRange.h"
#include "TirlowEngine/Model/Transcript.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace tirlow {

struct Analysis {
  Transcript transcript;
  std::vector<float> fillerProbabilities;
  std::vector<TimeRange> music;
  std::vector<TimeRange> crossTalk;
  std::vector<TimeRange> sounds;
  std::vector<TimeRange> hesitations;
  std::optional<std::string> fillerModel;
  double duration = 0;
  std::int64_t trackCount = 0;

  Analysis() = default;
  Analysis(Transcript transcript, std::vector<float> fillerProbabilities, std::vector<TimeRange> music,
           std::vector<TimeRange> crossTalk, std::vector<TimeRange> sounds, std::vector<TimeRange> hesitations,
           std::optional<std::string> fillerModel, double duration, std::int64_t trackCount)
      : transcript(std::move(transcript)), fillerProbabilities(std::move(fillerProbabilities)),
        music(std::move(music)), crossTalk(std::move(crossTalk)), sounds(std::move(sounds)),
        hesitations(std::move(hesitations)), fillerModel(std::move(fillerModel)), duration(duration),
        trackCount(trackCount) {}

  bool operator==(const Analysis&) const = default;

  // "sounds", "hesitations" and "fillerModel" are written only when they
  // hold something, and read as empty or absent when missing or null.
  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  static Analysis fromJson(const platform::json::Decoder& decoder);
};

}  // namespace tirlow
