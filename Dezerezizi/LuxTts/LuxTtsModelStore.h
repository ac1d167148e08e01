// The LuxTts models of one variant: the text encoder and flow-matching
// decoder of "gpu/" or "ane/", the vocoders of "vocoder/" (each loaded on
// the first pass that needs its bucket) and the phoneme vocabulary, from
// the repository folder LuxTtsResourceDownloader provides.
//
// The mutex guards every field. It is held across model loads (so one
// vocoder bucket loads once) but never across the download; overlapping
// first loads both download and load, and the later models are kept.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/LuxTts/LuxTtsTokenizer.h"
#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "Dezerezizi/ModelRegistry/ModelLoading.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

class LuxTtsModelStore {
 public:
  using Loader = ModelLoader<platform::ml::Model>;

  // platform::ml::Model::load.
  static Loader defaultLoader();
  // The override, else cpuAndNeuralEngine for "ane" and cpuAndGPU for any
  // other variant.
  static ComputeUnits encoderComputeUnits(const std::string& variant, std::optional<ComputeUnits> override) noexcept;
  // The override, else cpuAndGPU.
  static ComputeUnits vocoderComputeUnits(std::optional<ComputeUnits> override) noexcept;
  // "vocoder/Vocoder282.mlmodelc" for 282, "vocoder/Vocoder555.mlmodelc"
  // for any other bucket.
  static std::string vocoderPath(int bucket);

  // Touches no file. `directory` replaces the default models folder.
  LuxTtsModelStore(std::optional<std::filesystem::path> directory, std::string variant,
                   std::optional<ComputeUnits> computeUnitsOverride, Loader loader = defaultLoader());
  LuxTtsModelStore(const LuxTtsModelStore&) = delete;
  LuxTtsModelStore& operator=(const LuxTtsModelStore&) = delete;

  // Returns at once once the text encoder is set; else finds or downloads
  // the repository and loads the encoder, the decoder and the vocabulary,
  // each kept as soon as it is loaded. Throws the downloader's errors,
  // LuxTtsError modelFileNotFound, corruptedModel and tokenizerFailed.
  void loadIfNeeded(ProgressHandler progressHandler = {}, std::stop_token stop = {});

  // notInitialized until loaded.
  platform::ml::Model textEncoder() const;
  platform::ml::Model fmDecoder() const;
  std::shared_ptr<const LuxTtsTokenizer> tokenizer() const;
  // The bucket's vocoder, loaded and kept under the bucket on first need;
  // notInitialized before loadIfNeeded found the folder.
  platform::ml::Model vocoder(int bucket);
  // Drops the models and the vocabulary; the folder stays known.
  void unload();

  // folder / relativePath with the configuration: modelFileNotFound when
  // nothing is there, corruptedModel when it does not load.
  platform::ml::Model loadModel(const std::filesystem::path& folder, const std::string& relativePath,
                                const ModelConfiguration& configuration) const;

  std::optional<std::filesystem::path> repoDirectory() const;
  bool hasTextEncoder() const;
  bool hasFmDecoder() const;
  bool hasVocoder(int bucket) const;

  const std::optional<std::filesystem::path>& directory() const noexcept { return directory_; }
  const std::string& variant() const noexcept { return variant_; }
  const std::optional<ComputeUnits>& computeUnitsOverride() const noexcept { return computeUnitsOverride_; }

 private:
  const AppLogger logger_{"com.zoviva", "LuxTtsModelStore"};
  const std::optional<std::filesystem::path> directory_;
  const std::optional<ComputeUnits> computeUnitsOverride_;
  const std::string variant_;
  const Loader loader_;

  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> repoDirectory_;
  std::optional<platform::ml::Model> textEncoderModel_;
  std::optional<platform::ml::Model> fmDecoderModel_;
  std::map<int, platform::ml::Model> vocoderModels_;
  std::shared_ptr<const LuxTtsTokenizer> loadedTokenizer_;
};

}  // namespace dezerezizi
