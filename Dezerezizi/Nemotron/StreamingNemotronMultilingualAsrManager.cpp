/*
 * Applies language and prompt choices to the multilingual recogniser, returns it to the start of a
 * stream and releases its models. The prompt setters check the range before they store anything,
 * so a refused value leaves the previous choice whole. Changing the language, enabling the forced
 * prefix and resetting the stream can each reseed the prefix; a seeding exception is logged and
 * goes no further. Cleanup builds on the stream reset and then drops what that reset has just
 * recreated.
 */
#include "Dezerezizi/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include <limits>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/ModelRegistry/HubText.h"
#include "Dezerezizi/Nemotron/SharedNemotronMultilingualModels.h"

namespace dezerezizi {

namespace {

// Guards the narrowing to the 32-bit prompt field: 2147483647 passes, while 2147483648 is refused
// because the cast would turn it into -2147483648.
bool fitsPromptBits(std::int64_t value) noexcept {
  return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

StreamingNemotronMultilingualAsrManager::StreamingNemotronMultilingualAsrManager(
    std::optional<platform::ml::ModelConfiguration> configuration)
    : mlConfiguration_(configuration.value_or(SharedNemotronMultilingualModels::defaultConfiguration())) {
  // This field and the prompt id have no initialiser in the class, so both start here from the
  // default configuration's values.
  lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
  currentPromptId_ = static_cast<std::int32_t>(config_.defaultPromptId);
}

void StreamingNemotronMultilingualAsrManager::setPartialCallback(PartialCallback callback) {
  partialCallback_ = std::move(callback);
}

void StreamingNemotronMultilingualAsrManager::setLanguage(std::optional<std::string> code) {
  const std::int64_t prompt =
      config_.promptId(code ? std::optional<std::string_view>(*code) : std::optional<std::string_view>());
  if (!fitsPromptBits(prompt)) {
    // Validated configurations keep their prompts in 32 bits; a stray one
    // must not wrap into another language's prompt.
    logger_.warning("Prompt id " + hubtext::decimal(prompt) + " for language " + code.value_or("auto") +
                    " does not fit 32 bits; keeping " + hubtext::decimal(currentPromptId_));
    return;
  }
  // Prompt and language code change together, before seeding, which works from the chosen
  // language. If seeding then fails, both keep their new values.
  currentPromptId_ = static_cast<std::int32_t>(prompt);
  currentLanguageCode_ = code;
  logger_.info("Prompt id set to " + hubtext::decimal(prompt) + " for language " + code.value_or("auto"));
  if (!useForcedPrefix_) return;
  try {
    seedForcedPrefix();
  } catch (...) {
    logger_.error("Forced prefix seeding failed: " + ASRError::describe(std::current_exception()));
  }
}

void StreamingNemotronMultilingualAsrManager::setUseForcedPrefix(bool enabled) {
  // The flag stays on even if seeding fails, so the next language change or stream reset tries
  // again. Switching it off does not undo a state already seeded.
  useForcedPrefix_ = enabled;
  logger_.info(std::string("Forced prefix ") + (enabled ? "enabled" : "disabled"));
  if (!enabled) return;
  try {
    seedForcedPrefix();
  } catch (...) {
    logger_.error("Forced prefix seeding failed: " + ASRError::describe(std::current_exception()));
  }
}

void StreamingNemotronMultilingualAsrManager::setPromptId(std::int64_t prompt) {
  if (!fitsPromptBits(prompt)) {
    logger_.warning("Prompt id " + hubtext::decimal(prompt) + " does not fit 32 bits; keeping " +
                    hubtext::decimal(currentPromptId_));
    return;
  }
  // Unlike setLanguage, this leaves the language code alone and does not reseed the prefix.
  currentPromptId_ = static_cast<std::int32_t>(prompt);
}

void StreamingNemotronMultilingualAsrManager::resetStream() noexcept {
  // The gate's run of quiet chunks and every counter carry into the next
  // stream.
  lastDeliveredPartialText_.reset();
  liveConverter_.reset();
  audioBuffer_.clear();
  accumulatedTokenIds_.clear();
  processedChunks_ = 0;
  accumulatedTokenTimings_.clear();
  absoluteFrameBase_ = 0;
  lastFinishTokenTimings_.clear();
  audioBufferOffset_ = 0;
  firstDetectedLanguage_.reset();
  // Clears only the history; the bias itself stays for the next stream.
  if (vocabularyBias_) vocabularyBias_->reset();
  try {
    resetStates();
  } catch (...) {
    logger_.error("Failed to reset states: " + ASRError::describe(std::current_exception()));
  }
  // Seeding must follow resetStates, which zeroes the prediction state and would wipe the seed.
  if (!useForcedPrefix_) return;
  try {
    seedForcedPrefix();
  } catch (...) {
    logger_.error("Forced prefix seeding failed: " + ASRError::describe(std::current_exception()));
  }
}

void StreamingNemotronMultilingualAsrManager::releaseDecoderNetworks() noexcept {
  // Every network goes: one kept from an earlier variant would outrank the
  // next folder's own and decode with the wrong vocabulary.
  decoder_.reset();
  joint_.reset();
  decoderJoint_.reset();
  decoderJointArgmax_.reset();
  decoderJointNoEncProj_.reset();
  jointNoEncProjBatched_.reset();
  // The output backings belong to the networks just dropped. The encoder's entry goes too,
  // although the encoder itself is not released here.
  options_ = {};
}

void StreamingNemotronMultilingualAsrManager::cleanup() noexcept {
  // runGuarded takes a pointer to a noexcept member, so cleanupLocked must stay noexcept.
  runGuarded("cleanup", &StreamingNemotronMultilingualAsrManager::cleanupLocked);
}

void StreamingNemotronMultilingualAsrManager::cleanupLocked() noexcept {
  // Runs first because it makes fresh caches and may seed through the decoder; run last, it would
  // refill the arrays released below.
  resetStream();
  melExtractor_.reset();
  prefetchMelExtractor_.reset();
  encoder_.reset();
  releaseDecoderNetworks();
  tokenizer_.reset();
  vocabularyBias_.reset();
  cacheChannel_.reset();
  cacheTime_.reset();
  cacheLen_.reset();
  encoderState_.reset();
  hState_.reset();
  cState_.reset();
  logger_.info("StreamingNemotronMultilingualAsrManager resources cleaned up");
}

}  // namespace dezerezizi
