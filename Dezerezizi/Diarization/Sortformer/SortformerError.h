// The one error type of the Sortformer diarizers: one case per way they
// fail, each with its fixed English text.
#pragma once

#include <exception>
#include <string>

namespace dezerezizi {

// The constructor is private, so outside code builds new errors through the factories below, which
// pair each kind with its detail. Catch sites can branch on kind() and print what().
class SortformerError : public std::exception {
 public:
  // Each enumerator needs its own case in describe; one without it would read as an invalid state.
  enum class Kind {
    modelLoadFailed,
    preprocessorFailed,
    inferenceFailed,
    invalidState,
    configurationError,
    insufficientChunkLength,
    insufficientPredsLength,
    notInitialized,
    invalidAudioData,
  };

  static SortformerError modelLoadFailed(std::string message) { return {Kind::modelLoadFailed, std::move(message)}; }
  static SortformerError preprocessorFailed(std::string message) {
    return {Kind::preprocessorFailed, std::move(message)};
  }
  static SortformerError inferenceFailed(std::string message) { return {Kind::inferenceFailed, std::move(message)}; }
  static SortformerError invalidState(std::string message) { return {Kind::invalidState, std::move(message)}; }
  static SortformerError configurationError(std::string message) {
    return {Kind::configurationError, std::move(message)};
  }
  static SortformerError insufficientChunkLength(std::string message) {
    return {Kind::insufficientChunkLength, std::move(message)};
  }
  static SortformerError insufficientPredsLength(std::string message) {
    return {Kind::insufficientPredsLength, std::move(message)};
  }
  // This factory and the next take no detail because their text is fixed, so message() is empty
  // for them.
  static SortformerError notInitialized() { return {Kind::notInitialized, {}}; }
  static SortformerError invalidAudioData() { return {Kind::invalidAudioData, {}}; }

  Kind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  const std::string& errorDescription() const noexcept { return description_; }
  // Points into description_, so the pointer is valid only while this error object lives.
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  SortformerError(Kind kind, std::string message);

  // Members are initialised in this order, and description_ is built from the other two, so it has
  // to stay last.
  Kind kind_;
  std::string message_;
  std::string description_;
};

}  // namespace dezerezizi
