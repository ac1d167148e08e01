#include "Dezerezizi/Diarization/Sortformer/OfflineSortformerModels.h"

#include <algorithm>
#include <string>

#include "Dezerezizi/Diarization/Sortformer/SortformerArrays.h"
#include "Dezerezizi/Diarization/Sortformer/SortformerError.h"
#include "Dezerezizi/Diarization/Sortformer/SortformerLoading.h"
#include "Dezerezizi/Diarization/Sortformer/SortformerText.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/SystemInfo.h"
#include "Dezerezizi/ModelRegistry/MLModelConfigurationUtils.h"
#include "Dezerezizi/ModelRegistry/ModelLoading.h"

namespace dezerezizi {

namespace fs = std::filesystem;
using platform::ml::ComputeUnits;
using platform::ml::Model;
using platform::ml::ModelConfiguration;
using platform::ml::MultiArrayDataType;

namespace {

const AppLogger& offlineModelsLogger() {
  static const AppLogger logger("OfflineSortformerModels");
  return logger;
}

// Frame-major values into the band-major window, in tiles so that both
// sides are walked in runs.
void transposeInto(const float* frames, std::int64_t count, std::int64_t bands, float* window, std::int64_t width) {
  constexpr std::int64_t tile = 32;
  for (std::int64_t i0 = 0; i0 < count; i0 += tile) {
    const std::int64_t i1 = std::min(count, i0 + tile);
    for (std::int64_t j0 = 0; j0 < bands; j0 += tile) {
      const std::int64_t j1 = std::min(bands, j0 + tile);
      for (std::int64_t j = j0; j < j1; ++j) {
        float* row = window + j * width;
        for (std::int64_t i = i0; i < i1; ++i) row[i] = frames[i * bands + j];
      }
    }
  }
}

}  // namespace

OfflineSortformerModels::OfflineSortformerModels(Model model, double duration, OfflineSortformerConfig config_)
    : mainModel(std::move(model)),
      compilationDuration(duration),
      config(config_),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()),
      melArray(memoryOptimizer->createAlignedArray({1, config.melFeatures, config.windowMelFrames()},
                                                   MultiArrayDataType::float32)),
      melLengthArray(memoryOptimizer->createAlignedArray({1}, MultiArrayDataType::int32)) {}

OfflineSortformerModels OfflineSortformerModels::load(const OfflineSortformerConfig& config, const fs::path& modelPath,
                                                      ComputeUnits computeUnits) {
  const auto start = sortformer::LoadClock::now();
  ModelConfiguration configuration;
  configuration.computeUnits = computeUnits;
  Model model = sortformer::loadModel(modelPath, configuration, modelPath.extension() != ".mlmodelc");
  const double seconds = sortformer::secondsSince(start);
  offlineModelsLogger().info("Loaded offline Sortformer model in " + sortformer::fixed(seconds, 2) +
                      "s (computeUnits=" + std::to_string(static_cast<std::int32_t>(computeUnits)) + ")");
  return OfflineSortformerModels(std::move(model), seconds, config);
}

OfflineSortformerModels OfflineSortformerModels::loadFromHub(const OfflineSortformerConfig& config,
                                                             std::optional<fs::path> cacheDirectory,
                                                             ComputeUnits computeUnits, ProgressHandler progressHandler,
                                                             std::stop_token stop) {
  const AppLogger& logger = offlineModelsLogger();
  const auto start = sortformer::LoadClock::now();
  const fs::path directory = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
  const std::string file = ModelNames::Sortformer::offlineModelPath(config.precision);
  logger.info("Downloading offline Sortformer model: " + file + "...");
  SystemInfoReporter::shared().logOnce(logger);
  // The defaults: 1800 s, 1048576 bytes per 120 s stall window, 4 files at once.
  const auto loaded = ModelHub::loadModelsWithRetry<Model>(
      Repo::sortformer, {file}, directory, computeUnits, file, DownloadConfig::defaults(), std::move(progressHandler),
      [](const fs::path& folder, const ModelConfiguration& configuration) {
        return Model::load(folder, configuration);
      },
      stop);
  const auto found = loaded.find(file);
  if (found == loaded.end())
    throw SortformerError::modelLoadFailed("Failed to load offline Sortformer model from HuggingFace");
  const double seconds = sortformer::secondsSince(start);
  logger.info("Offline Sortformer model loaded from HuggingFace in " + sortformer::fixed(seconds, 2) + "s");
  return OfflineSortformerModels(found->second, seconds, config);
}

std::vector<float> OfflineSortformerModels::predict(std::span<const float> melFrames, std::int64_t validFrames) const {
  const std::int64_t F = config.melFeatures;
  const std::int64_t W = config.windowMelFrames();
  // Never more frames than the caller's values hold.
  const auto available = static_cast<std::int64_t>(melFrames.size()) / F;
  const std::int64_t n = std::clamp<std::int64_t>(std::min(validFrames, available), 0, W);
  float* window = melArray.data<float>();
  transposeInto(melFrames.data(), n, F, window, W);
  if (n < W)
    for (std::int64_t j = 0; j < F; ++j) std::fill(window + j * W + n, window + (j + 1) * W, 0.0f);
  melLengthArray.data<std::int32_t>()[0] = static_cast<std::int32_t>(n);

  const platform::ml::DictionaryFeatureProvider input({{"mel", melArray}, {"mel_length", melLengthArray}});
  const auto out = mainModel.prediction(input);
  const auto preds = out.multiArray("speaker_preds");
  if (!preds || (preds->dataType() != MultiArrayDataType::float32 && preds->dataType() != MultiArrayDataType::float16))
    throw SortformerError::inferenceFailed("Missing speaker_preds");
  return sortformer::floatValues(*preds);
}

}  // namespace dezerezizi
