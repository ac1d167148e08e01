// The public face of the PocketTts engine: one language pack with its
// precision, placement and compute units, loaded by `initialize`, then
// speech for any text as WAV data, a detailed result, a WAV file or a
// stream of 80 ms frames; voices cloned from recordings, saved and loaded.
// Safe from any thread: the mutex guards only the two settable fields, so
// loading, cloning and synthesis requests overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/ModelRegistry/PocketTtsModelPlacement.h"
#include "Dezerezizi/PocketTts/PocketTtsComputeUnits.h"
#include "Dezerezizi/PocketTts/PocketTtsLanguage.h"
#include "Dezerezizi/PocketTts/PocketTtsModelStore.h"
#include "Dezerezizi/PocketTts/PocketTtsPrecision.h"
#include "Dezerezizi/PocketTts/PocketTtsSession.h"
#include "Dezerezizi/PocketTts/PocketTtsSynthesizer.h"
#include "Dezerezizi/PocketTts/PocketTtsVoiceData.h"

namespace dezerezizi {

class PocketTtsManager {
 public:
  static constexpr std::int64_t defaultMaxTokensPerChunk = 50;

  // Category "PocketTtsManager" in the package's default subsystem.
  static const AppLogger& logger();

  // Nothing is read, downloaded or loaded. No directory: the synthesis cache.
  explicit PocketTtsManager(std::string defaultVoice = "alba", PocketTtsLanguage language = PocketTtsLanguage::english,
                            std::optional<std::filesystem::path> directory = std::nullopt,
                            PocketTtsPrecision precision = PocketTtsPrecision::fp16,
                            PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu,
                            PocketTtsComputeUnits computeUnits = PocketTtsComputeUnits::defaultUnits());
  PocketTtsManager(const PocketTtsManager&) = delete;
  PocketTtsManager& operator=(const PocketTtsManager&) = delete;

  bool isAvailable() const;
  // Downloads what is missing and loads the pack unless the store holds it.
  void initialize(std::stop_token stop = {});

  // An absent voice is the default voice, an absent temperature the
  // language's. Before `initialize` every one fails with modelNotFound
  // "PocketTTS model not initialized".
  std::vector<std::byte> synthesize(std::string_view text, std::optional<std::string> voice = std::nullopt,
                                    std::optional<float> temperature = std::nullopt, bool postProcess = true,
                                    std::int64_t maxTokensPerChunk = defaultMaxTokensPerChunk);
  std::vector<std::byte> synthesize(std::string_view text, const PocketTtsVoiceData& voiceData,
                                    std::optional<float> temperature = std::nullopt, bool postProcess = true,
                                    std::int64_t maxTokensPerChunk = defaultMaxTokensPerChunk);
  PocketTtsSynthesizer::SynthesisResult synthesizeDetailed(std::string_view text,
                                                           std::optional<std::string> voice = std::nullopt,
                                                           std::optional<float> temperature = std::nullopt,
                                                           bool postProcess = true,
                                                           std::int64_t maxTokensPerChunk = defaultMaxTokensPerChunk);
  // Raw model output; frames keep arriving after the call has returned.
  PocketTtsSynthesizer::FrameStream synthesizeStream(std::string_view text,
                                                     std::optional<std::string> voice = std::nullopt,
                                                     std::optional<float> temperature = std::nullopt,
                                                     std::int64_t maxTokensPerChunk = defaultMaxTokensPerChunk);
  PocketTtsSynthesizer::FrameStream synthesizeStream(std::string_view text, const PocketTtsVoiceData& voiceData,
                                                     std::optional<float> temperature = std::nullopt,
                                                     std::int64_t maxTokensPerChunk = defaultMaxTokensPerChunk);
  // A started text streaming session; an absent seed is drawn from the system.
  std::shared_ptr<PocketTtsSession> makeSession(std::optional<std::string> voice = std::nullopt,
                                                std::optional<float> temperature = std::nullopt,
                                                std::optional<std::uint64_t> seed = std::nullopt);
  std::shared_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData& voiceData,
                                                std::optional<float> temperature = std::nullopt,
                                                std::optional<std::uint64_t> seed = std::nullopt);
  // Synthesises, then replaces the destination atomically: on any failure
  // an existing file stays as it was.
  void synthesizeToFile(std::string_view text, const std::filesystem::path& destination,
                        std::optional<std::string> voice = std::nullopt,
                        std::optional<float> temperature = std::nullopt, bool postProcess = true,
                        std::int64_t maxTokensPerChunk = defaultMaxTokensPerChunk);

  // Unchecked until a synthesis uses it.
  void setDefaultVoice(std::string voice);
  // Refuses synthesis again; the store keeps its models.
  void cleanup();

  bool isMimiEncoderAvailable() const;
  PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile);
  PocketTtsVoiceData cloneVoice(std::span<const float> samples);
  // Writes the prompt rows only.
  void saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& destination) const;
  // No voice when the save fails; an earlier file stays as it was.
  PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile, const std::filesystem::path& saveTo);
  PocketTtsVoiceData loadVoice(const std::filesystem::path& voiceFile) const;

  PocketTtsModelStore& modelStore() noexcept { return modelStore_; }

  const PocketTtsLanguage language;

 private:
  // The temperature resolved and checked, then the initialisation check.
  float preamble(std::optional<float> temperature) const;
  std::string resolvedVoice(const std::optional<std::string>& voice) const;

  PocketTtsModelStore modelStore_;
  mutable std::mutex mutex_;  // guards the two fields below only
  std::string defaultVoice_;
  bool isInitialized_ = false;
};

}  // namespace dezerezizi
