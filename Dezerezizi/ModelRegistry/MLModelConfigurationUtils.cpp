/*
 * Builds a model configuration and a models path, and hands a prediction request on to the model,
 * keeping no state of its own.
 */
#include "Dezerezizi/ModelRegistry/MLModelConfigurationUtils.h"

#include "platform/foundation/Files/AppFolders.h"

namespace dezerezizi {

platform::ml::ModelConfiguration MLModelConfigurationUtils::defaultConfiguration(
    platform::ml::ComputeUnits computeUnits) {
  platform::ml::ModelConfiguration configuration;
  configuration.allowLowPrecisionAccumulationOnGPU = true;
  configuration.computeUnits = computeUnits;
  return configuration;
}

std::filesystem::path MLModelConfigurationUtils::defaultModelsDirectory(std::optional<Repo> repository) {
  std::filesystem::path folder = platform::folders::dezereziziModels();
  // The folder name has to be relative, because appending an absolute path with /= replaces the
  // models folder instead of extending it; a name such as "a/b" adds two levels.
  if (repository) folder /= std::filesystem::path(repository->folderName());
  return folder;
}

std::future<platform::ml::DictionaryFeatureProvider> asyncPrediction(const platform::ml::Model& model,
                                                                     const platform::ml::FeatureProvider& features,
                                                                     const platform::ml::PredictionOptions& options) {
  return model.predictionAsync(features, options);
}

}  // namespace dezerezizi
