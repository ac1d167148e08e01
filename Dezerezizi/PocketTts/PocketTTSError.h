// The one error type of PocketTts and PocketTtsSmall. The payload is the
// whole message; what() is the user-facing description.
#pragma once

#include <stdexcept>
#include <string>

namespace dezerezizi {

class PocketTTSError : public std::runtime_error {
 public:
  enum class Case { downloadFailed, corruptedModel, modelNotFound, processingFailed };

  // "Download failed: " + message.
  static PocketTTSError downloadFailed(std::string message);
  // "Model " + name + " is corrupted".
  static PocketTTSError corruptedModel(std::string name);
  // "Model " + name + " not found"; the payload is often a sentence.
  static PocketTTSError modelNotFound(std::string name);
  // "Processing failed: " + message.
  static PocketTTSError processingFailed(std::string message);

  Case which() const noexcept { return case_; }
  const std::string& payload() const noexcept { return payload_; }
  bool operator==(const PocketTTSError& other) const noexcept {
    return case_ == other.case_ && payload_ == other.payload_;
  }

 private:
  PocketTTSError(Case which, std::string payload, const std::string& description);
  Case case_;
  std::string payload_;
};

}  // namespace dezerezizi
