// The one error type the offline diarizer throws.
#pragma once

#include <exception>
#include <string>

namespace dezerezizi {

// Carries a kind for code to branch on and text for people to read. Instances start from the named
// factories, which pair each kind with its message.
class OfflineDiarizationError : public std::exception {
 public:
  enum class Kind { modelNotLoaded, invalidConfiguration, invalidBatchSize, processingFailed, exportFailed, invalidSpan, noSpeechDetected };

  static OfflineDiarizationError modelNotLoaded(std::string message) { return {Kind::modelNotLoaded, std::move(message)}; }
  static OfflineDiarizationError invalidConfiguration(std::string message) {
    return {Kind::invalidConfiguration, std::move(message)};
  }
  static OfflineDiarizationError invalidBatchSize(std::string message) { return {Kind::invalidBatchSize, std::move(message)}; }
  static OfflineDiarizationError processingFailed(std::string message) { return {Kind::processingFailed, std::move(message)}; }
  static OfflineDiarizationError exportFailed(std::string message) { return {Kind::exportFailed, std::move(message)}; }
  static OfflineDiarizationError invalidSpan(std::string message) { return {Kind::invalidSpan, std::move(message)}; }
  // Takes no message; the constructor supplies the whole sentence, so message() is empty.
  static OfflineDiarizationError noSpeechDetected() { return {Kind::noSpeechDetected, {}}; }

  Kind kind() const noexcept { return kind_; }
  // The caller's text without the kind's prefix, which localizedDescription() and what() include.
  const std::string& message() const noexcept { return message_; }
  const std::string& localizedDescription() const noexcept { return description_; }
  // The pointer belongs to description_ and is valid only while this error object lives
  // unmodified.
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  // Private, so a new kind also needs a factory, as well as a prefix in the switch.
  OfflineDiarizationError(Kind kind, std::string message);

  Kind kind_;
  std::string message_;
  std::string description_;
};

}  // namespace dezerezizi
