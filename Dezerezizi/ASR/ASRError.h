// The common failure type of every recogniser of the speech package, one
// case per way a recognition can fail, each with its user-facing sentence.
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
  static ASRError streamingConversionFailed(std::exception_ptr underlying);
  static ASRError fileAccessFailed(std::filesystem::path url, std::exception_ptr underlying);
  static ASRError encoderInstantiationFailed(std::string message);
  static ASRError notInitialized();
  static ASRError invalidAudioData();
  static ASRError modelLoadFailed();
  static ASRError modelCompilationFailed();

  Kind kind() const noexcept { return kind_; }
  // The free-form message of the cases that carry one; empty otherwise.
  const std::string& message() const noexcept { return message_; }
  const std::filesystem::path& url() const noexcept { return url_; }
  const std::exception_ptr& underlying() const noexcept { return underlying_; }

  const std::string& description() const noexcept { return description_; }
  const std::string& localizedDescription() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  ASRError(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}

  Kind kind_;
  std::string description_;
  std::string message_;
  std::filesystem::path url_;
  std::exception_ptr underlying_;
};

}  // namespace dezerezizi
