// The public entry of the Paradee synthesiser: one model version and
// weight variant, its voices, and text or phonemes to 24 kHz mono samples.
// English text goes through the Kokoro English phonemizer (which may ask
// the version 1.3 word G2P), Hindi, French and Spanish text through the
// Paradee front end; phonemes are cut into model-sized pieces and spoken
// one after another with seeds base + position.
//
//   ParadeeManager paradee(ParadeeVersion::v13, ParadeeVariant::int8, std::nullopt,
//                          platform::ml::ComputeUnits::cpuOnly);
//   paradee.initialize();
//   std::vector<float> samples = paradee.synthesize("Bonjour.", ParadeeVoice::ffSiwis, 1.0f, 7);
//
// A serial object: every operation holds the manager's mutex for its whole
// run and takes the store's inside it, never the other way round. Entries
// that download or synthesise take a stop token; a stop throws
// platform::Cancelled.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Kokoro/KokoroAneEnglishPhonemizer.h"
#include "Dezerezizi/Paradee/ParadeeConfiguration.h"
#include "Dezerezizi/Paradee/ParadeeModelStore.h"
#include "Dezerezizi/TtsFrontEnd/LexiconAssetCache.h"
#include "platform/ml/Model/ModelConfiguration.h"

namespace dezerezizi {

class G2PModel;

class ParadeeManager {
 public:
  static constexpr int sampleRate = 24000;
  // Told the position of every piece that produced audio, on the synthesis
  // thread, with the manager's mutex held.
  using PieceObserver = std::function<void(std::size_t position)>;

  // Touches no file and no network; the English G2P model is the shared
  // one of the folder.
  ParadeeManager(ParadeeVersion version, ParadeeVariant variant, std::optional<std::filesystem::path> directory,
                 platform::ml::ComputeUnits computeUnits);
  ParadeeManager(const ParadeeManager&) = delete;
  ParadeeManager& operator=(const ParadeeManager&) = delete;

  std::span<const ParadeeVoice> availableVoices() const noexcept { return voices(version_); }

  // Validates the voices (none: all of the version), loads the models and
  // vocabulary, for 1.3 the G2P, and prepares the English front end when an
  // English voice is among them.
  void initialize(std::optional<std::vector<ParadeeVoice>> voices = std::nullopt, std::stop_token stop = {});
  // Both models are loaded.
  bool isAvailable() const;

  // Sentence by sentence through the voice's front end, then as pieces.
  std::vector<float> synthesize(std::string_view text, ParadeeVoice voice, float speed, std::uint64_t seed,
                                std::stop_token stop = {});
  // The phoneme string as it is, cut into pieces.
  std::vector<float> synthesizePhonemes(std::string_view phonemes, ParadeeVoice voice, float speed, std::uint64_t seed,
                                        std::stop_token stop = {});
  // The phonemes of a text for the voice. English flaps and glottal stops
  // come out as "T" and "t".
  std::string phonemize(std::string_view text, ParadeeVoice voice, std::stop_token stop = {});
  // Drops models, vocabulary, G2P and the English phonemizers; the English
  // front end stays ready.
  void cleanup();
  void prepareEnglishFrontend(std::stop_token stop = {});
  // Throws unsupportedVoice when the version lacks the voice.
  void validateVoice(ParadeeVoice voice) const;
  // Every piece with seed base + its position (skipped pieces count);
  // the pieces' samples back to back.
  std::vector<float> synthesizePieces(const std::vector<std::string>& pieces, ParadeeVoice voice, float speed,
                                      std::uint64_t seed, std::stop_token stop = {});
  // The accent's phonemizer: kept once its lexicon loaded, else built
  // without lexicons (and not kept) so that the next call tries again.
  KokoroAneEnglishPhonemizer englishPhonemizer(bool british, std::stop_token stop = {});

  // Sentences over grapheme clusters: a line break always ends one, ". ",
  // "! ", "? " and "… " end one, and a danda ends one before anything.
  static std::vector<std::string> splitSentences(std::string_view text);
  // Pieces of at most 510 scalars, cut after whitespace or a break
  // character where the window has one.
  static std::vector<std::string> splitPhonemes(std::string_view phonemes);

  void setPieceObserver(PieceObserver observer);

  ParadeeModelStore& store() noexcept { return store_; }
  ParadeeVersion version() const noexcept { return version_; }
  bool englishFrontendReady() const;
  // The cached phonemizers, for tests.
  bool hasEnglishPhonemizer(bool british) const;

 private:
  std::string phonemizeLocked(std::string_view text, ParadeeVoice voice, std::stop_token stop);
  void prepareEnglishFrontendLocked(std::stop_token stop);
  KokoroAneEnglishPhonemizer englishPhonemizerLocked(bool british, std::stop_token stop);
  std::vector<float> synthesizePiecesLocked(const std::vector<std::string>& pieces, ParadeeVoice voice, float speed,
                                            std::uint64_t seed, std::stop_token stop);

  const AppLogger logger_{"ParadeeManager"};
  ParadeeModelStore store_;
  const std::shared_ptr<G2PModel> englishG2P_;
  LexiconAssetCache americanLexiconCache_;
  LexiconAssetCache britishLexiconCache_;

  mutable std::mutex mutex_;
  std::optional<KokoroAneEnglishPhonemizer> americanPhonemizer_;
  std::optional<KokoroAneEnglishPhonemizer> britishPhonemizer_;
  bool englishFrontendReady_ = false;
  PieceObserver pieceObserver_;
  const ParadeeVersion version_;
};

}  // namespace dezerezizi
