// The Supertonic-3 models of the "supertonic-3" folder (fetched when a
// required file is missing): the text encoder, duration predictor and
// vocoder on the configured compute units, the vector estimator of the
// chosen family, and the configuration "tts.json" (its defaults when the
// file is missing or bad, with one warning for a bad one). Neural Engine
// buckets load on first need and stay until `unload`. Every model runs on
// the CPU; the compute units are recorded on each model's configuration.
//
// The mutex guards the models, the folder and the configuration. It is
// never held across a download, but is held across model loads, so a
// bucket wanted by two calls at once loads once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "Dezerezizi/ModelRegistry/ModelLoading.h"
#include "Dezerezizi/Supertonic3/Supertonic3Config.h"
#include "Dezerezizi/Supertonic3/Supertonic3VectorEstimator.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

class Supertonic3ModelStore {
 public:
  using Loader = ModelLoader<platform::ml::Model>;

  // A vector estimator and the latent length it runs at.
  struct Estimator {
    platform::ml::Model model;
    std::int64_t latentLength;
  };

  // platform::ml::Model::load.
  static Loader defaultLoader();

  // No input or output. No directory means TtsCacheDirectory::modelsDirectory().
  Supertonic3ModelStore(std::optional<std::filesystem::path> directory, ComputeUnits computeUnits,
                        Supertonic3VectorEstimator veOption, Loader loader = defaultLoader());
  Supertonic3ModelStore(const Supertonic3ModelStore&) = delete;
  Supertonic3ModelStore& operator=(const Supertonic3ModelStore&) = delete;

  // Returns at once when the text encoder is loaded; else ensures the
  // files, reads "tts.json" and loads the models. Throws Supertonic3Error:
  // downloadFailed, modelFileNotFound, corruptedModel. A failure keeps the
  // models loaded before it.
  void loadIfNeeded();

  // The loaded model, or notInitialized.
  platform::ml::Model textEncoder() const;
  platform::ml::Model durationPredictor() const;
  platform::ml::Model vocoder() const;
  // The dynamic families' model at length n; for the Neural Engine family
  // the first bucket of 128, 256, 512 holding n (loaded on first need).
  // Throws inferenceFailed("vector_estimator", …) for n above 512 there,
  // notInitialized before loading, and the bucket's load errors.
  Estimator vectorEstimator(std::int64_t latentLength);

  // notInitialized until loadIfNeeded found the folder.
  std::filesystem::path modelDirectory() const;
  std::filesystem::path unicodeIndexerURL() const;
  std::optional<std::filesystem::path> repoDirectory() const;
  Supertonic3Config config() const;

  // Drops every model and bucket; the folder and configuration stay.
  void unload();

  // folder / name loaded with the configuration: modelFileNotFound(name)
  // when absent, corruptedModel(name, the error) when it does not load.
  platform::ml::Model loadModel(const std::filesystem::path& folder, const std::string& name,
                                const ModelConfiguration& configuration) const;

  const std::optional<std::filesystem::path>& directory() const noexcept { return directory_; }
  ComputeUnits computeUnits() const noexcept { return computeUnits_; }
  const Supertonic3VectorEstimator& veOption() const noexcept { return veOption_; }

 private:
  // Under the lock.
  void readConfiguration(const std::filesystem::path& folder);

  const std::optional<std::filesystem::path> directory_;
  const ComputeUnits computeUnits_;
  const Supertonic3VectorEstimator veOption_;
  const Loader loader_;

  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> repoDirectory_;
  std::optional<platform::ml::Model> textEncoderModel_;
  std::optional<platform::ml::Model> durationPredictorModel_;
  std::optional<platform::ml::Model> vocoderModel_;
  std::optional<platform::ml::Model> vectorEstimatorModel_;
  std::map<int, platform::ml::Model> bucketModels_;
  Supertonic3Config config_;
};

}  // namespace dezerezizi
