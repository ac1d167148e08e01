// The error of the Inflect engine: its downloads and model store, front
// end, input checks and predictions. Each case has its fixed English
// description.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace dezerezizi {

class InflectError : public std::exception {
 public:
  enum class Kind {
    downloadFailed,
    modelFileNotFound,
    corruptedModel,
    phonemizationFailed,
    inputProcessingFailed,
    durationOverflow,
    predictionFailed,
    notInitialized,
  };

  // "Inflect model download failed: " + detail.
  static InflectError downloadFailed(std::string detail);
  // "Inflect model file not found: " + name.
  static InflectError modelFileNotFound(std::string name);
  // "Inflect model <name> failed to load: <underlying>".
  static InflectError corruptedModel(std::string name, std::string underlying);
  // "Inflect phonemization failed: " + detail.
  static InflectError phonemizationFailed(std::string detail);
  // "Inflect input processing failed: " + detail.
  static InflectError inputProcessingFailed(std::string detail);
  // "Predicted duration <frames> frames exceeds the largest bucket
  // (<maxFrames>); shorten the input chunk."
  static InflectError durationOverflow(std::int64_t frames, std::int64_t maxFrames);
  // "Inflect CoreML prediction failed: " + detail.
  static InflectError predictionFailed(std::string detail);
  // "Inflect backend is not initialized; call initialize() first."
  static InflectError notInitialized();

  Kind kind() const noexcept { return kind_; }
  // The case's text: the detail or the model name; empty for
  // durationOverflow and notInitialized.
  const std::string& message() const noexcept { return message_; }
  // corruptedModel's load error.
  const std::string& underlying() const noexcept { return underlying_; }
  std::int64_t frames() const noexcept { return frames_; }
  std::int64_t maxFrames() const noexcept { return maxFrames_; }
  const std::string& localizedDescription() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  InflectError(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}

  Kind kind_;
  std::string message_;
  std::string underlying_;
  std::int64_t frames_ = 0;
  std::int64_t maxFrames_ = 0;
  std::string description_;
};

}  // namespace dezerezizi
