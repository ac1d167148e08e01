// The error of the Kokoro engine and of the language front ends that serve
// it, kept here so the front ends throw it without depending on the engine.
// One case per failure, in the engine's order; the description is the
// case's user-facing sentence, and every payload stays readable.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Dezerezizi/TtsFrontEnd/KokoroAneVariant.h"

namespace dezerezizi {

class KokoroAneError : public std::exception {
 public:
  enum class Kind {
    modelNotLoaded,
    downloadFailed,
    vocabMissing,
    vocabParseFailed,
    voicePackMissing,
    voiceNotFound,
    invalidVoicePack,
    phonemeSequenceTooLong,
    inputProcessingFailed,
    acousticFramesExceedCap,
    predictionFailed,
    unexpectedOutputShape,
    nonFiniteModelOutput,
    audioConversionFailed,
  };

  // "KokoroAne model '" + name + "' not loaded. Call initialize() first."
  static KokoroAneError modelNotLoaded(std::string name);
  // "KokoroAne download failed: " + detail
  static KokoroAneError downloadFailed(std::string detail);
  // "KokoroAne vocab.json not found at " + path + "."
  static KokoroAneError vocabMissing(std::filesystem::path path);
  // "KokoroAne vocab.json at " + path + " is malformed: " + detail
  static KokoroAneError vocabParseFailed(std::filesystem::path path, std::string detail);
  // "KokoroAne voice pack not found at " + path + "."
  static KokoroAneError voicePackMissing(std::filesystem::path path);
  // "KokoroAne voice '" + voice + "' is not available for the " + variant +
  // " variant. Available: " + the list joined with ", "
  static KokoroAneError voiceNotFound(std::string voice, KokoroAneVariant variant, std::vector<std::string> available);
  // "KokoroAne voice pack is invalid: " + detail
  static KokoroAneError invalidVoicePack(std::string detail);
  // "KokoroAne phoneme sequence has " + count + " characters (max 510)."
  static KokoroAneError phonemeSequenceTooLong(std::int64_t count);
  // "KokoroAne input processing failed: " + detail
  static KokoroAneError inputProcessingFailed(std::string detail);
  // "KokoroAne PostAlbert produced T_a=" + have + " frames > MAX_FRAMES=" + cap
  // + ". Chunk the input."
  static KokoroAneError acousticFramesExceedCap(std::int64_t have, std::int64_t cap);
  // "KokoroAne stage '" + stage + "' failed: " + the underlying error's what()
  static KokoroAneError predictionFailed(std::string stage, std::exception_ptr underlying);
  // "KokoroAne stage '" + stage + "' returned unexpected shape (expected " +
  // expected + ", got " + got + ")."
  static KokoroAneError unexpectedOutputShape(std::string stage, std::string expected, std::string got);
  // "KokoroAne stage '" + stage + "' returned non-finite values in '" + output
  // + "'. The CoreML runtime mis-executed the model on this OS (seen on iOS 27
  // betas)."
  static KokoroAneError nonFiniteModelOutput(std::string stage, std::string output);
  // "KokoroAne audio conversion failed: " + detail
  static KokoroAneError audioConversionFailed(std::string detail);

  Kind kind() const noexcept { return kind_; }
  // The case's leading text payload: the model name, the detail, the voice
  // or the stage; empty for the cases without one.
  const std::string& message() const noexcept { return message_; }
  const std::string& stage() const noexcept { return message_; }
  const std::string& voice() const noexcept { return message_; }
  // The detail of vocabParseFailed, the expected shape, or the output name.
  const std::string& secondText() const noexcept { return second_; }
  // The got shape of unexpectedOutputShape.
  const std::string& thirdText() const noexcept { return third_; }
  // The file of vocabMissing, vocabParseFailed and voicePackMissing.
  const std::filesystem::path& path() const noexcept { return path_; }
  std::optional<KokoroAneVariant> variant() const noexcept { return variant_; }
  const std::vector<std::string>& available() const noexcept { return available_; }
  // The count of phonemeSequenceTooLong; `have` of acousticFramesExceedCap.
  std::int64_t count() const noexcept { return first_; }
  std::int64_t have() const noexcept { return first_; }
  std::int64_t cap() const noexcept { return cap_; }
  const std::exception_ptr& underlying() const noexcept { return underlying_; }

  const std::string& localizedDescription() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  KokoroAneError(Kind kind, std::string message, std::string description)
      : kind_(kind), message_(std::move(message)), description_(std::move(description)) {}

  Kind kind_;
  std::string message_;
  std::string description_;
  std::string second_;
  std::string third_;
  std::filesystem::path path_;
  std::optional<KokoroAneVariant> variant_;
  std::vector<std::string> available_;
  std::int64_t first_ = 0;
  std::int64_t cap_ = 0;
  std::exception_ptr underlying_;
};

}  // namespace dezerezizi
