// The error of the Kokoro engine and of the language front ends that serve
// it, kept here so the front ends throw it without depending on the engine.
// Cases keep the engine's order; the engine adds its other cases among them.
#pragma once

#include <exception>
#include <string>

namespace dezerezizi {

class KokoroAneError : public std::exception {
 public:
  enum class Kind { modelNotLoaded, inputProcessingFailed };

  // "KokoroAne model '" + name + "' not loaded. Call initialize() first."
  static KokoroAneError modelNotLoaded(std::string name);
  // "KokoroAne input processing failed: " + detail
  static KokoroAneError inputProcessingFailed(std::string detail);

  Kind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  const std::string& localizedDescription() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  KokoroAneError(Kind kind, std::string message, std::string description)
      : kind_(kind), message_(std::move(message)), description_(std::move(description)) {}

  Kind kind_;
  std::string message_;
  std::string description_;
};

}  // namespace dezerezizi
