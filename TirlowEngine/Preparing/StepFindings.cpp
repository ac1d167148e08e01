#include "TirlowEngine/Preparing/StepFindings.h"

namespace tirlow {

platform::json::Value FillerFindings::toJson(const platform::json::Encoder& encoder) const {
  return platform::json::ObjectWriter(encoder)
      .field("probabilities", probabilities)
      .field("music", music)
      .field("sounds", sounds)
      .field("hesitations", hesitations)
      .optionalField("fillerModel", fillerModel)
      .done();
}

FillerFindings FillerFindings::fromJson(const platform::json::Decoder& decoder) {
  decoder.expectObject();
  FillerFindings findings;
  findings.probabilities = decoder.required<std::vector<float>>("probabilities");
  findings.music = decoder.required<std::vector<TimeRange>>("music");
  findings.sounds = decoder.optional<std::vector<TimeRange>>("sounds", {});
  findings.hesitations = decoder.optional<std::vector<TimeRange>>("hesitations", {});
  findings.fillerModel = decoder.optional<std::string>("fillerModel");
  return findings;
}

platform::json::Value SpeakerFindings::toJson(const platform::json::Encoder& encoder) const {
  return platform::json::ObjectWriter(encoder)
      .field("words", words)
      .field("turns", turns)
      .field("crossTalk", crossTalk)
      .done();
}

SpeakerFindings SpeakerFindings::fromJson(const platform::json::Decoder& decoder) {
  decoder.expectObject();
  SpeakerFindings findings;
  findings.words = decoder.required<std::vector<Word>>("words");
  findings.turns = decoder.required<std::vector<SpeakerTurn>>("turns");
  findings.crossTalk = decoder.required<std::vector<TimeRange>>("crossTalk");
  return findings;
}

}  // namespace tirlow
