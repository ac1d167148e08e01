// The public entry of the StyleTTS2 engine: English text, IPA or symbol ids
// spoken in the voice of a short reference recording, as mono samples at
// 24 kHz. `initialize` fetches and loads the eight default models, the G2P
// model and the US lexicon cache; text is phonemized once, cut into chunks
// that fit the largest token bucket and spoken chunk after chunk, the
// reference mel computed once per call.
//
//   auto manager = StyleTTS2Manager::make(modelsRoot, ComputeUnits::cpuOnly);
//   std::vector<float> samples = manager->synthesize("Hello there.", "voice.wav", 7);
//
// The mutex guards the components only; it is never held across a
// download, a load or a synthesis, so calls interleave there. Overlapping
// first initializations both load, and the later one's components stay.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "Dezerezizi/StyleTTS2/StyleTTS2Constants.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2MelExtractor.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2ModelStore.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2Phonemizer.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2Synthesizer.h"

namespace dezerezizi {

class StyleTTS2Manager {
 public:
  using Loader = StyleTTS2ModelStore::Loader;
  // 80 mel rows of `frames` values.
  using ReferenceMel = StyleTTS2MelExtractor::Result;
  // Told the file each time a reference recording is read and its mel
  // extracted.
  using ReferenceAudioObserver = std::function<void(const std::filesystem::path&)>;

  // No input or output. No directory means TtsCacheDirectory::modelsDirectory().
  explicit StyleTTS2Manager(std::optional<std::filesystem::path> directory = std::nullopt,
                            ComputeUnits computeUnits = ComputeUnits::all,
                            Loader loader = StyleTTS2ModelStore::defaultLoader());
  StyleTTS2Manager(const StyleTTS2Manager&) = delete;
  StyleTTS2Manager& operator=(const StyleTTS2Manager&) = delete;

  // A manager made as the constructor does and initialized; initialize's
  // errors pass on.
  static std::unique_ptr<StyleTTS2Manager> make(std::optional<std::filesystem::path> directory = std::nullopt,
                                                ComputeUnits computeUnits = ComputeUnits::all,
                                                Loader loader = StyleTTS2ModelStore::defaultLoader());

  bool isInitialized() const;
  // Returns at once when initialized. Store, download and G2P load errors
  // pass on (a failure after the models loaded keeps the store and leaves
  // the manager uninitialized); a lexicon cache that will not load is
  // logged and the G2P model alone is used.
  void initialize();

  // Phonemized once, then cut into chunks of at most 255 characters, each
  // spoken with the same reference mel, seed and mix; the chunks' samples
  // back to back.
  std::vector<float> synthesize(std::string_view text, const std::filesystem::path& referenceAudio,
                                std::uint64_t seed, float alpha = StyleTTS2Constants::alpha,
                                float beta = StyleTTS2Constants::beta);
  // One synthesis of the whole string's ids, after the pad; not split.
  std::vector<float> synthesizeIpa(std::string_view ipa, const std::filesystem::path& referenceAudio,
                                   std::uint64_t seed, float alpha = StyleTTS2Constants::alpha,
                                   float beta = StyleTTS2Constants::beta);
  // The ids as they are, no pad added.
  std::vector<float> synthesizeTokenIds(std::span<const std::int32_t> tokenIds,
                                        const std::filesystem::path& referenceAudio, std::uint64_t seed,
                                        float alpha = StyleTTS2Constants::alpha,
                                        float beta = StyleTTS2Constants::beta);
  // With a mel made earlier: 80 × frames values, frames ≥ 1, else
  // invalidTensorShape("ref_encoder", ...) before any stage.
  std::vector<float> synthesizeTokenIds(std::span<const std::int32_t> tokenIds, std::span<const float> referenceMel,
                                        std::int64_t frames, std::uint64_t seed,
                                        float alpha = StyleTTS2Constants::alpha,
                                        float beta = StyleTTS2Constants::beta);

  // The recording's mel (0 frames are returned, not refused).
  // unsupportedReferenceAudio with the reader's text when it cannot be read.
  ReferenceMel referenceMel(const std::filesystem::path& audio) const;

  // Unloads the store's models and drops every component; initialize can
  // run again.
  void cleanup();

  std::shared_ptr<StyleTTS2ModelStore> store() const;
  void setReferenceAudioObserver(ReferenceAudioObserver observer);

 private:
  struct Components {
    std::optional<StyleTTS2Phonemizer> phonemizer;
    std::shared_ptr<const StyleTTS2MelExtractor> melExtractor;
    std::shared_ptr<const StyleTTS2Synthesizer> synthesizer;
  };
  Components components() const;
  ReferenceMel readReference(const StyleTTS2MelExtractor& extractor, const std::filesystem::path& audio) const;
  // readReference, refusing a mel of no frames.
  ReferenceMel requireReference(const StyleTTS2MelExtractor& extractor, const std::filesystem::path& audio) const;
  // The ids of one string after the pad, spoken in one call.
  std::vector<float> synthesizeWhole(std::vector<std::int32_t> tokens, const std::filesystem::path& referenceAudio,
                                     std::uint64_t seed, float alpha, float beta);

  const std::optional<std::filesystem::path> directory_;
  const ComputeUnits computeUnits_;
  const Loader loader_;

  mutable std::mutex mutex_;
  std::shared_ptr<StyleTTS2ModelStore> store_;
  std::optional<StyleTTS2Phonemizer> phonemizer_;
  std::shared_ptr<const StyleTTS2MelExtractor> melExtractor_;
  std::shared_ptr<const StyleTTS2Synthesizer> synthesizer_;
  ReferenceAudioObserver referenceObserver_;
};

}  // namespace dezerezizi
