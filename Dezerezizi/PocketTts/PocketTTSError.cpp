/*
 * Builds each error from a case, the caller's raw text as payload and a fixed phrase around that
 * text as what().
 */
#include "Dezerezizi/PocketTts/PocketTTSError.h"

#include <utility>

namespace dezerezizi {

// The base class keeps its own copy of the description, so the factories can pass a local string.
PocketTTSError::PocketTTSError(Case which, std::string payload, const std::string& description)
    : std::runtime_error(description), case_(which), payload_(std::move(payload)) {}

PocketTTSError PocketTTSError::downloadFailed(std::string message) {
  // Composed before the return because the text is moved into the payload there; the other
  // factories keep this order too.
  const std::string description = "Download failed: " + message;
  return {Case::downloadFailed, std::move(message), description};
}

PocketTTSError PocketTTSError::corruptedModel(std::string name) {
  const std::string description = "Model " + name + " is corrupted";
  return {Case::corruptedModel, std::move(name), description};
}

PocketTTSError PocketTTSError::modelNotFound(std::string name) {
  const std::string description = "Model " + name + " not found";
  return {Case::modelNotFound, std::move(name), description};
}

PocketTTSError PocketTTSError::processingFailed(std::string message) {
  const std::string description = "Processing failed: " + message;
  return {Case::processingFailed, std::move(message), description};
}

}  // namespace dezerezizi
