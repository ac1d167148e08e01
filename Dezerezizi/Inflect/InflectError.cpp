#include "Dezerezizi/Inflect/InflectError.h"

#include "Dezerezizi/Inflect/InflectVariant.h"

namespace dezerezizi {

InflectError InflectError::downloadFailed(std::string detail) {
  InflectError error(Kind::downloadFailed, "Inflect model download failed: " + detail);
  error.message_ = std::move(detail);
  return error;
}

InflectError InflectError::modelFileNotFound(std::string name) {
  InflectError error(Kind::modelFileNotFound, "Inflect model file not found: " + name);
  error.message_ = std::move(name);
  return error;
}

InflectError InflectError::corruptedModel(std::string name, std::string underlying) {
  InflectError error(Kind::corruptedModel, "Inflect model " + name + " failed to load: " + underlying);
  error.message_ = std::move(name);
  error.underlying_ = std::move(underlying);
  return error;
}

InflectError InflectError::phonemizationFailed(std::string detail) {
  InflectError error(Kind::phonemizationFailed, "Inflect phonemization failed: " + detail);
  error.message_ = std::move(detail);
  return error;
}

InflectError InflectError::inputProcessingFailed(std::string detail) {
  InflectError error(Kind::inputProcessingFailed, "Inflect input processing failed: " + detail);
  error.message_ = std::move(detail);
  return error;
}

InflectError InflectError::durationOverflow(std::int64_t frames, std::int64_t maxFrames) {
  InflectError error(Kind::durationOverflow, "Predicted duration " + std::to_string(frames) +
                                                 " frames exceeds the largest bucket (" + std::to_string(maxFrames) +
                                                 "); shorten the input chunk.");
  error.frames_ = frames;
  error.maxFrames_ = maxFrames;
  return error;
}

InflectError InflectError::predictionFailed(std::string detail) {
  InflectError error(Kind::predictionFailed, "Inflect CoreML prediction failed: " + detail);
  error.message_ = std::move(detail);
  return error;
}

InflectError InflectError::notInitialized() {
  return InflectError(Kind::notInitialized, "Inflect backend is not initialized; call initialize() first.");
}

std::string_view InflectVariants::rawValue(InflectVariant variant) noexcept {
  return variant == InflectVariant::micro ? "micro" : "nano";
}

std::optional<InflectVariant> InflectVariants::fromRawValue(std::string_view raw) noexcept {
  if (raw == "micro") return InflectVariant::micro;
  if (raw == "nano") return InflectVariant::nano;
  return std::nullopt;
}

}  // namespace dezerezizi
