// The Canary models as loaded: preprocessor, encoder and decoder of one
// weight precision, projection and vocabulary; the repository's presence
// check, download and loading. A value: copies share the loaded models.
//
//   auto folder = CanaryModels::download(CanaryPrecision::int8);
//   CanaryModels models = CanaryModels::load(folder, CanaryPrecision::int8);
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

#include "Dezerezizi/ModelRegistry/CanaryPrecision.h"
#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "Dezerezizi/Streaming/Tokenizer.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

struct CanaryModels {
  platform::ml::Model preprocessor;
  platform::ml::Model encoder;
  platform::ml::Model decoder;
  platform::ml::Model projection;
  std::shared_ptr<const streaming::Tokenizer> tokenizer;

  // Every required file of the precision is in the folder and complete (a
  // compiled model with its metadata and no leftover ".partial" items).
  static bool modelsExist(const std::filesystem::path& directory, CanaryPrecision precision);
  // The repository's folder under the models root (`modelsRoot`, default
  // the package's), downloaded unless its files are all there; `force`
  // removes that folder first. Download errors come through unchanged.
  static std::filesystem::path download(CanaryPrecision precision, bool force = false, ProgressHandler progress = {},
                                        std::optional<std::filesystem::path> modelsRoot = std::nullopt,
                                        std::stop_token stop = {});
  // Each model from "<name>.mlmodelc", else its "<name>.mlpackage" compiled
  // at load; neither throws ASRError::processingFailed "Canary model not
  // found: <name>". Load and vocabulary errors come through unchanged.
  static CanaryModels load(const std::filesystem::path& directory, CanaryPrecision precision);
  // download without force, then load; a failed load is not retried.
  static CanaryModels downloadAndLoad(CanaryPrecision precision, ProgressHandler progress = {},
                                      std::optional<std::filesystem::path> modelsRoot = std::nullopt,
                                      std::stop_token stop = {});
};

}  // namespace dezerezizi
