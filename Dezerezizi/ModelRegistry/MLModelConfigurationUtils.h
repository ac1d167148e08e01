// The package's default model configuration, the folder its downloaded
// models live in, and the asynchronous prediction every model family calls.
#pragma once

#include <filesystem>
#include <future>
#include <optional>

#include "Dezerezizi/ModelRegistry/Repo.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

struct MLModelConfigurationUtils {
  MLModelConfigurationUtils() = delete;

  // The given compute units, low-precision accumulation on the GPU allowed.
  static platform::ml::ModelConfiguration defaultConfiguration(platform::ml::ComputeUnits computeUnits);
  // <data>/Dezerezizi/Models, followed by the repository's local folder
  // name (which may hold several components separated by "/"). Nothing is
  // created.
  static std::filesystem::path defaultModelsDirectory(std::optional<Repo> repository = std::nullopt);
};

// The model's own asynchronous prediction; its result and errors come
// through unchanged.
std::future<platform::ml::DictionaryFeatureProvider> asyncPrediction(const platform::ml::Model& model,
                                                                     const platform::ml::FeatureProvider& features,
                                                                     const platform::ml::PredictionOptions& options);

}  // namespace dezerezizi
