#include "TirlowEngine/SoundChain/RenderSettings.h"

namespace tirlow {

platform::json::Value RenderSettings::toJson(const platform::json::Encoder& encoder) const {
  return platform::json::ObjectWriter(encoder)
      .field("noiseReduction", noiseReduction)
      .field("noiseStrength", noiseStrength)
      .field("evenVoices", evenVoices)
      .field("roomTone", roomTone)
      .field("pauseLimit", pauseLimit)
      .done();
}

RenderSettings RenderSettings::fromJson(const platform::json::Decoder& decoder) {
  const RenderSettings defaults;
  RenderSettings settings;
  settings.noiseReduction = decoder.optional<bool>("noiseReduction", defaults.noiseReduction);
  settings.noiseStrength = decoder.optional<double>("noiseStrength", defaults.noiseStrength);
  settings.evenVoices = decoder.optional<bool>("evenVoices", defaults.evenVoices);
  settings.roomTone = decoder.optional<bool>("roomTone", defaults.roomTone);
  settings.pauseLimit = decoder.optional<double>("pauseLimit", defaults.pauseLimit);
  return settings;
}

}  // namespace tirlow
