// The public entry of the LuxTts engine: English text, a phoneme string or
// token ids spoken in the voice and pace of a short prompt recording with
// its transcript, at 48 kHz.
//
//   LuxTtsManager luxtts(std::nullopt, "gpu");
//   luxtts.initialize();
//   auto result = luxtts.synthesize("Hello there.", "prompt.wav", "What the prompt says.", 42, 3);
//
// Calls may come from any threads. The mutex guards the store, the
// synthesizer and the front end and is never held across a download, a
// prediction or a pass, so overlapping calls interleave: two first
// initialisations both load, and the later store is kept. The passes of
// one synthesis run one after another on the calling thread. Every entry
// takes a stop token, checked before every pass; a stop throws
// platform::Cancelled.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/LuxTts/LuxTtsConstants.h"
#include "Dezerezizi/LuxTts/LuxTtsG2p.h"
#include "Dezerezizi/LuxTts/LuxTtsModelStore.h"
#include "Dezerezizi/LuxTts/LuxTtsSynthesisResult.h"
#include "Dezerezizi/LuxTts/LuxTtsSynthesizer.h"

namespace dezerezizi {

class LuxTtsManager {
 public:
  using Ids = std::vector<std::int64_t>;

  // No I/O. No directory means TtsCacheDirectory::modelsDirectory(); no
  // variant means ModelNames::LuxTts::defaultVariant(). `loader` loads each
  // compiled model.
  explicit LuxTtsManager(std::optional<std::filesystem::path> directory = std::nullopt,
                         std::optional<std::string> variant = std::nullopt,
                         std::optional<ComputeUnits> computeUnitsOverride = std::nullopt,
                         LuxTtsModelStore::Loader loader = LuxTtsModelStore::defaultLoader());
  LuxTtsManager(const LuxTtsManager&) = delete;
  LuxTtsManager& operator=(const LuxTtsManager&) = delete;

  // A manager made as the constructor makes it, then initialised; its
  // error propagates.
  static std::unique_ptr<LuxTtsManager> make(std::optional<std::filesystem::path> directory = std::nullopt,
                                             std::optional<std::string> variant = std::nullopt,
                                             std::optional<ComputeUnits> computeUnitsOverride = std::nullopt,
                                             LuxTtsModelStore::Loader loader = LuxTtsModelStore::defaultLoader(),
                                             std::stop_token stop = {});

  bool isInitialized() const;
  // Returns at once when ready; else a new store downloads what is missing
  // and loads the encoder, decoder and vocabulary. An unknown variant is
  // refused with downloadFailed before any file is touched.
  void initialize(ProgressHandler progressHandler = {}, std::stop_token stop = {});

  // English text and the prompt's transcript, through the front end.
  LuxTtsSynthesisResult synthesize(std::string_view text, const std::filesystem::path& promptAudio,
                                   std::string_view promptTranscript, std::uint64_t seed, int maxRedraws,
                                   float speed = LuxTtsConstants::defaultSpeed, std::stop_token stop = {});
  // The front end, loaded from the package's resources on first use.
  LuxTtsG2p loadG2pIfNeeded();
  // Phoneme strings, with `extraPauses` more allowed pauses spread evenly.
  LuxTtsSynthesisResult synthesizeIpa(std::string_view ipa, const std::filesystem::path& promptAudio,
                                      std::string_view promptIpa, std::uint64_t seed, int maxRedraws, int extraPauses,
                                      float speed = LuxTtsConstants::defaultSpeed, std::stop_token stop = {});
  // Token ids; one past 32 bits is refused before any pass.
  LuxTtsSynthesisResult synthesizeTokenIds(const Ids& tokenIds, const std::filesystem::path& promptAudio,
                                           const Ids& promptTokenIds, std::uint64_t seed, int maxRedraws,
                                           int extraPauses, float speed = LuxTtsConstants::defaultSpeed,
                                           std::stop_token stop = {});
  // The shared core: reads the prompt at 24 kHz, then plans, runs and joins
  // the passes.
  LuxTtsSynthesisResult synthesizeContinuation(const Ids& targetTokens, const std::filesystem::path& promptAudio,
                                               const Ids& promptTokens, std::uint64_t seed, int maxRedraws,
                                               const std::vector<double>& extraPausePositions, float speed,
                                               std::stop_token stop = {});
  // Unloads and drops the store and synthesizer; the front end stays.
  void cleanup();

  // (i + 0.5) / count for i below count; none for a count of 0 or less.
  static std::vector<double> evenPausePositions(int count);

  const std::string& variant() const noexcept { return variant_; }
  std::shared_ptr<LuxTtsModelStore> store() const;
  bool hasG2p() const;

 private:
  std::shared_ptr<LuxTtsModelStore> requireStore() const;
  std::shared_ptr<const LuxTtsTokenizer> requireTokenizer() const;

  const AppLogger logger_{"com.zoviva", "LuxTtsManager"};
  const std::optional<std::filesystem::path> directory_;
  const std::string variant_;
  const std::optional<ComputeUnits> computeUnitsOverride_;
  const LuxTtsModelStore::Loader loader_;

  mutable std::mutex mutex_;
  std::shared_ptr<LuxTtsModelStore> store_;
  std::optional<LuxTtsSynthesizer> synthesizer_;
  std::optional<LuxTtsG2p> g2p_;
};

}  // namespace dezerezizi
