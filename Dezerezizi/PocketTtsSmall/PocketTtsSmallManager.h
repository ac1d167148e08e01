// The public face of PocketTtsSmall: one pack and Mimi precision, loaded by
// `initialize`, then speech for any text as a stream of 80 ms frames, all
// samples, WAV data or a WAV file. Every request gets its own session on
// its own engine, started from a cached half-precision snapshot of the
// voice. One engine whose session has ended is kept, cleared, for the next
// request: a new engine's state is megabytes of fresh memory, whose first
// touch costs more than the first frame's work. Safe from any thread: the mutex guards only the fields, so
// downloads, voice preparation and reading frames never block another
// request.
//
//   PocketTtsSmallManager manager(PocketTtsSmallModel::english7m);
//   manager.initialize();
//   auto samples = manager.synthesizeSamples("Hello there.");
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "Dezerezizi/PocketTts/PocketTtsStateEngine.h"
#include "Dezerezizi/PocketTts/PocketTtsSynthesizer.h"
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallConstants.h"
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallEngine.h"
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallModel.h"
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallModels.h"
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallSession.h"
#include "platform/ml/Model/ModelConfiguration.h"

namespace dezerezizi {

class PocketTtsSmallManager {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Category "PocketTtsSmallManager" in the package's default subsystem.
  static const AppLogger &logger();

  // Nothing is read or loaded. No voice: the model's default voice.
  explicit PocketTtsSmallManager(PocketTtsSmallModel model, std::optional<std::string> defaultVoice = std::nullopt,
                                 platform::ml::ComputeUnits computeUnits = platform::ml::ComputeUnits::all,
                                 PocketTtsSmallMimiPrecision mimiPrecision = PocketTtsSmallMimiPrecision::fp16Fused);
  PocketTtsSmallManager(const PocketTtsSmallManager &) = delete;
  PocketTtsSmallManager &operator=(const PocketTtsSmallManager &) = delete;

  std::string defaultVoice() const;
  bool isLoaded() const;
  std::optional<PocketTtsSmallArch> architecture() const;

  // Finds or downloads the pack below the directory (else the synthesis
  // cache), then loads it.
  void initialize(const std::optional<std::filesystem::path> &directory = std::nullopt, ProgressHandler progress = {},
                  std::stop_token stop = {});
  // Replaces the loaded pack and empties the voice cache; a failure leaves
  // every field as it was.
  void load(const std::filesystem::path &packFolder);
  // Unchecked until a request uses it.
  void setDefaultVoice(std::string voice);
  // modelNotFound "PocketTTS small model not initialized" before loading.
  std::vector<std::string> availableVoices() const;

  // A started session. An absent voice is the default voice, an absent
  // temperature the pack's, an absent seed 8 bytes of the system's random
  // source. Before loading every request fails with modelNotFound "PocketTTS
  // small model not initialized"; a bad temperature with processingFailed.
  std::shared_ptr<PocketTtsSmallSession> makeSession(std::optional<std::string> voice = std::nullopt,
                                                     std::optional<float> temperature = std::nullopt,
                                                     std::optional<std::uint64_t> seed = std::nullopt);
  // The text as one utterance; frames keep arriving after the call returns.
  PocketTtsSynthesizer::FrameStream synthesizeStream(std::string_view text,
                                                     std::optional<std::string> voice = std::nullopt,
                                                     std::optional<float> temperature = std::nullopt,
                                                     std::optional<std::uint64_t> seed = std::nullopt);
  // Generation errors are rethrown.
  std::vector<float> synthesizeSamples(std::string_view text, std::optional<std::string> voice = std::nullopt,
                                       std::optional<float> temperature = std::nullopt,
                                       std::optional<std::uint64_t> seed = std::nullopt, bool postProcess = true);
  // Peak-normalised 16-bit WAV at 24 kHz.
  std::vector<std::byte> synthesize(std::string_view text, std::optional<std::string> voice = std::nullopt,
                                    std::optional<float> temperature = std::nullopt,
                                    std::optional<std::uint64_t> seed = std::nullopt, bool postProcess = true);
  // Post-processed. Synthesises first, then replaces the destination
  // atomically: on any failure an existing file stays as it was.
  void synthesizeToFile(std::string_view text, const std::filesystem::path &destination,
                        std::optional<std::string> voice = std::nullopt,
                        std::optional<float> temperature = std::nullopt,
                        std::optional<std::uint64_t> seed = std::nullopt);

  // The two log lines, elapsed times in seconds.
  static std::string loadLine(PocketTtsSmallModel model, const PocketTtsSmallArch &arch,
                              PocketTtsSmallMimiPrecision precision, double seconds);
  static std::string timingLine(PocketTtsSmallModel model, std::int64_t frames, std::size_t samples,
                                double elapsedSeconds);
  // The clock of both lines; steady_clock unless replaced.
  void setClock(Clock clock);

  const PocketTtsSmallModel model;
  const platform::ml::ComputeUnits computeUnits;
  const PocketTtsSmallMimiPrecision mimiPrecision;

 private:
  std::chrono::steady_clock::time_point now() const;
  struct EngineShelf;
  // The kept engine of this load, else a new one; it comes back to the
  // shelf when its session lets it go.
  std::shared_ptr<PocketTtsSmallEngine> takeEngine(std::uint64_t generation, PocketTtsSmallModels models,
                                                   std::shared_ptr<const PocketTtsSmallConstants> constants);

  mutable std::mutex mutex_;  // guards the fields below only
  std::string defaultVoice_;
  std::shared_ptr<const PocketTtsSmallConstants> constants_;
  std::optional<PocketTtsSmallModels> models_;
  std::map<std::string, std::shared_ptr<const PocketTtsStateEngine::Fp16Snapshot>> voiceCache_;
  std::uint64_t loadGeneration_ = 0;  // so a snapshot of an earlier pack is not cached
  Clock clock_;
  // Shared with the engines out on sessions, which may outlive the manager.
  std::shared_ptr<EngineShelf> engineShelf_;
};

}  // namespace dezerezizi
