// The one error of the LuxTts engine: a case with its payload, whose
// description is the case's fixed sentence.
#pragma once

#include <exception>
#include <string>

namespace dezerezizi {

class LuxTtsError : public std::exception {
 public:
  enum class Kind {
    downloadFailed,
    modelFileNotFound,
    corruptedModel,
    tokenizerFailed,
    invalidPromptAudio,
    inputTooLong,
    degenerateDuration,
    inferenceFailed,
    notInitialized,
  };

  // "LuxTTS model download failed: " + message
  static LuxTtsError downloadFailed(std::string message);
  // "LuxTTS model file not found: " + path
  static LuxTtsError modelFileNotFound(std::string path);
  // "LuxTTS model " + path + " failed to load: " + underlying
  static LuxTtsError corruptedModel(std::string path, std::string underlying);
  // "LuxTTS tokenizer failure: " + message
  static LuxTtsError tokenizerFailed(std::string message);
  // "LuxTTS prompt audio invalid: " + message
  static LuxTtsError invalidPromptAudio(std::string message);
  // "LuxTTS input exceeds the fixed CoreML shape bucket: " + message
  static LuxTtsError inputTooLong(std::string message);
  // The frames-per-token sentence naming both numbers.
  static LuxTtsError degenerateDuration(int featuresLength, int tokensCount);
  // "LuxTTS inference failed at " + stage + ": " + underlying
  static LuxTtsError inferenceFailed(std::string stage, std::string underlying);
  // "LuxTTS is not initialized. Call initialize() first."
  static LuxTtsError notInitialized();

  Kind kind() const noexcept { return kind_; }
  // The message, the path or the stage; empty for the cases without one.
  const std::string& text() const noexcept { return text_; }
  // corruptedModel's and inferenceFailed's underlying text.
  const std::string& underlying() const noexcept { return underlying_; }
  int featuresLength() const noexcept { return featuresLength_; }
  int tokensCount() const noexcept { return tokensCount_; }

  const std::string& localizedDescription() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  bool operator==(const LuxTtsError& other) const noexcept {
    return kind_ == other.kind_ && text_ == other.text_ && underlying_ == other.underlying_ &&
           featuresLength_ == other.featuresLength_ && tokensCount_ == other.tokensCount_;
  }

 private:
  LuxTtsError(Kind kind, std::string text, std::string underlying, std::string description)
      : kind_(kind), text_(std::move(text)), underlying_(std::move(underlying)), description_(std::move(description)) {}

  Kind kind_;
  std::string text_;
  std::string underlying_;
  std::string description_;
  int featuresLength_ = 0;
  int tokensCount_ = 0;
};

}  // namespace dezerezizi
