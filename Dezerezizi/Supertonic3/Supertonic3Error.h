// The error of the Supertonic-3 engine: its store and downloads, voices,
// text processor and synthesis. Each case has its fixed English
// description.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace dezerezizi {

class Supertonic3Error : public std::exception {
 public:
  enum class Kind {
    modelFileNotFound,
    corruptedModel,
    downloadFailed,
    unsupportedLanguage,
    voiceStyleLoadFailed,
    voiceStyleShapeMismatch,
    unicodeIndexerLoadFailed,
    configLoadFailed,
    textTooLong,
    inferenceFailed,
    invalidTensorShape,
    notInitialized,
    emptyText,
  };

  // "Supertonic3 model file not found: " + name.
  static Supertonic3Error modelFileNotFound(std::string name);
  // "Supertonic3 model appears corrupted: <name> (<underlying>)".
  static Supertonic3Error corruptedModel(std::string name, std::string underlying);
  // "Supertonic3 download failed: " + detail.
  static Supertonic3Error downloadFailed(std::string detail);
  // "Supertonic3 unsupported language '<language>'. Available: en, ko, …".
  static Supertonic3Error unsupportedLanguage(std::string language);
  // "Supertonic3 voice style load failed at <path>: <underlying>".
  static Supertonic3Error voiceStyleLoadFailed(std::string path, std::string underlying);
  // "Supertonic3 voice style <component> shape mismatch: expected [1, 50, 256], got [1, 50, 128]".
  static Supertonic3Error voiceStyleShapeMismatch(std::string component, std::vector<std::int64_t> expected,
                                                  std::vector<std::int64_t> got);
  // "Supertonic3 unicode_indexer.json load failed: " + detail.
  static Supertonic3Error unicodeIndexerLoadFailed(std::string detail);
  // "Supertonic3 tts.json load failed: " + detail. Never raised by the
  // engine: a bad tts.json falls back to the defaults.
  static Supertonic3Error configLoadFailed(std::string detail);
  // "Supertonic3 input chunk has <n> chars; max chunk length is <max>."
  // Never raised by the engine.
  static Supertonic3Error textTooLong(std::int64_t charCount, std::int64_t maxLength);
  // "Supertonic3 <stage> inference failed: <underlying>".
  static Supertonic3Error inferenceFailed(std::string stage, std::string underlying);
  // "Supertonic3 <stage> tensor shape mismatch: expected <expected>, got <got>".
  static Supertonic3Error invalidTensorShape(std::string stage, std::string expected, std::string got);
  // "Supertonic3 manager has not been initialized. Call initialize() first."
  static Supertonic3Error notInitialized();
  // "Supertonic3 received empty text after normalization."
  static Supertonic3Error emptyText();

  Kind kind() const noexcept { return kind_; }
  // The case's first text: the name, detail, language, path, component or
  // stage; empty for the numeric cases, notInitialized and emptyText.
  const std::string& message() const noexcept { return message_; }
  // corruptedModel's, voiceStyleLoadFailed's and inferenceFailed's
  // underlying text, and invalidTensorShape's expected text.
  const std::string& underlying() const noexcept { return underlying_; }
  const std::string& expected() const noexcept { return underlying_; }
  // invalidTensorShape's text found.
  const std::string& got() const noexcept { return got_; }
  // voiceStyleShapeMismatch's shapes.
  const std::vector<std::int64_t>& expectedShape() const noexcept { return expectedShape_; }
  const std::vector<std::int64_t>& gotShape() const noexcept { return gotShape_; }
  std::int64_t charCount() const noexcept { return charCount_; }
  std::int64_t maxLength() const noexcept { return maxLength_; }
  const std::string& localizedDescription() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  Supertonic3Error(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}

  Kind kind_;
  std::string message_;
  std::string underlying_;
  std::string got_;
  std::vector<std::int64_t> expectedShape_;
  std::vector<std::int64_t> gotShape_;
  std::int64_t charCount_ = 0;
  std::int64_t maxLength_ = 0;
  std::string description_;
};

}  // namespace dezerezizi
