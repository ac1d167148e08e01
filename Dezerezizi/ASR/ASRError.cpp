/*
 * Each factory composes the user-facing sentence first and then stores the raw parts, so a handler
 * can show the sentence or examine the cause by kind. Kinds without a message, path or underlying
 * exception leave those fields empty.
 */
#include "Dezerezizi/ASR/ASRError.h"

#include "Dezerezizi/ModelRegistry/ErrorObject.h"

namespace dezerezizi {

ASRError ASRError::processingFailed(std::string message) {
  // The sentence must be built before the message is moved into its field; in the other order it
  // would be read from a moved-from string.
  ASRError error(Kind::processingFailed, "ASR processing failed: " + message);
  error.message_ = std::move(message);
  return error;
}

ASRError ASRError::unsupportedPlatform(std::string message) {
  // No prefix is added here, so the caller's message has to be a complete sentence by itself.
  ASRError error(Kind::unsupportedPlatform, message);
  error.message_ = std::move(message);
  return error;
}

ASRError ASRError::streamingConversionFailed(std::exception_ptr underlying) {
  ASRError error(Kind::streamingConversionFailed, "Streaming audio conversion failed: " + describe(underlying));
  error.underlying_ = std::move(underlying);
  return error;
}

ASRError ASRError::fileAccessFailed(std::filesystem::path url, std::exception_ptr underlying) {
  // Both the path and the exception are read for the sentence before they are moved below.
  ASRError error(Kind::fileAccessFailed,
                 "Failed to access audio file at " + url.string() + ": " + describe(underlying));
  error.url_ = std::move(url);
  error.underlying_ = std::move(underlying);
  return error;
}

ASRError ASRError::encoderInstantiationFailed(std::string message) {
  ASRError error(Kind::encoderInstantiationFailed, "Encoder ANE program failed to instantiate: " + message);
  error.message_ = std::move(message);
  return error;
}

ASRError ASRError::notInitialized() {
  return ASRError(Kind::notInitialized, "AsrManager not initialized. Call initialize() first.");
}

ASRError ASRError::invalidAudioData() {
  return ASRError(Kind::invalidAudioData, "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
}

ASRError ASRError::modelLoadFailed() {
  return ASRError(Kind::modelLoadFailed, "Failed to load Parakeet CoreML models.");
}

ASRError ASRError::modelCompilationFailed() {
  return ASRError(Kind::modelCompilationFailed, "CoreML model compilation failed after recovery attempts.");
}

}  // namespace dezerezizi
