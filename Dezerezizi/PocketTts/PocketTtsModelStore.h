// Loads and keeps the models and data of one PocketTts language pack: the
// conditioner, flow-LM step, flow decoder and Mimi decoder (or, on aneState,
// the two-function state model and the Mimi decoder), their state-tensor
// keys and the constants; voices, the Mimi encoder and the speaker
// projection on request. Safe from any thread: the field mutex is never
// held across a download or a model load, so overlapping loads may both
// run (their pack downloads one after the other), and each publishes its
// whole set or nothing.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/ModelRegistry/PocketTtsModelPlacement.h"
#include "Dezerezizi/PocketTts/PocketTtsComputeUnits.h"
#include "Dezerezizi/PocketTts/PocketTtsConstantsBundle.h"
#include "Dezerezizi/PocketTts/PocketTtsLanguage.h"
#include "Dezerezizi/PocketTts/PocketTtsLayerKeys.h"
#include "Dezerezizi/PocketTts/PocketTtsMimiKeys.h"
#include "Dezerezizi/PocketTts/PocketTtsModelSource.h"
#include "Dezerezizi/PocketTts/PocketTtsPrecision.h"
#include "Dezerezizi/PocketTts/PocketTtsStateModels.h"
#include "Dezerezizi/PocketTts/PocketTtsVoiceCloner.h"
#include "Dezerezizi/PocketTts/PocketTtsVoiceData.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

class PocketTtsModelStore : public PocketTtsModelSource {
 public:
  // Category "PocketTtsModelStore" under "com.dezerezizi.tts".
  static const AppLogger& logger();

  PocketTtsModelStore(PocketTtsLanguage language, std::optional<std::filesystem::path> directory,
                      PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                      PocketTtsComputeUnits computeUnits = {});
  PocketTtsModelStore(const PocketTtsModelStore&) = delete;
  PocketTtsModelStore& operator=(const PocketTtsModelStore&) = delete;

  // Downloads what is missing and loads the pack, unless a load already
  // published one.
  void loadIfNeeded(std::stop_token stop = {});
  // Loads and publishes the state model and the Mimi decoder of `folder`.
  void loadStatePipeline(const std::filesystem::path& folder);

  // Each fails with PocketTTSError modelNotFound while its value is absent.
  platform::ml::Model condStepModel() const;
  platform::ml::Model condPrefillModel() const;
  bool hasCondPrefill() const;
  platform::ml::Model flowlmStepModel() const;
  platform::ml::Model flowDecoderModel() const;
  platform::ml::Model mimiDecoderModel() const;
  PocketTtsConstantsBundle constants() const;
  std::filesystem::path repositoryDirectory() const;

  std::optional<PocketTtsStateModels> stateModels() const;
  std::optional<PocketTtsLayerKeys> condLayerKeys() const;
  std::optional<PocketTtsLayerKeys> condPrefillLayerKeys() const;
  std::optional<PocketTtsLayerKeys> flowlmLayerKeys() const;
  std::optional<PocketTtsMimiKeys> mimiDecoderKeys() const;

  // Every field the entries read, taken under the field lock at once.
  PocketTtsModelContents contents() const override;
  PocketTtsVoiceData voiceData(const std::string& name) override { return voiceData(name, std::stop_token{}); }
  PocketTtsVoiceData voiceData(const std::string& name, std::stop_token stop);

  void loadMimiEncoderIfNeeded(std::stop_token stop = {});
  platform::ml::Model mimiEncoderModel() const;
  bool mimiEncoderIsPackLocal() const;
  // Whether an encoder bundle is on disk for this pack.
  bool isMimiEncoderAvailable() const;
  PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile);
  PocketTtsVoiceData cloneVoice(std::span<const float> samples);
  // Both projection files of exactly 32768 floats, cached once read.
  std::optional<PocketTtsVoiceCloner::SpeakerProjection> speakerProjection();
  // The file as `expectedCount` native floats; none when unreadable or of
  // another size (the latter with a warning).
  std::optional<std::vector<float>> readFloatFile(const std::filesystem::path& path, std::size_t expectedCount) const;

  PocketTtsLanguage language() const noexcept { return language_; }
  PocketTtsPrecision precision() const noexcept { return precision_; }
  PocketTtsModelPlacement placement() const noexcept { return placement_; }
  const PocketTtsComputeUnits& computeUnits() const noexcept { return computeUnits_; }

 private:
  // What one load publishes at once.
  struct Pack {
    std::optional<platform::ml::Model> conditioner;
    std::optional<platform::ml::Model> flowlmStep;
    std::optional<platform::ml::Model> flowDecoder;
    std::optional<platform::ml::Model> mimiDecoder;
    std::optional<PocketTtsStateModels> stateModels;
    std::optional<PocketTtsLayerKeys> condLayerKeys;
    std::optional<PocketTtsLayerKeys> flowlmLayerKeys;
    std::optional<PocketTtsMimiKeys> mimiDecoderKeys;
    std::optional<PocketTtsConstantsBundle> constants;
  };

  Pack loadModels(const std::filesystem::path& folder) const;
  Pack loadStateParts(const std::filesystem::path& folder) const;
  void publish(Pack pack);
  platform::ml::Model required(const std::optional<platform::ml::Model>& model, const char* message) const;
  std::optional<std::filesystem::path> packFolder() const;

  const PocketTtsLanguage language_;
  const std::optional<std::filesystem::path> directory_;
  const PocketTtsPrecision precision_;
  const PocketTtsModelPlacement placement_;
  const PocketTtsComputeUnits computeUnits_;

  // Guards the fields below; never held across a download or a load.
  mutable std::mutex mutex_;
  // Held across the pack download only, so that overlapping loads do not
  // download one pack twice at once; the models are loaded outside it.
  std::mutex downloadMutex_;
  Pack pack_;
  std::optional<platform::ml::Model> mimiEncoder_;
  bool mimiEncoderIsPackLocal_ = false;
  std::optional<PocketTtsVoiceCloner::SpeakerProjection> speakerProjection_;
  std::map<std::string, PocketTtsVoiceData> voiceCache_;
  std::optional<std::filesystem::path> languageRootDirectory_;
};

}  // namespace dezerezizi
