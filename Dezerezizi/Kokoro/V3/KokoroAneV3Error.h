// The one error type of the v3 Kokoro pipeline. It has no localised text:
// what() is the payload (a message, an output name or a model name).
#pragma once

#include <exception>
#include <string>

namespace dezerezizi {

class KokoroAneV3Error : public std::exception {
 public:
  enum class Kind { invalidInput, missingOutput, missingModel };

  static KokoroAneV3Error invalidInput(std::string message) { return {Kind::invalidInput, std::move(message)}; }
  // The model output that was absent.
  static KokoroAneV3Error missingOutput(std::string name) { return {Kind::missingOutput, std::move(name)}; }
  // A model file name, a model key or "Static buckets".
  static KokoroAneV3Error missingModel(std::string name) { return {Kind::missingModel, std::move(name)}; }

  Kind kind() const noexcept { return kind_; }
  const std::string& payload() const noexcept { return payload_; }
  const char* what() const noexcept override { return payload_.c_str(); }

  bool operator==(const KokoroAneV3Error& other) const noexcept {
    return kind_ == other.kind_ && payload_ == other.payload_;
  }

 private:
  KokoroAneV3Error(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  std::string payload_;
};

}  // namespace dezerezizi
