// The four models and the PLDA psi vector of the offline diarizer, and
// their loading from the model cache (downloading what is missing, with one
// re-download after a load that failed in the cache).
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "platform/ml/Model/Model.h"
#include "platform/ml/Model/ModelConfiguration.h"

namespace dezerezizi {

struct OfflineDiarizerModels {
  platform::ml::Model segmentationModel;
  platform::ml::Model fbankModel;
  platform::ml::Model embeddingModel;
  platform::ml::Model pldaRhoModel;
  std::vector<double> pldaPsi;
  double compilationDuration = 0;

  // Throws the load error of a group after the retry policy, modelNotLoaded
  // for a model the loaded set lacks, and the PLDA file's errors.
  static OfflineDiarizerModels load(std::optional<std::filesystem::path> directory = std::nullopt,
                                    std::optional<platform::ml::ModelConfiguration> configuration = std::nullopt,
                                    ProgressHandler progress = {});
  // The psi vector from the first of the four candidate files.
  static std::vector<double> loadPLDAPsi(const std::filesystem::path& directory);
};

}  // namespace dezerezizi
