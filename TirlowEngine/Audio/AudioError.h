// The typed error of audio input. It carries what a message needs (the
// lower-cased extension or the file name); the application chooses the
// sentence, the engine attaches none.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace tirlow {

class AudioError : public std::exception {
 public:
  enum class Kind { unsupported, damaged, missing, sampleRateTooLow, diskFull, cancelled };

  static AudioError unsupported(std::string extension) { return {Kind::unsupported, std::move(extension)}; }
  static AudioError damaged(std::string fileName) { return {Kind::damaged, std::move(fileName)}; }
  static AudioError missing(std::string fileName) { return {Kind::missing, std::move(fileName)}; }
  static AudioError sampleRateTooLow(std::string fileName) { return {Kind::sampleRateTooLow, std::move(fileName)}; }
  static AudioError diskFull() { return {Kind::diskFull, {}}; }
  static AudioError cancelled() { return {Kind::cancelled, {}}; }

  Kind kind() const noexcept { return kind_; }
  // The extension for `unsupported`, the file name for `damaged`, `missing`
  // and `sampleRateTooLow`; empty otherwise.
  const std::string& payload() const noexcept { return payload_; }

  bool operator==(const AudioError& other) const { return kind_ == other.kind_ && payload_ == other.payload_; }

  // The case's name, for diagnostics only.
  const char* what() const noexcept override;

 private:
  AudioError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  std::string payload_;
};

}  // namespace tirlow
