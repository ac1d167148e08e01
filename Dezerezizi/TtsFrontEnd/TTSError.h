// The common failure of the synthesis engines and their loaders: one case
// per kind, each with one text, and one description per case.
#pragma once

#include <exception>
#include <string>

namespace dezerezizi {

class TTSError : public std::exception {
 public:
  enum class Kind { downloadFailed, corruptedModel, modelNotFound, processingFailed };

  // "Download failed: " + detail.
  static TTSError downloadFailed(std::string detail);
  // "Model " + name + " is corrupted".
  static TTSError corruptedModel(std::string modelName);
  // "Model " + name + " not found".
  static TTSError modelNotFound(std::string modelName);
  // "Processing failed: " + detail.
  static TTSError processingFailed(std::string detail);

  Kind kind() const noexcept { return kind_; }
  // The case's one text (detail or model name).
  const std::string& message() const noexcept { return message_; }
  const std::string& localizedDescription() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  TTSError(Kind kind, std::string message, std::string description)
      : kind_(kind), message_(std::move(message)), description_(std::move(description)) {}

  Kind kind_;
  std::string message_;
  std::string description_;
};

}  // namespace dezerezizi
