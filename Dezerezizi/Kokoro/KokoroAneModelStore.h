// Everything the Kokoro synthesiser of one language variant loads from disk:
// the seven stage models, the symbol vocabulary, the voice packs and the
// Mandarin, Japanese and French front ends and the Spanish lexicon.
// Concurrent first loads share one load; `unload()` stops a load in flight
// and drops what was loaded.
//
// The store's mutex guards its fields only: it is never held across a
// download, a model load or a prediction. Models are handed out as shared
// handles, so a stage predicts outside the lock.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Kokoro/KokoroAneComputeUnits.h"
#include "Dezerezizi/Kokoro/KokoroAnePauses.h"
#include "Dezerezizi/Kokoro/KokoroAneStage.h"
#include "Dezerezizi/Kokoro/KokoroAneSynthesisResult.h"
#include "Dezerezizi/Kokoro/KokoroAneVersion.h"
#include "Dezerezizi/Kokoro/KokoroAneVocab.h"
#include "Dezerezizi/Kokoro/KokoroAneVocoderPrecision.h"
#include "Dezerezizi/Kokoro/KokoroAneVoicePack.h"
#include "Dezerezizi/Kokoro/V3/KokoroAneV3Pipeline.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneVariant.h"
#include "Dezerezizi/TtsLanguages/KokoroAneLexicon.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinCustomLexicon.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

class FrenchG2P;
class JapaneseG2P;
class MandarinG2P;
class MandarinG2pwModel;

class KokoroAneModelStore {
 public:
  using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
  // One stage prediction: the model, its stage, the named inputs.
  using StagePredictor = std::function<platform::ml::DictionaryFeatureProvider(
      const platform::ml::Model& model, KokoroAneStage stage, const platform::ml::DictionaryFeatureProvider& inputs)>;

  static constexpr std::chrono::seconds spanishLexiconRetryPause{300};

  KokoroAneModelStore(std::optional<std::filesystem::path> directory, KokoroAneComputeUnits computeUnits,
                      KokoroAneVariant variant, KokoroAneVersion version = KokoroAneVersion::legacy,
                      KokoroAneVocoderPrecision vocoderPrecision = KokoroAneVocoderPrecision::float16);
  ~KokoroAneModelStore();
  KokoroAneModelStore(const KokoroAneModelStore&) = delete;
  KokoroAneModelStore& operator=(const KokoroAneModelStore&) = delete;

  // Returns at once when loaded; joins a load in flight; else loads on the
  // calling thread. Errors of the load reach every caller that shares it.
  void loadIfNeeded();
  // The load's future while one is in flight.
  std::optional<std::shared_future<void>> loadInFlight() const;

  // Throws modelNotLoaded with the stage's standard file name.
  platform::ml::Model model(KokoroAneStage stage) const;
  // Throws modelNotLoaded("vocab.json").
  std::shared_ptr<const KokoroAneVocab> vocabulary() const;
  std::shared_ptr<const KokoroAneVocab> vocab() const;
  // Seven models (v3: the pipeline) and the vocabulary.
  bool isLoaded() const;

  // One v3 utterance: `styleS` and `styleTimbre` are the two halves of the
  // voice row. Checks the input, then runs the pipeline under its lock
  // only, on a reference of its own (an unload() meanwhile drops the
  // store's). Throws modelNotLoaded("ANE-v3") without a pipeline,
  // KokoroAneV3Error::invalidInput for bad input, and the pipeline's errors.
  KokoroAneSynthesisResult synthesizeV3(std::span<const std::int32_t> inputIds, std::span<const float> styleS,
                                        std::span<const float> styleTimbre,
                                        std::span<const KokoroAnePauses::Span> pauses, float speed,
                                        std::stop_token stop = {});
  // The v3 pipeline once loaded.
  std::shared_ptr<KokoroAneV3Pipeline> v3Pipeline() const;
  // The pipeline's milliseconds per model key as the ten stage timings:
  // "Albert" and every "Albert_" key into albert, every "Decoder_" key
  // into decoder.
  static KokoroAneStageTimings foldV3Timings(const KokoroAneV3Timings& timings);

  // Cached per name; modelNotLoaded("voice pack (repo not initialized)")
  // before a load.
  std::shared_ptr<const KokoroAneVoicePack> voicePack(const std::string& name);
  std::shared_ptr<FrenchG2P> frenchG2P();
  // The Mandarin front end over the downloaded pinyin tables, made once:
  // without HMM tables or g2pW when those are unavailable (a warning says
  // why), with the custom lexicon as it stands.
  std::shared_ptr<const MandarinG2P> mandarinG2P();
  // The g2pW model of the repository folder, or none (the downloader or
  // the loader has logged why); only a cancelled download throws.
  std::shared_ptr<const MandarinG2pwModel> loadG2pwModel(const std::filesystem::path& repoDirectory);
  // Kept across unload(); a cached Mandarin front end takes it at once.
  void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
  MandarinCustomLexicon mandarinCustomLexicon() const;
  // The Japanese front end over the checked asset folder, made once; the
  // downloader's and the dictionary's errors propagate.
  std::shared_ptr<const JapaneseG2P> japaneseG2P();
  // Never throws: the empty lexicon when unavailable, asked again no sooner
  // than 300 s after a failure.
  std::shared_ptr<const KokoroAneLexicon> spanishLexicon();

  // Stops a load in flight (it fails with platform::Cancelled and publishes
  // nothing) and drops models, vocabulary, voice packs and front ends. The
  // custom Mandarin lexicon stays.
  void unload();

  // The model file of a stage for a vocoder precision.
  static std::string stageFileName(KokoroAneStage stage, KokoroAneVocoderPrecision precision);

  const std::optional<std::filesystem::path>& directory() const noexcept { return directory_; }
  KokoroAneVariant variant() const noexcept { return variant_; }
  KokoroAneVersion version() const noexcept { return version_; }
  const KokoroAneComputeUnits& computeUnits() const noexcept { return computeUnits_; }
  KokoroAneVocoderPrecision vocoderPrecision() const noexcept { return vocoderPrecision_; }
  std::optional<std::filesystem::path> repoDirectory() const;

  // The prediction every stage runs (Model::prediction unless replaced).
  StagePredictor predictor() const;
  void setPredictor(StagePredictor predictor);
  void setClock(SteadyClock clock);

 private:
  void loadModels(std::stop_token stop);
  // Download, the seven models and the vocabulary, published together.
  void loadStages(std::stop_token stop);
  // Checks, assets, vocabulary, default voice and pipeline, published
  // together.
  void loadV3(std::stop_token stop);
  bool isLoadedLocked() const;

  const AppLogger logger_{"KokoroAneModelStore"};
  const KokoroAneVersion version_;
  const std::optional<std::filesystem::path> directory_;
  const KokoroAneComputeUnits computeUnits_;
  const KokoroAneVariant variant_;
  const KokoroAneVocoderPrecision vocoderPrecision_;

  mutable std::mutex mutex_;
  struct Loading {
    std::shared_future<void> future;
    std::stop_source stop;
  };
  std::optional<Loading> loading_;
  std::map<KokoroAneStage, platform::ml::Model> models_;
  std::shared_ptr<KokoroAneV3Pipeline> v3Pipeline_;
  std::shared_ptr<const KokoroAneVocab> vocab_;
  std::unordered_map<std::string, std::shared_ptr<const KokoroAneVoicePack>> voicePacks_;
  std::optional<std::filesystem::path> repoDirectory_;
  std::shared_ptr<const MandarinG2P> mandarinG2P_;
  MandarinCustomLexicon mandarinCustomLexicon_;
  std::shared_ptr<FrenchG2P> frenchG2P_;
  std::shared_ptr<const JapaneseG2P> japaneseG2P_;
  std::shared_ptr<const KokoroAneLexicon> spanishLexiconCache_;
  std::optional<std::chrono::steady_clock::time_point> spanishLexiconRetryAfter_;
  StagePredictor predictor_;
  SteadyClock clock_;
};

}  // namespace dezerezizi
