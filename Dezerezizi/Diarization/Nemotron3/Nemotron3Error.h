// The one error type of the Nemotron 3 diarizer: loading, a run without its
// outputs, and a run the loaded model cannot serve.
#pragma once

#include <exception>
#include <string>

namespace dezerezizi {

class Nemotron3Error : public std::exception {
 public:
  enum class Kind { modelLoadFailed, inferenceFailed, invalidState };

  static Nemotron3Error modelLoadFailed(std::string message) { return {Kind::modelLoadFailed, std::move(message)}; }
  static Nemotron3Error inferenceFailed(std::string message) { return {Kind::inferenceFailed, std::move(message)}; }
  static Nemotron3Error invalidState(std::string message) { return {Kind::invalidState, std::move(message)}; }

  Kind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  const std::string& errorDescription() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  Nemotron3Error(Kind kind, std::string message);

  Kind kind_;
  std::string message_;
  std::string description_;
};

}  // namespace dezerezizi
