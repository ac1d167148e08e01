// The one error type of the LS-EEND diarizer family. Three cases carry
// their whole text; notInitialized has a fixed one.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace dezerezizi {

class LSEENDError : public std::exception {
 public:
  enum class Kind { initializationFailed, inferenceFailed, invalidInputSize, notInitialized };

  static LSEENDError initializationFailed(std::string message) {
    return {Kind::initializationFailed, std::move(message)};
  }
  static LSEENDError inferenceFailed(std::string message) { return {Kind::inferenceFailed, std::move(message)}; }
  static LSEENDError invalidInputSize(std::string message) { return {Kind::invalidInputSize, std::move(message)}; }
  static LSEENDError notInitialized();

  Kind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  LSEENDError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

// "Input size mismatch: new=<given> expected=<expected>".
LSEENDError inputSizeMismatch(std::int64_t given, std::int64_t expected);

}  // namespace dezerezizi
