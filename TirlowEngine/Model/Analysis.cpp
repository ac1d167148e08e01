#include "TirlowEngine/Model/Analysis.h"

namespace tirlow {

platform::json::Value Analysis::toJson(const platform::json::Encoder& encoder) const {
  platform::json::ObjectWriter writer(encoder);
  writer.field("transcript", transcript)
      .field("fillerProbabilities", fillerProbabilities)
      .field("music", music)
      .field("crossTalk", crossTalk);
  if (!sounds.empty()) writer.field("sounds", sounds);
  if (!hesitations.empty()) writer.field("hesitations", hesitations);
  writer.optionalField("fillerModel", fillerModel).field("duration", duration).field("trackCount", trackCount);
  return writer.done();
}

Analysis Analysis::fromJson(const platform::json::Decoder& decoder) {
  Analysis analysis;
  analysis.transcript = decoder.required<Transcript>("transcript");
  analysis.fillerProbabilities = decoder.required<std::vector<float>>("fillerProbabilities");
  analysis.music = decoder.required<std::vector<TimeRange>>("music");
  analysis.crossTalk = decoder.required<std::vector<TimeRange>>("crossTalk");
  analysis.sounds = decoder.optional<std::vector<TimeRange>>("sounds", {});
  analysis.hesitations = decoder.optional<std::vector<TimeRange>>("hesitations", {});
  analysis.fillerModel = decoder.optional<std::string>("fillerModel");
  analysis.duration = decoder.required<double>("duration");
  analysis.trackCount = decoder.required<std::int64_t>("trackCount");
  return analysis;
}

}  // namespace tirlow
