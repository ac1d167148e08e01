// The failures of the streaming area that the recogniser's own error does
// not name: refused arguments, an unreadable token vocabulary and an engine
// family this build does not hold. One fixed English sentence per case.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>

namespace dezerezizi {

class StreamingError : public std::exception {
 public:
  enum class Kind {
    invalidChunkLength,
    invalidSilenceDuration,
    invalidDebounceTimeout,
    invalidVocabulary,
    engineUnavailable,
  };

  // A flush chunk below one sample (it would never empty the buffer).
  static StreamingError invalidChunkLength(std::int64_t length);
  // Silence of a negative or non-finite number of seconds.
  static StreamingError invalidSilenceDuration(double seconds);
  // A debounce timeout that is negative or not finite.
  static StreamingError invalidDebounceTimeout(double seconds);
  // A token vocabulary that is not a JSON object of strings.
  static StreamingError invalidVocabulary(std::filesystem::path file, std::string reason);
  // A streaming engine family whose recogniser is not part of this build.
  static StreamingError engineUnavailable(std::string engine);

  Kind kind() const noexcept { return kind_; }
  const std::filesystem::path& file() const noexcept { return file_; }
  const std::string& description() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  StreamingError(Kind kind, std::string description, std::filesystem::path file = {})
      : kind_(kind), description_(std::move(description)), file_(std::move(file)) {}

  Kind kind_;
  std::string description_;
  std::filesystem::path file_;
};

}  // namespace dezerezizi
