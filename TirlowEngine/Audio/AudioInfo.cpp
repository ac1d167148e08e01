#include "TirlowEngine/Audio/AudioInfo.h"

namespace tirlow {

platform::json::Value AudioInfo::toJson(const platform::json::Encoder& encoder) const {
  return platform::json::ObjectWriter(encoder)
      .field("sampleRate", sampleRate)
      .field("channels", channels)
      .field("frames", frames)
      .done();
}

AudioInfo AudioInfo::fromJson(const platform::json::Decoder& decoder) {
  AudioInfo info;
  info.sampleRate = decoder.required<double>("sampleRate");
  info.channels = decoder.required<std::int64_t>("channels");
  info.frames = decoder.required<std::int64_t>("frames");
  return info;
}

}  // namespace tirlow
