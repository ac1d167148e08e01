/*
 * Builds LuxTtsError values through the class's private constructor, pairing a kind and its
 * payload with a finished English sentence. The sentence is composed here and stored, so what()
 * can later return a pointer into it without formatting or allocating. The factories return the
 * error and leave throwing it to the caller.
 */
#include "Dezerezizi/LuxTts/LuxTtsError.h"

namespace dezerezizi {

LuxTtsError LuxTtsError::downloadFailed(std::string message) {
  // The sentence is joined before message is moved into the payload, since a moved-from string no
  // longer has a dependable value. The other factories that take strings keep the same order.
  std::string description = "LuxTTS model download failed: " + message;
  return {Kind::downloadFailed, std::move(message), {}, std::move(description)};
}

LuxTtsError LuxTtsError::modelFileNotFound(std::string path) {
  std::string description = "LuxTTS model file not found: " + path;
  return {Kind::modelFileNotFound, std::move(path), {}, std::move(description)};
}

LuxTtsError LuxTtsError::corruptedModel(std::string path, std::string underlying) {
  std::string description = "LuxTTS model " + path + " failed to load: " + underlying;
  return {Kind::corruptedModel, std::move(path), std::move(underlying), std::move(description)};
}

LuxTtsError LuxTtsError::tokenizerFailed(std::string message) {
  std::string description = "LuxTTS tokenizer failure: " + message;
  return {Kind::tokenizerFailed, std::move(message), {}, std::move(description)};
}

LuxTtsError LuxTtsError::invalidPromptAudio(std::string message) {
  std::string description = "LuxTTS prompt audio invalid: " + message;
  return {Kind::invalidPromptAudio, std::move(message), {}, std::move(description)};
}

LuxTtsError LuxTtsError::inputTooLong(std::string message) {
  std::string description = "LuxTTS input exceeds the fixed CoreML shape bucket: " + message;
  return {Kind::inputTooLong, std::move(message), {}, std::move(description)};
}

LuxTtsError LuxTtsError::degenerateDuration(int featuresLength, int tokensCount) {
  std::string description = "LuxTTS duration estimate is degenerate: features length " +
                            std::to_string(featuresLength) + " < token count " + std::to_string(tokensCount) +
                            " yields < 1 frame per token, which would collapse every frame onto the pad slot "
                            "(prompt too short or too many tokens)";
  // The constructor takes no numbers, so the two lengths are set on a named value afterwards. They
  // must be set because operator== compares them and not the sentence. Lengths 40 and 50 read
  // "features length 40 < token count 50"; the comparison itself is not checked here.
  LuxTtsError error{Kind::degenerateDuration, {}, {}, std::move(description)};
  error.featuresLength_ = featuresLength;
  error.tokensCount_ = tokensCount;
  return error;
}

LuxTtsError LuxTtsError::inferenceFailed(std::string stage, std::string underlying) {
  std::string description = "LuxTTS inference failed at " + stage + ": " + underlying;
  return {Kind::inferenceFailed, std::move(stage), std::move(underlying), std::move(description)};
}

LuxTtsError LuxTtsError::notInitialized() {
  return {Kind::notInitialized, {}, {}, "LuxTTS is not initialized. Call initialize() first."};
}

}  // namespace dezerezizi
