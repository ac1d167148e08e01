// How an edit should sound, shared by playback and export. Carries no
// validation: the render graph checks the noise strength where it uses it.
#pragma once

#include "platform/foundation/Json/JsonCoding.h"

namespace tirlow {

struct RenderSettings {
  bool noiseReduction = true;
  double noiseStrength = 0.25;  // 0...1
  bool evenVoices = true;
  bool roomTone = true;
  double pauseLimit = 0.75;  // seconds; kept here, read by the edit planning

  RenderSettings() = default;
  RenderSettings(bool noiseReduction, double noiseStrength, bool evenVoices, bool roomTone, double pauseLimit)
      : noiseReduction(noiseReduction), noiseStrength(noiseStrength), evenVoices(evenVoices), roomTone(roomTone),
        pauseLimit(pauseLimit) {}

  bool operator==(const RenderSettings&) const = default;

  // All five keys are written; each one read takes its default when missing
  // or null, and fails when of the wrong type.
  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  static RenderSettings fromJson(const platform::json::Decoder& decoder);
};

}  // namespace tirlow
