// The common failure of every recogniser in the package: one case per way a
// recognition can fail, with the payload its message needs and one fixed
// English description per case.
#pragma once

#include <exception>
#include <filesystem>
#include <string>

namespace dezerezizi {

class ASRError : public std::exception {
 public:
  enum class Kind {
    processingFailed,
    unsupportedPlatform,
    streamingConversionFailed,
    fileAccessFailed,
    encoderInstantiationFailed,
    notInitialized,
    invalidAudioData,
    modelLoadFailed,
    modelCompilationFailed,
  };

  static ASRError processingFailed(std::string message);
  static ASRError unsupportedPlatform(std::string message);
  // The underlying error is kept as its description (what() of an
  // exception); the exception itself is kept too where one is given.
  static ASRError streamingConversionFailed(std::exception_ptr underlying);
  static ASRError streamingConversionFailed(std::string underlyingDescription);
  static ASRError fileAccessFailed(std::filesystem::path url, std::exception_ptr underlying);
  static ASRError fileAccessFailed(std::filesystem::path url, std::string underlyingDescription);
  static ASRError encoderInstantiationFailed(std::string message);
  static ASRError notInitialized();
  static ASRError invalidAudioData();
  static ASRError modelLoadFailed();
  static ASRError modelCompilationFailed();

  Kind kind() const noexcept { return kind_; }
  // The free-form message of processingFailed, unsupportedPlatform and
  // encoderInstantiationFailed; empty otherwise.
  const std::string& message() const noexcept { return message_; }
  const std::filesystem::path& url() const noexcept { return url_; }
  const std::string& underlyingDescription() const noexcept { return underlyingDescription_; }
  const std::exception_ptr& underlying() const noexcept { return underlying_; }

  const std::string& description() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  // The description of any caught error: what() of an exception, a fixed
  // text for anything else.
  static std::string describe(const std::exception_ptr& error);

 private:
  explicit ASRError(Kind kind) : kind_(kind) {}
  void describeSelf();

  Kind kind_;
  std::string message_;
  std::filesystem::path url_;
  std::string underlyingDescription_;
  std::exception_ptr underlying_;
  std::string description_;
};

}  // namespace dezerezizi
