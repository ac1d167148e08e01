#include "Dezerezizi/ASR/ASRError.h"

namespace dezerezizi {

std::string ASRError::describe(const std::exception_ptr& error) {
  if (!error) return "unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return caught.what();
  } catch (...) {
    return "unknown error";
  }
}

void ASRError::describeSelf() {
  switch (kind_) {
    case Kind::processingFailed:
      description_ = "ASR processing failed: " + message_;
      break;
    case Kind::unsupportedPlatform:
      description_ = message_;
      break;
    case Kind::streamingConversionFailed:
      description_ = "Streaming audio conversion failed: " + underlyingDescription_;
      break;
    case Kind::fileAccessFailed:
      description_ = "Failed to access audio file at " + url_.string() + ": " + underlyingDescription_;
      break;
    case Kind::encoderInstantiationFailed:
      description_ = "Encoder ANE program failed to instantiate: " + message_;
      break;
    case Kind::notInitialized:
      description_ = "AsrManager not initialized. Call initialize() first.";
      break;
    case Kind::invalidAudioData:
      description_ = "Invalid audio data provided. Must be at least 300ms of 16kHz audio.";
      break;
    case Kind::modelLoadFailed:
      description_ = "Failed to load Parakeet CoreML models.";
      break;
    case Kind::modelCompilationFailed:
      description_ = "CoreML model compilation failed after recovery attempts.";
      break;
  }
}


ASRError ASRError::processingFailed(std::string message) {
  ASRError error(Kind::processingFailed);
  error.message_ = std::move(message);
  error.describeSelf();
  return error;
}

ASRError ASRError::unsupportedPlatform(std::string message) {
  ASRError error(Kind::unsupportedPlatform);
  error.message_ = std::move(message);
  error.describeSelf();
  return error;
}

ASRError ASRError::streamingConversionFailed(std::exception_ptr underlying) {
  ASRError error = streamingConversionFailed(describe(underlying));
  error.underlying_ = std::move(underlying);
  return error;
}

ASRError ASRError::streamingConversionFailed(std::string underlyingDescription) {
  ASRError error(Kind::streamingConversionFailed);
  error.underlyingDescription_ = std::move(underlyingDescription);
  error.describeSelf();
  return error;
}

ASRError ASRError::fileAccessFailed(std::filesystem::path url, std::exception_ptr underlying) {
  ASRError error = fileAccessFailed(std::move(url), describe(underlying));
  error.underlying_ = std::move(underlying);
  return error;
}

ASRError ASRError::fileAccessFailed(std::filesystem::path url, std::string underlyingDescription) {
  ASRError error(Kind::fileAccessFailed);
  error.url_ = std::move(url);
  error.underlyingDescription_ = std::move(underlyingDescription);
  error.describeSelf();
  return error;
}

ASRError ASRError::encoderInstantiationFailed(std::string message) {
  ASRError error(Kind::encoderInstantiationFailed);
  error.message_ = std::move(message);
  error.describeSelf();
  return error;
}

ASRError ASRError::notInitialized() {
  ASRError error(Kind::notInitialized);
  error.describeSelf();
  return error;
}

ASRError ASRError::invalidAudioData() {
  ASRError error(Kind::invalidAudioData);
  error.describeSelf();
  return error;
}

ASRError ASRError::modelLoadFailed() {
  ASRError error(Kind::modelLoadFailed);
  error.describeSelf();
  return error;
}

ASRError ASRError::modelCompilationFailed() {
  ASRError error(Kind::modelCompilationFailed);
  error.describeSelf();
  return error;
}

}  // namespace dezerezizi
