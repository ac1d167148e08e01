// What the filler step and the speaker step find, as stored in their
// checkpoints and copied into the analysis.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "TirlowEngine/Model/SpeakerTurn.h"
#include "TirlowEngine/Model/TimeRange.h"
#include "TirlowEngine/Model/Word.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace tirlow {

// One filler probability per 10 ms frame of the mix, the stretches of
// music, of other sounds and of held sounds, and which detectors scored
// (absent for the tree ensemble alone).
struct FillerFindings {
  std::vector<float> probabilities;
  std::vector<TimeRange> music;
  std::vector<TimeRange> sounds;
  std::vector<TimeRange> hesitations;
  std::optional<std::string> fillerModel;

  bool operator==(const FillerFindings&) const = default;

  // "sounds" and "hesitations" read as empty when missing; "fillerModel"
  // is written only when present.
  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  static FillerFindings fromJson(const platform::json::Decoder& decoder);
};

// The words with their speakers, the speaker turns in time order and the
// stretches where two or more speakers talk at once.
struct SpeakerFindings {
  std::vector<Word> words;
  std::vector<SpeakerTurn> turns;
  std::vector<TimeRange> crossTalk;

  bool operator==(const SpeakerFindings&) const = default;

  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  static SpeakerFindings fromJson(const platform::json::Decoder& decoder);
};

}  // namespace tirlow
