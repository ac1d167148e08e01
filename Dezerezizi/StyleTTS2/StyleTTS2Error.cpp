/*
 * Builds the StyleTTS2 errors, one factory per kind, each pairing a finished English sentence with
 * the raw values behind it. The private fields are shared between kinds, so what a field holds
 * depends on the kind.
 */
#include "Dezerezizi/StyleTTS2/StyleTTS2Error.h"

#include "Dezerezizi/StyleTTS2/StyleTTS2Constants.h"

namespace dezerezizi {

StyleTTS2Error StyleTTS2Error::modelFileNotFound(std::string name) {
  // The sentence is composed before the argument is moved into its field; the other way round it
  // could lose the name. The factories below keep the same order.
  StyleTTS2Error error(Kind::modelFileNotFound, "StyleTTS2 model file not found: " + name);
  error.message_ = std::move(name);
  return error;
}

StyleTTS2Error StyleTTS2Error::corruptedModel(std::string name, std::string underlying) {
  StyleTTS2Error error(Kind::corruptedModel, "StyleTTS2 model appears corrupted: " + name + " (" + underlying + ")");
  error.message_ = std::move(name);
  error.underlying_ = std::move(underlying);
  return error;
}

StyleTTS2Error StyleTTS2Error::downloadFailed(std::string detail) {
  StyleTTS2Error error(Kind::downloadFailed, "StyleTTS2 download failed: " + detail);
  error.message_ = std::move(detail);
  return error;
}

StyleTTS2Error StyleTTS2Error::unsupportedReferenceAudio(std::string detail) {
  StyleTTS2Error error(Kind::unsupportedReferenceAudio, "StyleTTS2 reference audio could not be loaded: " + detail);
  error.message_ = std::move(detail);
  return error;
}

// The limit comes from the caller, unlike in noBucketAvailable, which reads it from the constants.
StyleTTS2Error StyleTTS2Error::textTooLong(std::int64_t tokenCount, std::int64_t maxLength) {
  StyleTTS2Error error(Kind::textTooLong, "Text produced " + std::to_string(tokenCount) +
                                              " tokens; StyleTTS2 max bucket holds " + std::to_string(maxLength) +
                                              ".");
  error.tokenCount_ = tokenCount;
  error.maxLength_ = maxLength;
  return error;
}

StyleTTS2Error StyleTTS2Error::noBucketAvailable(std::int64_t tokenCount) {
  StyleTTS2Error error(Kind::noBucketAvailable,
                       "No StyleTTS2 token-axis bucket fits " + std::to_string(tokenCount) + " tokens (max bucket = " +
                           std::to_string(StyleTTS2Constants::tokenBuckets.back()) + ").");
  error.tokenCount_ = tokenCount;
  return error;
}

StyleTTS2Error StyleTTS2Error::phonemizationFailed(std::string detail) {
  StyleTTS2Error error(Kind::phonemizationFailed, "StyleTTS2 phonemization failed: " + detail);
  error.message_ = std::move(detail);
  return error;
}

StyleTTS2Error StyleTTS2Error::inferenceFailed(std::string stage, std::string underlying) {
  StyleTTS2Error error(Kind::inferenceFailed, "StyleTTS2 " + stage + " inference failed: " + underlying);
  // For this kind message_ carries the stage, not the whole sentence.
  error.message_ = std::move(stage);
  error.underlying_ = std::move(underlying);
  return error;
}

StyleTTS2Error StyleTTS2Error::invalidTensorShape(std::string stage, std::string expected, std::string got) {
  StyleTTS2Error error(Kind::invalidTensorShape,
                       "StyleTTS2 " + stage + " tensor shape mismatch: expected " + expected + ", got " + got);
  error.message_ = std::move(stage);
  // The expected shape goes into underlying_, which holds the cause of the failure for
  // corruptedModel and inferenceFailed; only the actual shape has a field of its own.
  error.underlying_ = std::move(expected);
  error.got_ = std::move(got);
  return error;
}

StyleTTS2Error StyleTTS2Error::notInitialized() {
  return StyleTTS2Error(Kind::notInitialized, "StyleTTS2 manager has not been initialized. Call initialize() first.");
}

}  // namespace dezerezizi
