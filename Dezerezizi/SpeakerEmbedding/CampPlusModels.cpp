/*
 * Finds, fetches and loads the pair of CAM++ speaker models by passing the work to one shared
 * folder object that holds the repository, both model names and the message texts. What is decided
 * here is the compute units for each model. downloadAndLoad chains the two stages: the folder path
 * returned by download goes straight into load.
 */
#include "Dezerezizi/SpeakerEmbedding/CampPlusModels.h"

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/Vad/ModelPairFolder.h"

namespace dezerezizi {

namespace fs = std::filesystem;
using platform::ml::ComputeUnits;
using platform::ml::ModelConfiguration;

namespace {

const AppLogger& campPlusLogger() {
  static const AppLogger instance("CampPlusModels");
  return instance;
}

// Built on the first call and then shared; C++ makes that construction thread-safe. The logger,
// being an argument, is finished first and is therefore destroyed after this object at exit.
const ModelPairFolder& campPlusFolder() {
  static const ModelPairFolder instance(
      ModelPairFamily{Repo::campPlus, ModelNames::CampPlus::preprocessor, ModelNames::CampPlus::model,
                      "CAM++ models already present at: ", "Downloading CAM++ models from HuggingFace...",
                      "CAM++ model not found: "},
      campPlusLogger());
  return instance;
}

}  // namespace

fs::path CampPlusModels::download(bool force, ProgressHandler progress, std::stop_token stop) {
  return campPlusFolder().download(force, progress, stop);
}

bool CampPlusModels::modelsExist(const fs::path& directory) { return campPlusFolder().modelsExist(directory); }

CampPlusModels CampPlusModels::load(const fs::path& directory) {
  ModelConfiguration cpu;
  cpu.computeUnits = ComputeUnits::cpuOnly;
  ModelConfiguration gpu;
  gpu.computeUnits = ComputeUnits::cpuAndGPU;
  // Braced initialisers run left to right, so the preprocessor loads first, and an exception from
  // either load leaves no half-filled pair.
  CampPlusModels models{loadModelFile(ModelNames::CampPlus::preprocessor, directory, cpu),
                        loadModelFile(ModelNames::CampPlus::model, directory, gpu)};
  campPlusLogger().info("Loaded CAM++ speaker-embedding models");
  return models;
}

CampPlusModels CampPlusModels::downloadAndLoad(ProgressHandler progress, std::stop_token stop) {
  return load(download(false, std::move(progress), stop));
}

platform::ml::Model CampPlusModels::loadModelFile(std::string_view name, const fs::path& directory,
                                                  const ModelConfiguration& configuration) {
  return campPlusFolder().loadModelFile(name, directory, configuration);
}

}  // namespace dezerezizi
