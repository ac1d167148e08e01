// The one error type of the segmentation-plus-embedding diarizer: one case
// per way it fails, each with its fixed English text.
#pragma once

#include <exception>
#include <string>

namespace dezerezizi {

class DiarizerError : public std::exception {
 public:
  enum class Kind {
    processingFailed,
    notInitialized,
    modelDownloadFailed,
    modelCompilationFailed,
    embeddingExtractionFailed,
    invalidAudioData,
    memoryAllocationFailed,
    invalidArrayBounds,
  };

  static DiarizerError processingFailed(std::string message) { return {Kind::processingFailed, std::move(message)}; }
  static DiarizerError notInitialized() { return {Kind::notInitialized, {}}; }
  static DiarizerError modelDownloadFailed() { return {Kind::modelDownloadFailed, {}}; }
  static DiarizerError modelCompilationFailed() { return {Kind::modelCompilationFailed, {}}; }
  static DiarizerError embeddingExtractionFailed() { return {Kind::embeddingExtractionFailed, {}}; }
  static DiarizerError invalidAudioData() { return {Kind::invalidAudioData, {}}; }
  static DiarizerError memoryAllocationFailed() { return {Kind::memoryAllocationFailed, {}}; }
  static DiarizerError invalidArrayBounds() { return {Kind::invalidArrayBounds, {}}; }

  Kind kind() const noexcept { return kind_; }
  // The message of processingFailed; empty for the other cases.
  const std::string& message() const noexcept { return message_; }
  const std::string& localizedDescription() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  DiarizerError(Kind kind, std::string message);

  Kind kind_;
  std::string message_;
  std::string description_;
};

}  // namespace dezerezizi
