// The public entry of the Supertonic-3 engine: `initialize` downloads and
// loads the models and the scalar table, and `synthesize` speaks a text in
// one of 32 languages with a voice style, cutting it into chunks of at most
// 70 characters (57 for "ko" and "ja") joined by a fixed pause.
//
//   Supertonic3Manager manager(std::nullopt, ComputeUnits::all, Supertonic3VectorEstimator::dynamic(int8));
//   manager.initialize();
//   auto voice = Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::defaultVoice());
//   auto [samples, seconds] = manager.synthesize("Bonjour à tous.", "fr", voice);
//
// Calls may come from any threads. The mutex guards the store and the
// synthesizer and is never held across a download, a load or a
// prediction: a synthesis works on its own copy of the synthesizer, and
// chunks are synthesized one after another.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "Dezerezizi/Supertonic3/Supertonic3Constants.h"
#include "Dezerezizi/Supertonic3/Supertonic3ModelStore.h"
#include "Dezerezizi/Supertonic3/Supertonic3Synthesizer.h"
#include "Dezerezizi/Supertonic3/Supertonic3VectorEstimator.h"
#include "Dezerezizi/Supertonic3/Supertonic3VoiceStyle.h"

namespace dezerezizi {

class Supertonic3Manager {
 public:
  struct Result {
    std::vector<float> samples;  // mono, at the configuration's rate (44,100 Hz unless "tts.json" says otherwise)
    float duration = 0;          // seconds
    bool operator==(const Result&) const = default;
  };

  // Our choice: the engine leaves the pause between chunks to its caller.
  static constexpr float defaultPauseSeconds = 0.3f;

  // No input or output. `directory` replaces the shared synthesis models
  // folder; `loader` loads each compiled model and `random` draws the noise
  // (the system's source by default).
  explicit Supertonic3Manager(
      std::optional<std::filesystem::path> directory = std::nullopt, ComputeUnits computeUnits = ComputeUnits::all,
      Supertonic3VectorEstimator vectorEstimatorOption = Supertonic3VectorEstimator::defaultOption(),
      Supertonic3ModelStore::Loader loader = Supertonic3ModelStore::defaultLoader(),
      Supertonic3Noise::RandomSource random = Supertonic3Noise::systemRandomSource());
  Supertonic3Manager(const Supertonic3Manager&) = delete;
  Supertonic3Manager& operator=(const Supertonic3Manager&) = delete;

  // A manager, initialized; the error of `initialize` passes on.
  static std::unique_ptr<Supertonic3Manager> make(
      std::optional<std::filesystem::path> directory = std::nullopt, ComputeUnits computeUnits = ComputeUnits::all,
      Supertonic3VectorEstimator vectorEstimatorOption = Supertonic3VectorEstimator::defaultOption(),
      Supertonic3ModelStore::Loader loader = Supertonic3ModelStore::defaultLoader(),
      Supertonic3Noise::RandomSource random = Supertonic3Noise::systemRandomSource());

  bool isInitialized() const;

  // Does nothing once initialized. Throws the store's errors unchanged,
  // notInitialized when the store has no folder, and
  // unicodeIndexerLoadFailed when "unicode_indexer.json" cannot be read as
  // an array of integers; the manager then stays uninitialized.
  void initialize();

  // Throws notInitialized before `initialize`; emptyText for a blank text
  // and inferenceFailed for a negative `steps` or a pause that is no number
  // of samples, both before any model runs; and the errors of the chunks'
  // syntheses, with no partial audio.
  Result synthesize(std::string_view text, std::string_view language, const Supertonic3VoiceStyle& voiceStyle,
                    int steps = Supertonic3Constants::defaultSteps, float speed = Supertonic3Constants::defaultSpeed,
                    float pauseSeconds = defaultPauseSeconds);

  // Drops every model; `initialize` then loads again from disk.
  void cleanup();

  std::shared_ptr<Supertonic3ModelStore> store() const;

  // "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine", else "unknown".
  static std::string_view computeUnitsName(ComputeUnits units) noexcept;
  // Zeros of Int(pauseSeconds × sampleRate) samples, none for zero or less;
  // inferenceFailed("pause", …) when that is not finite or above 2^31.
  static std::vector<float> pauseSamples(float pauseSeconds, std::int64_t sampleRate);

 private:
  const std::optional<std::filesystem::path> directory_;
  const ComputeUnits computeUnits_;
  const Supertonic3VectorEstimator vectorEstimatorOption_;
  const Supertonic3ModelStore::Loader loader_;
  const Supertonic3Noise::RandomSource random_;

  mutable std::mutex mutex_;
  std::shared_ptr<Supertonic3ModelStore> store_;
  std::optional<Supertonic3Synthesizer> synthesizer_;
};

}  // namespace dezerezizi
