/*
 * Binds the shared model folder code to the FSMN detector's names and log texts, and loads the two
 * models with separate compute settings. download, modelsExist and loadModelFile forward to one
 * folder object, while downloadAndLoad runs download first and loads from the path it returns.
 */
#include "Dezerezizi/Vad/FsmnVadModels.h"

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/Vad/ModelPairFolder.h"

namespace dezerezizi {

namespace fs = std::filesystem;
using platform::ml::ComputeUnits;
using platform::ml::ModelConfiguration;

namespace {

const AppLogger& fsmnVadLogger() {
  static const AppLogger instance("FsmnVadModels");
  return instance;
}

// Built on the first call. The folder object keeps a reference to the logger, whose own static is
// finished earlier and therefore destroyed later.
const ModelPairFolder& fsmnVadFolder() {
  static const ModelPairFolder instance(
      ModelPairFamily{Repo::fsmnVad, ModelNames::FsmnVad::preprocessor, ModelNames::FsmnVad::model,
                      "FSMN-VAD models already present at: ", "Downloading FSMN-VAD models from HuggingFace...",
                      "FSMN-VAD model not found: "},
      fsmnVadLogger());
  return instance;
}

}  // namespace

fs::path FsmnVadModels::download(bool force, ProgressHandler progress, std::stop_token stop) {
  return fsmnVadFolder().download(force, progress, stop);
}

bool FsmnVadModels::modelsExist(const fs::path& directory) { return fsmnVadFolder().modelsExist(directory); }

FsmnVadModels FsmnVadModels::load(const fs::path& directory) {
  ModelConfiguration cpu;
  cpu.computeUnits = ComputeUnits::cpuOnly;
  ModelConfiguration neural;
  neural.computeUnits = ComputeUnits::cpuAndNeuralEngine;
  FsmnVadModels models{loadModelFile(ModelNames::FsmnVad::preprocessor, directory, cpu),
                       loadModelFile(ModelNames::FsmnVad::model, directory, neural)};
  fsmnVadLogger().info("Loaded FSMN-VAD models");
  return models;
}

FsmnVadModels FsmnVadModels::downloadAndLoad(ProgressHandler progress, std::stop_token stop) {
  // With `force` false, models already complete on disk are loaded without a download.
  return load(download(false, std::move(progress), stop));
}

platform::ml::Model FsmnVadModels::loadModelFile(std::string_view name, const fs::path& directory,
                                                 const ModelConfiguration& configuration) {
  return fsmnVadFolder().loadModelFile(name, directory, configuration);
}

}  // namespace dezerezizi
