// The error of the StyleTTS2 engine: its store and downloads, front end and
// synthesis. Each case has its fixed English description.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace dezerezizi {

class StyleTTS2Error : public std::exception {
 public:
  enum class Kind {
    modelFileNotFound,
    corruptedModel,
    downloadFailed,
    unsupportedReferenceAudio,
    textTooLong,
    noBucketAvailable,
    phonemizationFailed,
    inferenceFailed,
    invalidTensorShape,
    notInitialized,
  };

  // "StyleTTS2 model file not found: " + name.
  static StyleTTS2Error modelFileNotFound(std::string name);
  // "StyleTTS2 model appears corrupted: <name> (<underlying>)".
  static StyleTTS2Error corruptedModel(std::string name, std::string underlying);
  // "StyleTTS2 download failed: " + detail.
  static StyleTTS2Error downloadFailed(std::string detail);
  // "StyleTTS2 reference audio could not be loaded: " + detail.
  static StyleTTS2Error unsupportedReferenceAudio(std::string detail);
  // "Text produced <tokenCount> tokens; StyleTTS2 max bucket holds <maxLength>."
  static StyleTTS2Error textTooLong(std::int64_t tokenCount, std::int64_t maxLength);
  // "No StyleTTS2 token-axis bucket fits <tokenCount> tokens (max bucket = 256)."
  static StyleTTS2Error noBucketAvailable(std::int64_t tokenCount);
  // "StyleTTS2 phonemization failed: " + detail.
  static StyleTTS2Error phonemizationFailed(std::string detail);
  // "StyleTTS2 <stage> inference failed: <underlying>".
  static StyleTTS2Error inferenceFailed(std::string stage, std::string underlying);
  // "StyleTTS2 <stage> tensor shape mismatch: expected <expected>, got <got>".
  static StyleTTS2Error invalidTensorShape(std::string stage, std::string expected, std::string got);
  // "StyleTTS2 manager has not been initialized. Call initialize() first."
  static StyleTTS2Error notInitialized();

  Kind kind() const noexcept { return kind_; }
  // The case's first text: the name, detail or stage; empty for the
  // numeric cases and notInitialized.
  const std::string& message() const noexcept { return message_; }
  // corruptedModel's and inferenceFailed's underlying text, and
  // invalidTensorShape's expected shape.
  const std::string& underlying() const noexcept { return underlying_; }
  const std::string& expected() const noexcept { return underlying_; }
  // invalidTensorShape's shape found.
  const std::string& got() const noexcept { return got_; }
  std::int64_t tokenCount() const noexcept { return tokenCount_; }
  std::int64_t maxLength() const noexcept { return maxLength_; }
  const std::string& localizedDescription() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  StyleTTS2Error(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}

  Kind kind_;
  std::string message_;
  std::string underlying_;
  std::string got_;
  std::int64_t tokenCount_ = 0;
  std::int64_t maxLength_ = 0;
  std::string description_;
};

}  // namespace dezerezizi
