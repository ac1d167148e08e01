/*
 * Builds errors through factories that pair a kind with its payload and a finished sentence. The
 * sentence is composed when the error is made, so what() only hands out a pointer and has nothing
 * left to allocate. Equality compares kind and payload, not the sentence.
 */
#include "Dezerezizi/Paradee/ParadeeError.h"

#include "Dezerezizi/Paradee/ParadeeConfiguration.h"

namespace dezerezizi {

ParadeeError ParadeeError::downloadFailed(std::string text) {
  // Composed before the return moves text into the payload; afterwards the string could no longer
  // be relied on. The other factories with a text payload keep this order.
  std::string description = "Paradee model download failed: " + text;
  return {Kind::downloadFailed, std::move(text), {}, std::move(description)};
}

ParadeeError ParadeeError::modelFileNotFound(std::string text) {
  std::string description = "Paradee model file not found: " + text;
  return {Kind::modelFileNotFound, std::move(text), {}, std::move(description)};
}

ParadeeError ParadeeError::corruptedModel(std::string name, std::string underlying) {
  std::string description = "Paradee model " + name + " failed to load: " + underlying;
  return {Kind::corruptedModel, std::move(name), std::move(underlying), std::move(description)};
}

ParadeeError ParadeeError::unsupportedComputeUnits(std::string name) {
  std::string description = "Paradee does not support compute units " + name +
                            ": the LSTMs abort on the GPU. Use .cpuOnly or .cpuAndNeuralEngine.";
  return {Kind::unsupportedComputeUnits, std::move(name), {}, std::move(description)};
}

ParadeeError ParadeeError::inputProcessingFailed(std::string text) {
  std::string description = "Paradee input processing failed: " + text;
  return {Kind::inputProcessingFailed, std::move(text), {}, std::move(description)};
}

ParadeeError ParadeeError::unsupportedVoice(std::string voice, std::string version) {
  // Stays "?" when the version text does not parse.
  std::string list = "?";
  if (const auto known = paradeeVersionFromRawValue(version)) {
    list.clear();
    for (const ParadeeVoice each : voices(*known)) {
      // The separator precedes every voice but the first: "1.2" lists "af_heart, bf_isabella,
      // am_puck, bm_fable", and "1.0" just "af_heart".
      if (!list.empty()) list += ", ";
      list += rawValue(each);
    }
  }
  std::string description = "Paradee " + version + " has no voice " + voice + "; its voices are " + list + ".";
  return {Kind::unsupportedVoice, std::move(voice), std::move(version), std::move(description)};
}

ParadeeError ParadeeError::durationOverflow(std::int64_t frames, std::int64_t maxFrames) {
  // The constructor takes no numbers, so both counts are set afterwards. They must be stored as
  // well as printed, since operator== compares them.
  ParadeeError error(Kind::durationOverflow, {}, {},
                     "Predicted duration " + std::to_string(frames) + " frames exceeds the model limit (" +
                         std::to_string(maxFrames) + "); shorten the input.");
  error.frames_ = frames;
  error.maxFrames_ = maxFrames;
  return error;
}

ParadeeError ParadeeError::predictionFailed(std::string text) {
  std::string description = "Paradee CoreML prediction failed: " + text;
  return {Kind::predictionFailed, std::move(text), {}, std::move(description)};
}

ParadeeError ParadeeError::notInitialized() {
  return {Kind::notInitialized, {}, {}, "Paradee backend is not initialized; call initialize() first."};
}

}  // namespace dezerezizi
