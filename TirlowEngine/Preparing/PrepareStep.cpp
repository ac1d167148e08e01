/*
 * Gives each preparing step a fixed text and finds the step again from it, so that JSON holds the
 * text and not the enumerator's number.
 */
#include "TirlowEngine/Preparing/PrepareStep.h"

namespace tirlow {

std::string_view rawValue(PrepareStep step) {
  switch (step) {
    case PrepareStep::reading: return "reading";
    case PrepareStep::transcribing: return "transcribing";
    case PrepareStep::aligning: return "aligning";
    case PrepareStep::findingFillers: return "findingFillers";
    case PrepareStep::labellingSpeakers: return "labellingSpeakers";
  }
  // Reached only by a value outside the enumerators, which then reads as the first step.
  return "reading";
}

std::optional<PrepareStep> prepareStepFromRawValue(std::string_view text) {
  // Searching through rawValue keeps both directions in agreement; a step left out of
  // kAllPrepareSteps would encode but not decode.
  for (const auto step : kAllPrepareSteps) {
    if (rawValue(step) == text) return step;
  }
  return std::nullopt;
}

const char* PrepareError::what() const noexcept {
  switch (kind_) {
    case Kind::notEnoughSpace: return "notEnoughSpace";
    case Kind::missingPack: return "missingPack";
    case Kind::noSpeech: return "noSpeech";
    case Kind::cancelled: return "cancelled";
  }
  return "PrepareError";
}

}  // namespace tirlow

namespace platform::json {

Value Codec<tirlow::PrepareStep>::encode(tirlow::PrepareStep step, const Encoder&) {
  return Value(std::string(tirlow::rawValue(step)));
}

tirlow::PrepareStep Codec<tirlow::PrepareStep>::decode(const Decoder& decoder) {
  const auto text = decoder.decode<std::string>();
  if (const auto step = tirlow::prepareStepFromRawValue(text)) return *step;
  // Text such as "Reading", with its capital, ends here instead of becoming a default step.
  decoder.fail(DecodingError::Kind::dataCorrupted, "unknown preparing step \"" + text + "\"");
}

}  // namespace platform::json
