// The loaded Nemotron 3.5 Transcribe Lite bundle: encoder, CTC head,
// vocabulary and the front end's two mel tables, read from a folder in the
// repository's layout or through the model cache. Never changed once
// loaded, so several recognisers may share one.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

struct NemotronTranscribeLiteModels {
  platform::ml::Model encoder;
  platform::ml::Model ctcHead;
  std::vector<std::string> vocabulary;  // piece by token id, 23862 of them
  std::vector<float> melWindow;         // 400 values
  std::vector<float> melFilterbank;     // 128 rows of 257, band 0 first

  // The recogniser's operating-system test: throws
  // ASRError::unsupportedPlatform before 15.
  static void requireSupportedPlatform();

  // Both models with the caller's compute units (a ".mlmodelc" missing is
  // compiled from its ".mlpackage" into a private folder), then the three
  // assets; sizes are checked only once all five are read. Throws
  // ASRError::processingFailed with the situation's sentence, and model,
  // file and JSON errors as they come.
  static NemotronTranscribeLiteModels load(const std::filesystem::path& folder,
                                           platform::ml::ComputeUnits computeUnits);
  // The repository's folder under `modelsRoot` (the package's models folder
  // when absent), through the model cache: what is missing is downloaded,
  // and a failed load clears the cache and downloads once more.
  static NemotronTranscribeLiteModels download(platform::ml::ComputeUnits computeUnits,
                                               ProgressHandler progressHandler = {},
                                               std::optional<std::filesystem::path> modelsRoot = std::nullopt,
                                               std::stop_token stop = {});
};

}  // namespace dezerezizi
