/*
 * Each synthesis and session call here passes the same gate, then hands the work to the static
 * functions of PocketTtsSynthesizer with a pointer to the one model store. The gate, `preamble`,
 * settles the temperature and refuses the call until `initialize` has completed. Calls that take a
 * voice name also settle the name, falling back to the default voice; calls that take voice data
 * skip that step. Cloning, saving and loading voices bypass the gate and work without
 * `initialize`.
 */
#include "Dezerezizi/PocketTts/PocketTtsManager.h"

#include <string>
#include <utility>

#include "Dezerezizi/PocketTts/PocketTTSError.h"
#include "Dezerezizi/PocketTts/PocketTtsModelSource.h"
#include "Dezerezizi/PocketTts/PocketTtsVoiceCloner.h"
#include "platform/foundation/Files/AtomicFile.h"

namespace dezerezizi {

using S = PocketTtsSynthesizer;

// Built on the first call; the language makes that first construction safe when several threads
// arrive together.
const AppLogger& PocketTtsManager::logger() {
  static const AppLogger instance("PocketTtsManager");
  return instance;
}

// Inside the initialiser list `language` means the parameter, so the store and the public member
// receive the same value.
PocketTtsManager::PocketTtsManager(std::string defaultVoice, PocketTtsLanguage language,
                                   std::optional<std::filesystem::path> directory, PocketTtsPrecision precision,
                                   PocketTtsModelPlacement placement, PocketTtsComputeUnits computeUnits)
    : language(language),
      modelStore_(language, std::move(directory), precision, placement, std::move(computeUnits)),
      defaultVoice_(std::move(defaultVoice)) {}

// A snapshot: the lock is released on return, so the answer can be out of date by the time the
// caller acts on it.
bool PocketTtsManager::isAvailable() const {
  std::lock_guard lock(mutex_);
  return isInitialized_;
}

// The load runs without the mutex, so `isAvailable` and `setDefaultVoice` do not wait for it. The
// flag is set only after the load returns: if it throws, the flag keeps its earlier value and a
// first `initialize` leaves synthesis refused.
void PocketTtsManager::initialize(std::stop_token stop) {
  modelStore_.loadIfNeeded(stop);
  {
    std::lock_guard lock(mutex_);
    isInitialized_ = true;
  }
  logger().notice("PocketTtsManager initialized");
}

// Runs once at the start of a request. A `cleanup` that comes later refuses new requests but does
// not stop one that has already passed. The mutex is free again on return, which `resolvedVoice`
// needs because it locks the same non-recursive mutex.
float PocketTtsManager::preamble(std::optional<float> temperature) const {
  const float resolved = resolvedPocketTtsTemperature(temperature, language);
  if (!isAvailable()) throw PocketTTSError::modelNotFound("PocketTTS model not initialized");
  return resolved;
}

// Returns a copy, so a later `setDefaultVoice` cannot change the voice of a request under way.
// Only an absent voice selects the default; a present but empty string is passed on as it is.
std::string PocketTtsManager::resolvedVoice(const std::optional<std::string>& voice) const {
  if (voice) return *voice;
  std::lock_guard lock(mutex_);
  return defaultVoice_;
}

// No gate of its own: `synthesizeDetailed` applies it, and everything in the result but the audio
// is dropped.
std::vector<std::byte> PocketTtsManager::synthesize(std::string_view text, std::optional<std::string> voice,
                                                    std::optional<float> temperature, bool postProcess,
                                                    std::int64_t maxTokensPerChunk) {
  return synthesizeDetailed(text, std::move(voice), temperature, postProcess, maxTokensPerChunk).audio;
}

std::vector<std::byte> PocketTtsManager::synthesize(std::string_view text, const PocketTtsVoiceData& voiceData,
                                                    std::optional<float> temperature, bool postProcess,
                                                    std::int64_t maxTokensPerChunk) {
  const float resolved = preamble(temperature);
  return S::synthesizeWithVoiceData(&modelStore_, text, voiceData, resolved, std::nullopt, postProcess,
                                    maxTokensPerChunk, language)
      .audio;
}

S::SynthesisResult PocketTtsManager::synthesizeDetailed(std::string_view text, std::optional<std::string> voice,
                                                        std::optional<float> temperature, bool postProcess,
                                                        std::int64_t maxTokensPerChunk) {
  const float resolved = preamble(temperature);
  return S::synthesize(&modelStore_, text, resolvedVoice(voice), resolved, std::nullopt, postProcess, maxTokensPerChunk,
                       language);
}

// The voice is looked up before the stream exists, so a failure of that lookup is thrown from this
// call and not delivered through the stream. The gate comes first, so the store is not asked for a
// voice before `initialize`.
S::FrameStream PocketTtsManager::synthesizeStream(std::string_view text, std::optional<std::string> voice,
                                                  std::optional<float> temperature, std::int64_t maxTokensPerChunk) {
  const float resolved = preamble(temperature);
  const PocketTtsVoiceData voiceData = modelStore_.voiceData(resolvedVoice(voice));
  return S::synthesizeStream(&modelStore_, text, voiceData, resolved, std::nullopt, maxTokensPerChunk, language);
}

S::FrameStream PocketTtsManager::synthesizeStream(std::string_view text, const PocketTtsVoiceData& voiceData,
                                                  std::optional<float> temperature, std::int64_t maxTokensPerChunk) {
  const float resolved = preamble(temperature);
  return S::synthesizeStream(&modelStore_, text, voiceData, resolved, std::nullopt, maxTokensPerChunk, language);
}

// Unlike the synthesis calls, which pass no value in that position, the caller's seed is forwarded
// here.
std::shared_ptr<PocketTtsSession> PocketTtsManager::makeSession(std::optional<std::string> voice,
                                                                std::optional<float> temperature,
                                                                std::optional<std::uint64_t> seed) {
  const float resolved = preamble(temperature);
  const PocketTtsVoiceData voiceData = modelStore_.voiceData(resolvedVoice(voice));
  return S::makeSession(&modelStore_, voiceData, resolved, seed, language);
}

std::shared_ptr<PocketTtsSession> PocketTtsManager::makeSession(const PocketTtsVoiceData& voiceData,
                                                                std::optional<float> temperature,
                                                                std::optional<std::uint64_t> seed) {
  const float resolved = preamble(temperature);
  return S::makeSession(&modelStore_, voiceData, resolved, seed, language);
}

void PocketTtsManager::synthesizeToFile(std::string_view text, const std::filesystem::path& destination,
                                        std::optional<std::string> voice, std::optional<float> temperature,
                                        bool postProcess, std::int64_t maxTokensPerChunk) {
  // Nothing is removed first: a call that fails costs the caller no file.
  const auto result = synthesizeDetailed(text, std::move(voice), temperature, postProcess, maxTokensPerChunk);
  // The size is passed explicitly, so zero bytes inside the audio do not end the text view early.
  platform::files::writeFileAtomically(
      destination, std::string_view(reinterpret_cast<const char*>(result.audio.data()), result.audio.size()));
  // Logs the file name alone, leaving the folders of the path out of the log.
  logger().notice("Saved synthesized audio to: " + destination.filename().string());
}

// Takes effect for requests that resolve their voice after this call.
void PocketTtsManager::setDefaultVoice(std::string voice) {
  std::lock_guard lock(mutex_);
  defaultVoice_ = std::move(voice);
}

void PocketTtsManager::cleanup() {
  std::lock_guard lock(mutex_);
  isInitialized_ = false;
}

bool PocketTtsManager::isMimiEncoderAvailable() const { return modelStore_.isMimiEncoderAvailable(); }

// The encoder is requested on each call before the clone, and apart from the synthesis models that
// `initialize` loads, so a manager that was never initialised can still clone.
PocketTtsVoiceData PocketTtsManager::cloneVoice(const std::filesystem::path& audioFile) {
  modelStore_.loadMimiEncoderIfNeeded();
  return modelStore_.cloneVoice(audioFile);
}

PocketTtsVoiceData PocketTtsManager::cloneVoice(std::span<const float> samples) {
  modelStore_.loadMimiEncoderIfNeeded();
  return modelStore_.cloneVoice(samples);
}

void PocketTtsManager::saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& destination) const {
  PocketTtsVoiceCloner::saveVoice(voice.audioPrompt, destination);
}

// The save comes before the return, so a caller that receives a voice also has its file.
PocketTtsVoiceData PocketTtsManager::cloneVoice(const std::filesystem::path& audioFile,
                                                const std::filesystem::path& saveTo) {
  PocketTtsVoiceData voice = cloneVoice(audioFile);
  PocketTtsVoiceCloner::saveVoice(voice.audioPrompt, saveTo);
  return voice;
}

// Touches neither the store nor the mutex, so it can run at any time, even during a load.
PocketTtsVoiceData PocketTtsManager::loadVoice(const std::filesystem::path& voiceFile) const {
  return PocketTtsVoiceCloner::loadVoice(voiceFile);
}

}  // namespace dezerezizi
