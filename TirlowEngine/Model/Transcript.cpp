#include "TirlowEngine/Model/Transcript.h"

namespace tirlow {

platform::json::Value Transcript::toJson(const platform::json::Encoder& encoder) const {
  return platform::json::ObjectWriter(encoder)
      .field("language", language)
      .field("words", words)
      .field("turns", turns)
      .done();
}

Transcript Transcript::fromJson(const platform::json::Decoder& decoder) {
  Transcript transcript;
  transcript.language = decoder.required<std::string>("language");
  transcript.words = decoder.required<std::vector<Word>>("words");
  transcript.turns = decoder.required<std::vector<SpeakerTurn>>("turns");
  return transcript;
}

}  // namespace tirlow
