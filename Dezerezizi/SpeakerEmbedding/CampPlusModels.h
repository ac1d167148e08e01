// The two models of the CAM++ speaker embedder: the preprocessor
// ("CamPlusPreprocessor_v2", waveform to 80-value feature frames, CPU only)
// and the embedding network ("CamPlusPlus_v2", CPU and GPU), kept in
// <data>/Dezerezizi/Models/campplus.
#pragma once

#include <filesystem>
#include <stop_token>
#include <string_view>

#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

struct CampPlusModels {
  platform::ml::Model preprocessor;
  platform::ml::Model model;

  // The model folder, fetched from the hub when a model is missing or
  // incomplete; with `force` removed and fetched whatever it holds.
  static std::filesystem::path download(bool force = false, ProgressHandler progress = {}, std::stop_token stop = {});
  static bool modelsExist(const std::filesystem::path& directory);
  // Throws ASRError processingFailed "CAM++ model not found: <name>" for a
  // model with neither a compiled folder nor a package; Core ML errors pass
  // through.
  static CampPlusModels load(const std::filesystem::path& directory);
  static CampPlusModels downloadAndLoad(ProgressHandler progress = {}, std::stop_token stop = {});
  static platform::ml::Model loadModelFile(std::string_view name, const std::filesystem::path& directory,
                                           const platform::ml::ModelConfiguration& configuration);
};

}  // namespace dezerezizi
