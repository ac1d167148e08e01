/*
 * Obtains the segmentation and embedding models and records how long that took. load() opens two
 * given paths directly, while download() asks the model hub for a list of names and lets
 * fromLoadedModels() pick the pair out of the returned map. Both use defaultConfiguration() when
 * the caller gives no configuration.
 */
#include "Dezerezizi/Diarization/DiarizerManager/DiarizerModels.h"

#include <chrono>
#include <cstdlib>
#include <vector>

#include "Dezerezizi/Diarization/DiarizerManager/DiarizerError.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/SystemInfo.h"
#include "Dezerezizi/ModelRegistry/MLModelConfigurationUtils.h"
#include "Dezerezizi/ModelRegistry/ModelLoading.h"

namespace dezerezizi {

namespace fs = std::filesystem;
using platform::ml::ComputeUnits;
using platform::ml::Model;
using platform::ml::ModelConfiguration;

namespace {
using Clock = std::chrono::steady_clock;
double loadSecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
}  // namespace

ModelConfiguration DiarizerModels::defaultConfiguration() {
  ModelConfiguration configuration;
  configuration.allowLowPrecisionAccumulationOnGPU = true;
  // Only the presence of the variable counts, so CI=false also leaves the GPU out.
  configuration.computeUnits = std::getenv("CI") ? ComputeUnits::cpuAndNeuralEngine : ComputeUnits::all;
  return configuration;
}

fs::path DiarizerModels::defaultModelsDirectory() {
  return MLModelConfigurationUtils::defaultModelsDirectory(Repo::diarizer);
}

const NameSet& DiarizerModels::requiredModelNames() { return ModelNames::Diarizer::requiredModels(); }

DiarizerModels DiarizerModels::load(const fs::path& localSegmentationModel, const fs::path& localEmbeddingModel,
                                    std::optional<ModelConfiguration> configuration) {
  const AppLogger logger("DiarizerModels");
  logger.info("Loading predownloaded models");
  // A caller's configuration replaces the default as a whole; the two are not merged.
  const ModelConfiguration used = configuration ? *configuration : defaultConfiguration();
  const auto start = Clock::now();
  // The models load one after the other, so the duration is the sum of both. If the second load
  // throws, the first model is released on the way out.
  Model segmentation = Model::load(localSegmentationModel, used);
  Model embedding = Model::load(localEmbeddingModel, used);
  return {std::move(segmentation), std::move(embedding), loadSecondsSince(start)};
}

// The map is const, so the two models are copied out of it, and entries under other names are
// ignored.
DiarizerModels DiarizerModels::fromLoadedModels(const std::map<std::string, Model>& loaded, double compilationDuration) {
  const auto segmentation = loaded.find(std::string(ModelNames::Diarizer::segmentationFile));
  const auto embedding = loaded.find(std::string(ModelNames::Diarizer::embeddingFile));
  if (segmentation == loaded.end() || embedding == loaded.end()) throw DiarizerError::modelDownloadFailed();
  return {segmentation->second, embedding->second, compilationDuration};
}

DiarizerModels DiarizerModels::download(std::optional<fs::path> directory, std::optional<ModelConfiguration> configuration,
                                        ProgressHandler progressHandler) {
  const AppLogger logger("DiarizerModels");
  logger.info("Checking for diarizer models...");
  // Started before the hub call, so compilationDuration here also covers time spent downloading,
  // unlike in load().
  const auto start = Clock::now();
  const fs::path folder = directory ? *directory : defaultModelsDirectory();
  const ModelConfiguration used = configuration ? *configuration : defaultConfiguration();
  // Segmentation first: the order of the "Deleting" message.
  std::vector<std::string> names;
  // Names outside the required set are left out, and the next loop appends whatever required names
  // remain. The list thus equals requiredModelNames() without duplicates, only with a fixed start.
  for (const auto name : {ModelNames::Diarizer::segmentationFile, ModelNames::Diarizer::embeddingFile})
    if (requiredModelNames().contains(std::string(name))) names.emplace_back(name);
  for (const auto& name : requiredModelNames())
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  // The hub is given the parent folder: a directory of /m/x makes the root /m.
  const fs::path root = folder.parent_path();
  SystemInfoReporter::shared().logOnce(logger);
  DownloadConfig download;
  download.timeout = 1800;
  download.minStallBytes = 1048576;
  download.stallWindow = 120;
  download.maxConcurrentFiles = 4;
  // Of the chosen configuration the hub receives the compute units; the lambda opens a model with
  // the configuration the hub passes to it. The handler is moved because this is its last use.
  const auto loaded = ModelHub::loadModelsWithRetry<Model>(
      Repo::diarizer, names, root, used.computeUnits, std::nullopt, download, std::move(progressHandler),
      [](const fs::path& model, const ModelConfiguration& hubConfiguration) { return Model::load(model, hubConfiguration); });
  return fromLoadedModels(loaded, loadSecondsSince(start));
}

}  // namespace dezerezizi
