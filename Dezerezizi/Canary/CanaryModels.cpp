/*
 * Finds, fetches and loads the files of one Canary precision. The presence check decides whether a
 * download is needed, the download yields the repository folder, and loading builds the four
 * models and the vocabulary from that folder. The same precision has to be passed to each step,
 * because it selects the required files, the download variant, the encoder and decoder names and
 * their compute units.
 */
#include "Dezerezizi/Canary/CanaryModels.h"

#include <string>

#include "Dezerezizi/Canary/CanaryConfig.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/ModelRegistry/LocalValidation.h"
#include "Dezerezizi/ModelRegistry/MLModelConfigurationUtils.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/ModelRegistry/Repo.h"
#include "Dezerezizi/ModelRegistry/RepositoryDownload.h"
#include "Dezerezizi/Paraformer/ParaformerModels.h"

namespace dezerezizi {

namespace fs = std::filesystem;
using platform::ml::ComputeUnits;
using platform::ml::Model;
using platform::ml::ModelConfiguration;

namespace {

const AppLogger& canaryModelsLogger() {
  static const AppLogger instance("CanaryModels");
  return instance;
}

constexpr std::string_view notFound = "Canary model not found: ";

}  // namespace

bool CanaryModels::modelsExist(const fs::path& directory, CanaryPrecision precision) {
  // A half-downloaded model folder counts as missing, so that it is fetched
  // again.
  for (const std::string& name : ModelNames::Canary::requiredModels(precision)) {
    // The first missing or incomplete item settles the answer, so one bad file makes the whole set
    // count as absent.
    if (ModelHub::isModelMissingOrIncomplete(name, directory)) return false;
  }
  return true;
}

fs::path CanaryModels::download(CanaryPrecision precision, bool force, ProgressHandler progress,
                                std::optional<fs::path> modelsRoot, std::stop_token stop) {
  const fs::path root = modelsRootOrDefault(modelsRoot);
  const fs::path folder = root / std::string(Repo(Repo::canary1bV2).folderName());
  const std::string raw(rawValue(precision));
  // Forcing clears the cached repository and skips the presence check, so the download below
  // always runs.
  if (force) {
    ModelHub::clearRepositoryCache(Repo::canary1bV2, root);
  } else if (modelsExist(folder, precision)) {
    canaryModelsLogger().info("Canary models already present at: " + folder.string());
    return folder;
  }
  canaryModelsLogger().info("Downloading Canary models (" + raw + ") from HuggingFace...");
  // The precision's raw value is passed along as the variant to fetch, and the stop token goes
  // with it so that a caller can cancel.
  ModelHub::downloadRepo(Repo::canary1bV2, root, raw, {}, oneUtteranceDownloadConfig(), std::move(progress),
                         std::nullopt, stop);
  canaryModelsLogger().info("Successfully downloaded Canary models");
  return folder;
}

CanaryModels CanaryModels::load(const fs::path& directory, CanaryPrecision precision) {
  const ModelConfiguration cpu = MLModelConfigurationUtils::defaultConfiguration(ComputeUnits::cpuOnly);
  // Encoder and decoder share a configuration that depends on the precision, whereas the
  // preprocessor stays on the CPU and the projection may use the Neural Engine whatever the
  // precision.
  const ModelConfiguration weights = MLModelConfigurationUtils::defaultConfiguration(canaryComputeUnits(precision));
  const ModelConfiguration neural = MLModelConfigurationUtils::defaultConfiguration(ComputeUnits::cpuAndNeuralEngine);
  Model preprocessor = loadCompiledOrPackage(directory, ModelNames::Canary::preprocessor, cpu, notFound);
  Model encoder = loadCompiledOrPackage(directory, canaryEncoderName(precision), weights, notFound);
  Model decoder = loadCompiledOrPackage(directory, canaryDecoderName(precision), weights, notFound);
  Model projection = loadCompiledOrPackage(directory, ModelNames::Canary::projection, neural, notFound);
  // Held through a shared pointer to const, so copies of the models use one vocabulary that none
  // of them can change.
  auto tokenizer =
      std::make_shared<const streaming::Tokenizer>(directory / std::string(ModelNames::Canary::vocabularyFile));
  canaryModelsLogger().info("Loaded Canary (encoder/decoder: " + std::string(rawValue(precision)) + ")");
  // The values must follow the member order of CanaryModels: four of them have the same type, so a
  // swapped pair would still compile.
  return {std::move(preprocessor), std::move(encoder), std::move(decoder), std::move(projection),
          std::move(tokenizer)};
}

CanaryModels CanaryModels::downloadAndLoad(CanaryPrecision precision, ProgressHandler progress,
                                           std::optional<fs::path> modelsRoot, std::stop_token stop) {
  // The false means files already present are reused, and loading starts only once download has
  // returned the folder.
  const fs::path folder = download(precision, false, std::move(progress), std::move(modelsRoot), stop);
  return load(folder, precision);
}

}  // namespace dezerezizi
