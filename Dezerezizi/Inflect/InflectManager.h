// The public entry of the Inflect engine: English text or IPA spoken in its
// one voice, as mono samples at 24 kHz. `initialize` fetches and loads the
// variant's encoder and sets up the English front end it shares with
// StyleTTS2; a front end that fails to load leaves IPA synthesis working.
// Phonemes are cut into chunks of at most 240 characters, each turned into
// ids of the 178-scalar table with blanks between them, spoken with seed +
// its index and followed by a pause chosen from its last character.
//
//   auto manager = InflectManager::make(InflectVariant::micro, modelsRoot, ComputeUnits::cpuOnly);
//   std::vector<float> samples = manager->synthesize("Hello there.", 7);
//
// The mutex guards the components only; it is never held across a
// download, a load or a synthesis. Overlapping first initializations both
// load, and the later one's components stay.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Dezerezizi/Inflect/InflectConstants.h"
#include "Dezerezizi/Inflect/InflectModelStore.h"
#include "Dezerezizi/Inflect/InflectSynthesizer.h"
#include "Dezerezizi/Inflect/InflectVariant.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2Phonemizer.h"

namespace dezerezizi {

class InflectManager {
 public:
  using Loader = InflectModelStore::Loader;

  // No input or output. No directory means TtsCacheDirectory::modelsDirectory().
  InflectManager(InflectVariant variant, std::optional<std::filesystem::path> directory, ComputeUnits computeUnits,
                 float noiseScale, float speed, Loader loader = InflectModelStore::defaultLoader());
  InflectManager(const InflectManager&) = delete;
  InflectManager& operator=(const InflectManager&) = delete;

  // A manager with noise scale 0.667 and speed 1.0, initialized;
  // initialize's errors pass on.
  static std::unique_ptr<InflectManager> make(InflectVariant variant,
                                              std::optional<std::filesystem::path> directory = std::nullopt,
                                              ComputeUnits computeUnits = ComputeUnits::all,
                                              Loader loader = InflectModelStore::defaultLoader());

  static constexpr int sampleRate() noexcept { return InflectConstants::sampleRate; }
  bool isInitialized() const;
  // Returns at once when initialized. The store's download and load errors
  // pass on; once the encoder is loaded the manager is initialized, and a
  // failing front end is logged and replaced by one without a lexicon.
  void initialize();

  // Throws phonemizationFailed for any front-end error, then as
  // synthesizeIpa.
  std::vector<float> synthesize(std::string_view text, std::uint64_t seed);
  // Throws inputProcessingFailed for a string with no chunk or no audio,
  // and the synthesizer's errors.
  std::vector<float> synthesizeIpa(std::string_view ipa, std::uint64_t seed);

  // Unloads the store's models and drops every component; initialize can
  // run again.
  void cleanup();

  // The table: "_", the 16 StyleTTS2 punctuation symbols, A–Z, a–z and the
  // 109 scalars of the StyleTTS2 IPA string; 178 one-scalar strings.
  static const std::vector<std::string>& inflectSymbols();
  // Each scalar's id; a scalar listed twice takes its later id.
  static const std::unordered_map<char32_t, std::int32_t>& scalarToId();
  // The ids of the string's scalars that are in the table, in order.
  static std::vector<std::int32_t> encodePhonemes(std::string_view phonemes);
  // [0, a, 0, b, ..., 0, z, 0]; [0] for no ids.
  static std::vector<std::int32_t> intersperseBlanks(std::span<const std::int32_t> ids);
  // The zero samples after a chunk, by its last character once spaces and
  // tabs are trimmed: ? 6720, ! 5760, . 5280, ; 3840, : 3120, , 2160, else 1920.
  static std::int64_t pauseSamples(std::string_view chunk);

  InflectVariant variant() const noexcept { return variant_; }
  float noiseScale() const noexcept { return noiseScale_; }
  float speed() const noexcept { return speed_; }
  std::shared_ptr<InflectModelStore> store() const;

 private:
  const InflectVariant variant_;
  const std::optional<std::filesystem::path> directory_;
  const ComputeUnits computeUnits_;
  const float noiseScale_;
  const float speed_;
  const Loader loader_;

  mutable std::mutex mutex_;
  std::shared_ptr<InflectModelStore> store_;
  std::optional<InflectSynthesizer> synthesizer_;
  std::optional<StyleTTS2Phonemizer> phonemizer_;
};

}  // namespace dezerezizi
