// The entry point of Kokoro synthesis for one language variant: text or a
// phoneme string to 24 kHz mono samples or WAV bytes. Runs the variant's
// text front end, cuts long phoneme strings into chunks of at most 510
// scalars, fits the asked-for punctuation pauses and runs the stage
// pipeline per chunk, halving a chunk whose alignment is too long at the
// pause nearest its middle.
//
// The manager's mutex guards its fields only; a chunk's inputs are
// snapshotted under it and the stages run without it, so other calls of
// the same manager go on meanwhile.
//
//   KokoroAneManager manager(KokoroAneVariant::english);
//   manager.initialize();
//   std::vector<std::byte> wav = manager.synthesize("Hello there.");
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Kokoro/KokoroAneComputeUnits.h"
#include "Dezerezizi/Kokoro/KokoroAneEnglishPhonemizer.h"
#include "Dezerezizi/Kokoro/KokoroAneModelStore.h"
#include "Dezerezizi/Kokoro/KokoroAnePauses.h"
#include "Dezerezizi/Kokoro/KokoroAneSynthesisResult.h"

namespace dezerezizi {

class G2PModel;
class LexiconAssetCache;

class KokoroAneManager {
 public:
  // Where the known-bug warning points.
  static constexpr std::string_view issueTrackerHost = "https://github.com";

  struct PreparedText {
    std::optional<std::string> normalizedText;
    std::string phonemes;
    std::optional<KokoroAnePauses::SourceCharacters> sourceCharacters;
  };

  // Loads nothing and cannot fail. No voice: the variant's default; no
  // store: a new one of the directory, units, variant, version and vocoder
  // precision.
  explicit KokoroAneManager(KokoroAneVariant variant, std::optional<std::string> defaultVoice = std::nullopt,
                            std::optional<std::filesystem::path> directory = std::nullopt,
                            KokoroAneComputeUnits computeUnits = KokoroAneComputeUnits(),
                            std::shared_ptr<KokoroAneModelStore> store = nullptr,
                            KokoroAneVersion version = KokoroAneVersion::legacy,
                            KokoroAneVocoderPrecision vocoderPrecision = KokoroAneVocoderPrecision::float16);
  ~KokoroAneManager();

  // The models, the variant's front end, then the preload voices in sorted
  // order.
  void initialize(const std::optional<std::set<std::string>>& preloadVoices = std::nullopt);
  bool isAvailable() const;
  void setDefaultVoice(std::string voice);
  // The store keeps it; the next Mandarin call uses it.
  void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
  // Character to pause length; each becomes 1 ... 2000 frames of 25 ms.
  void setPunctuationPauses(const std::map<std::string, std::chrono::nanoseconds>& pauses);
  void setEnglishCustomLexicon(std::unordered_map<std::string, std::string> lexicon);
  std::string phonemizeEnglish(std::string_view text);
  void prepareEnglishFrontend();
  // Stops a load in flight and waits for it to end, drops the store's
  // contents and the cached English phonemizer.
  void cleanup();

  std::vector<std::byte> synthesize(std::string_view text, const std::optional<std::string>& voice = std::nullopt,
                                    float speed = KokoroAneConstants::defaultSpeed, std::stop_token stop = {});
  KokoroAneSynthesisResult synthesizeDetailed(std::string_view text,
                                              const std::optional<std::string>& voice = std::nullopt,
                                              float speed = KokoroAneConstants::defaultSpeed,
                                              std::stop_token stop = {});
  std::string phonemes(std::string_view text);
  PreparedText prepareText(std::string_view text);
  // Never split: more than 510 scalars fail with phonemeSequenceTooLong.
  std::vector<std::byte> synthesizePhonemes(std::string_view phonemes,
                                            const std::optional<std::string>& voice = std::nullopt,
                                            float speed = KokoroAneConstants::defaultSpeed, std::stop_token stop = {});
  KokoroAneSynthesisResult synthesizeDetailedPhonemes(std::string_view phonemes,
                                                      const std::optional<std::string>& voice = std::nullopt,
                                                      float speed = KokoroAneConstants::defaultSpeed,
                                                      std::stop_token stop = {});

  KokoroAneModelStore& store() noexcept { return *store_; }
  std::string defaultVoice() const;
  KokoroAnePauses::PauseTable punctuationPauses() const;

 private:
  KokoroAneSynthesisResult synthesizeChunk(std::string_view phonemes, std::optional<std::string> normalizedText,
                                           const std::optional<std::string>& voice,
                                           const KokoroAnePauses::SourceCharacters* sourceCharacters, float speed,
                                           std::stop_token stop);
  std::shared_ptr<const KokoroAneEnglishPhonemizer> resolveEnglishPhonemizer();
  std::string englishPhonemes(std::string_view normalized);
  static std::vector<std::byte> wav(const KokoroAneSynthesisResult& result);

  const AppLogger logger_{"KokoroAneManager"};
  const std::shared_ptr<KokoroAneModelStore> store_;
  const KokoroAneVariant variant_;
  const std::shared_ptr<G2PModel> englishG2P_;
  const std::unique_ptr<LexiconAssetCache> englishLexiconCache_;

  mutable std::mutex mutex_;
  std::string defaultVoice_;
  std::shared_ptr<const KokoroAneEnglishPhonemizer> englishPhonemizer_;
  std::unordered_map<std::string, std::string> englishCustomLexicon_;
  bool englishFrontendReady_ = false;
  KokoroAnePauses::PauseTable punctuationPauses_;
};

}  // namespace dezerezizi
