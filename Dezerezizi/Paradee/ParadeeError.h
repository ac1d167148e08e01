// The one error of the Paradee synthesiser: a case with its payload, whose
// description is the case's fixed sentence.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace dezerezizi {

class ParadeeError : public std::exception {
 public:
  enum class Kind {
    downloadFailed,
    modelFileNotFound,
    corruptedModel,
    unsupportedComputeUnits,
    inputProcessingFailed,
    unsupportedVoice,
    durationOverflow,
    predictionFailed,
    notInitialized,
  };

  // "Paradee model download failed: " + text
  static ParadeeError downloadFailed(std::string text);
  // "Paradee model file not found: " + text
  static ParadeeError modelFileNotFound(std::string text);
  // "Paradee model " + name + " failed to load: " + underlying
  static ParadeeError corruptedModel(std::string name, std::string underlying);
  // "Paradee does not support compute units " + name + ": the LSTMs abort on
  // the GPU. Use .cpuOnly or .cpuAndNeuralEngine."
  static ParadeeError unsupportedComputeUnits(std::string name);
  // "Paradee input processing failed: " + text
  static ParadeeError inputProcessingFailed(std::string text);
  // "Paradee " + version + " has no voice " + voice + "; its voices are " +
  // the version's voices joined by ", " ("?" for an unknown version) + "."
  static ParadeeError unsupportedVoice(std::string voice, std::string version);
  // "Predicted duration " + frames + " frames exceeds the model limit (" +
  // maxFrames + "); shorten the input."
  static ParadeeError durationOverflow(std::int64_t frames, std::int64_t maxFrames);
  // "Paradee CoreML prediction failed: " + text
  static ParadeeError predictionFailed(std::string text);
  // "Paradee backend is not initialized; call initialize() first."
  static ParadeeError notInitialized();

  Kind kind() const noexcept { return kind_; }
  // The text payload: the text, the model name, the compute units' name or
  // the voice; empty for the cases without one.
  const std::string& text() const noexcept { return text_; }
  const std::string& name() const noexcept { return text_; }
  const std::string& voice() const noexcept { return text_; }
  // corruptedModel's underlying text; unsupportedVoice's version.
  const std::string& underlying() const noexcept { return second_; }
  const std::string& version() const noexcept { return second_; }
  std::int64_t frames() const noexcept { return frames_; }
  std::int64_t maxFrames() const noexcept { return maxFrames_; }

  const std::string& localizedDescription() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  bool operator==(const ParadeeError& other) const noexcept {
    return kind_ == other.kind_ && text_ == other.text_ && second_ == other.second_ && frames_ == other.frames_ &&
           maxFrames_ == other.maxFrames_;
  }

 private:
  ParadeeError(Kind kind, std::string text, std::string second, std::string description)
      : kind_(kind), text_(std::move(text)), second_(std::move(second)), description_(std::move(description)) {}

  Kind kind_;
  std::string text_;
  std::string second_;
  std::string description_;
  std::int64_t frames_ = 0;
  std::int64_t maxFrames_ = 0;
};

}  // namespace dezerezizi
