// The Inflect models of one variant: the encoder, loaded at start, and the
// synthesizer model of each frame bucket, loaded when synthesis first
// needs it and kept until `unload`.
//
// The mutex guards the models and the folder. It is held across model
// loads, so a bucket is loaded once even when two syntheses ask for it at
// the same time, but never across the download.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "Dezerezizi/Inflect/InflectVariant.h"
#include "Dezerezizi/ModelRegistry/ModelLoading.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

class InflectModelStore {
 public:
  using Loader = ModelLoader<platform::ml::Model>;

  // platform::ml::Model::load.
  static Loader defaultLoader();
  // The smallest of the eight frame buckets holding `frames`;
  // durationOverflow(frames, 2048) above the largest.
  static int frameBucket(std::int64_t frames);

  // No input or output. No directory means TtsCacheDirectory::modelsDirectory().
  InflectModelStore(InflectVariant variant, std::optional<std::filesystem::path> directory, ComputeUnits computeUnits,
                    Loader loader = defaultLoader());
  InflectModelStore(const InflectModelStore&) = delete;
  InflectModelStore& operator=(const InflectModelStore&) = delete;

  // Returns at once when the encoder is loaded; else ensures the variant's
  // folder (downloadFailed) and loads "encoder.mlmodelc"
  // (modelFileNotFound, corruptedModel).
  void loadIfNeeded();
  // notInitialized until loaded.
  platform::ml::Model requireEncoder() const;
  // The model of the bucket for `frames` and the bucket's frame count,
  // loaded on first need; durationOverflow above 2048 frames,
  // notInitialized before loadIfNeeded found the folder.
  std::pair<platform::ml::Model, int> bucketModel(std::int64_t frames);
  // Drops the encoder and every bucket model; the folder stays known.
  void unload();
  // folder / name loaded with the store's units: modelFileNotFound(name)
  // when nothing is there, corruptedModel(name, error) when it will not load.
  platform::ml::Model loadModel(const std::filesystem::path& folder, const std::string& name) const;

  InflectVariant variant() const noexcept { return variant_; }
  const std::optional<std::filesystem::path>& directory() const noexcept { return directory_; }
  ComputeUnits computeUnits() const noexcept { return computeUnits_; }
  std::optional<std::filesystem::path> repoDirectory() const;
  bool hasEncoder() const;
  // The buckets loaded so far.
  std::vector<int> loadedBuckets() const;

 private:
  const InflectVariant variant_;
  const std::optional<std::filesystem::path> directory_;
  const ComputeUnits computeUnits_;
  const Loader loader_;

  mutable std::mutex mutex_;
  std::optional<platform::ml::Model> encoderModel_;
  std::map<int, platform::ml::Model> bucketModels_;
  std::optional<std::filesystem::path> repoDirectory_;
};

}  // namespace dezerezizi
