// The streaming diarizer's two models (powerset segmentation and voice
// embedding), loaded from local folders or from the model cache through
// the hub, with one re-download after a load that failed in the cache.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "platform/ml/Model/Model.h"
#include "platform/ml/Model/ModelConfiguration.h"

namespace dezerezizi {

struct DiarizerModels {
  DiarizerModels(platform::ml::Model segmentationModel, platform::ml::Model embeddingModel, double compilationDuration)
      : segmentationModel(std::move(segmentationModel)),
        embeddingModel(std::move(embeddingModel)),
        compilationDuration(compilationDuration) {}

  platform::ml::Model segmentationModel;
  platform::ml::Model embeddingModel;
  double compilationDuration = 0;

  // Plain loads of the two compiled folders; a failing load's error comes
  // through unchanged.
  static DiarizerModels load(const std::filesystem::path& localSegmentationModel,
                             const std::filesystem::path& localEmbeddingModel,
                             std::optional<platform::ml::ModelConfiguration> configuration = std::nullopt);
  // Through the model cache of `directory` (default: defaultModelsDirectory),
  // whose parent is the models root. The load error after the retry policy,
  // or modelDownloadFailed when the loaded set lacks one of the two.
  static DiarizerModels download(std::optional<std::filesystem::path> directory = std::nullopt,
                                 std::optional<platform::ml::ModelConfiguration> configuration = std::nullopt,
                                 ProgressHandler progressHandler = {});
  // The record from a map of loaded models by file name; modelDownloadFailed
  // when either is missing.
  static DiarizerModels fromLoadedModels(const std::map<std::string, platform::ml::Model>& loaded,
                                         double compilationDuration);

  // Low-precision accumulation on; CPU and Neural Engine when "CI" is in the
  // environment (read at every call), else all units.
  static platform::ml::ModelConfiguration defaultConfiguration();
  static std::filesystem::path defaultModelsDirectory();
  static const NameSet& requiredModelNames();
};

}  // namespace dezerezizi
