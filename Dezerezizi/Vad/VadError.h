// The voice-activity detector's failures, one fixed English sentence each.
// Model-hub, file and converter errors pass through unchanged.
#pragma once

#include <exception>
#include <string>

namespace dezerezizi {

class VadError : public std::exception {
 public:
  enum class Kind { modelProcessingFailed, notInitialized, modelLoadingFailed };

  // A model call that failed or gave unusable outputs.
  static VadError modelProcessingFailed(std::string message);
  // Processing with no loaded model.
  static VadError notInitialized();
  // A load that succeeded without giving the detector's model.
  static VadError modelLoadingFailed();

  Kind kind() const noexcept { return kind_; }
  // What modelProcessingFailed carries; empty for the other cases.
  const std::string& message() const noexcept { return message_; }
  const std::string& description() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  VadError(Kind kind, std::string message, std::string description)
      : kind_(kind), message_(std::move(message)), description_(std::move(description)) {}

  Kind kind_;
  std::string message_;
  std::string description_;
};

}  // namespace dezerezizi
