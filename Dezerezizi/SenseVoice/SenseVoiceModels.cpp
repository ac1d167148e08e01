/*
 * Names, checks, downloads and loads the files that one encoder precision needs. The precision
 * runs through every step: it selects the encoder's file and compute units, and its raw value goes
 * along with each download request. download only puts files on disk and returns a path, while
 * downloadAndLoad hands load to ModelHub as a callback and returns the models ready for use.
 */
#include "Dezerezizi/SenseVoice/SenseVoiceModels.h"

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/ModelRegistry/DownloadConfig.h"
#include "Dezerezizi/ModelRegistry/LocalValidation.h"
#include "Dezerezizi/ModelRegistry/MLModelConfigurationUtils.h"
#include "Dezerezizi/ModelRegistry/ModelLoading.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/ModelRegistry/Repo.h"

namespace dezerezizi {

namespace fs = std::filesystem;
using platform::ml::ComputeUnits;
using platform::ml::Model;
using platform::ml::ModelConfiguration;

namespace {

const AppLogger& senseVoiceModelsLogger() {
  static const AppLogger instance("SenseVoiceModels");
  return instance;
}

constexpr std::string_view senseVoiceNotFound = "SenseVoice model not found: ";

}  // namespace

// Lists just the encoder of the given precision, so a folder that holds only another precision's
// encoder does not count as complete. The models are listed by their compiled form, with
// ".mlmodelc" added to the bare name; the vocabulary name is used as it is.
std::set<std::string> SenseVoiceModels::requiredFiles(SenseVoiceEncoderPrecision precision) {
  std::set<std::string> names{std::string(ModelNames::SenseVoice::vocabularyFile)};
  for (const std::string_view model : {ModelNames::SenseVoice::preprocessor, encoderModelName(precision)}) {
    std::string name(model);
    name.append(".mlmodelc");
    names.insert(std::move(name));
  }
  return names;
}

bool SenseVoiceModels::modelsExist(const fs::path& directory, SenseVoiceEncoderPrecision precision) {
  for (const std::string& name : requiredFiles(precision)) {
    // One missing or incomplete entry settles the answer, so a partly downloaded folder is
    // reported as absent.
    if (ModelHub::isModelMissingOrIncomplete(name, directory)) return false;
  }
  return true;
}

SenseVoiceModels SenseVoiceModels::load(const fs::path& directory, SenseVoiceEncoderPrecision precision) {
  const ModelConfiguration preprocessorConfig = MLModelConfigurationUtils::defaultConfiguration(ComputeUnits::cpuOnly);
  const ModelConfiguration encoderConfig =
      MLModelConfigurationUtils::defaultConfiguration(encoderComputeUnits(precision));
  // Both models take the bare name, without the extension that requiredFiles adds. The shared
  // message prefix is what a failure to find either one is reported with.
  Model preprocessor =
      loadCompiledOrPackage(directory, ModelNames::SenseVoice::preprocessor, preprocessorConfig, senseVoiceNotFound);
  Model encoder = loadCompiledOrPackage(directory, encoderModelName(precision), encoderConfig, senseVoiceNotFound);
  // The vocabulary goes through the Paraformer loader, so a change to that loader's format affects
  // this family too.
  TokenVocabulary vocabulary = ParaformerModels::loadVocabulary(directory);
  senseVoiceModelsLogger().info("Loaded SenseVoice (encoder: " + std::string(rawValue(precision)) +
                                ", vocab: " + std::to_string(vocabulary.size()) + ")");
  return {std::move(preprocessor), std::move(encoder), std::move(vocabulary)};
}

fs::path SenseVoiceModels::download(SenseVoiceEncoderPrecision precision, bool force, ProgressHandler progress,
                                    std::optional<fs::path> modelsRoot, std::stop_token stop) {
  return downloadFamilyRepo(
      Repo::senseVoiceSmall, modelsRootOrDefault(modelsRoot), force,
      [precision](const fs::path& folder) { return modelsExist(folder, precision); }, rawValue(precision),
      std::move(progress), stop, senseVoiceModelsLogger(), "SenseVoice");
}

SenseVoiceModels SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision precision, ProgressHandler progress,
                                                   std::optional<fs::path> modelsRoot, std::stop_token stop) {
  const fs::path root = modelsRootOrDefault(modelsRoot);
  const auto required = requiredFiles(precision);
  return ModelHub::loadOrDownload(
      Repo::senseVoiceSmall, root, NameSet(required.begin(), required.end()), rawValue(precision),
      oneUtteranceDownloadConfig(), std::move(progress),
      [precision](const fs::path& folder) { return load(folder, precision); }, stop);
}

}  // namespace dezerezizi
