// The model folder shared by the two-model families (the FSMN detector and
// the CAM++ embedder): a preprocessor and a network under one folder of the
// default models directory, fetched from the hub when absent or incomplete,
// each loaded from its compiled folder or compiled from its package.
#pragma once

#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "Dezerezizi/ModelRegistry/Repo.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

// What tells one family from the other.
struct ModelPairFamily {
  Repo repo;
  std::string_view preprocessor;  // model name, without extension
  std::string_view model;
  std::string_view presentLog;  // followed by the folder's path
  std::string_view downloadingLog;
  std::string_view notFound;  // followed by the model name
};

class ModelPairFolder {
 public:
  ModelPairFolder(const ModelPairFamily& family, const AppLogger& logger) : family_(family), logger_(logger) {}

  // The family's folder under the default models directory.
  std::filesystem::path folder() const;
  // Makes sure both compiled models are in the folder; with `force` the
  // folder is removed first (a failure to remove is ignored). A model that
  // is missing or incomplete (a damaged folder, a ".partial" file left by
  // an interrupted download) is fetched again. Download errors pass through.
  std::filesystem::path download(bool force, const ProgressHandler& progress, std::stop_token stop) const;
  // Both compiled folders exist in `directory`.
  bool modelsExist(const std::filesystem::path& directory) const;
  // directory/<name>.mlmodelc, else directory/<name>.mlpackage compiled
  // into a private temporary folder that is removed once the model is
  // loaded. Neither: ASRError processingFailed "<notFound><name>". Compile
  // and load errors pass through.
  platform::ml::Model loadModelFile(std::string_view name, const std::filesystem::path& directory,
                                    const platform::ml::ModelConfiguration& configuration) const;

 private:
  ModelPairFamily family_;
  const AppLogger& logger_;
};

}  // namespace dezerezizi
