/*
 * Locates, downloads and loads the four models and the vocabulary of the recogniser. The precision
 * picks the encoder and decoder names, and the same list of required names serves both the
 * completeness check and the cached download. loadOrDownload hands `load` to the model hub as a
 * callback, while `download` only makes sure the folder is there and returns its path. The free
 * functions take the repository, family name or message prefix as arguments, so that other
 * one-utterance recognisers can use them.
 */
#include "Dezerezizi/Paraformer/ParaformerModels.h"

#include <nlohmann/json.hpp>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Diarization/Sortformer/SortformerLoading.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/StringUtils.h"
#include "Dezerezizi/ModelRegistry/DownloadConfig.h"
#include "Dezerezizi/ModelRegistry/LocalValidation.h"
#include "Dezerezizi/ModelRegistry/MLModelConfigurationUtils.h"
#include "Dezerezizi/ModelRegistry/ModelLoading.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/ModelRegistry/Repo.h"
#include "Dezerezizi/ModelRegistry/RepositoryDownload.h"
#include "platform/foundation/Files/WholeFile.h"

namespace dezerezizi {

namespace fs = std::filesystem;
using platform::ml::ComputeUnits;
using platform::ml::Model;
using platform::ml::ModelConfiguration;

namespace {

const AppLogger& paraformerModelsLogger() {
  static const AppLogger instance("ParaformerModels");
  return instance;
}

std::string_view encoderName(ParaformerPrecision precision) {
  return precision == ParaformerPrecision::int8 ? ModelNames::ParaformerZh::encoderInt8
                                                : ModelNames::ParaformerZh::encoder;
}

std::string_view decoderName(ParaformerPrecision precision) {
  return precision == ParaformerPrecision::int8 ? ModelNames::ParaformerZh::decoderInt8
                                                : ModelNames::ParaformerZh::decoder;
}

std::string compiledName(std::string_view name) { return std::string(name) + ".mlmodelc"; }

}  // namespace

DownloadConfig oneUtteranceDownloadConfig() {
  DownloadConfig config;
  config.timeout = 1800;
  // Together with the window below this works out at about 8.7 kB per second: 1,048,576 bytes over
  // 120 s.
  config.minStallBytes = 1'048'576;
  config.stallWindow = 120;
  config.maxConcurrentFiles = 4;
  return config;
}

fs::path modelsRootOrDefault(const std::optional<fs::path>& modelsRoot) {
  return modelsRoot ? *modelsRoot : MLModelConfigurationUtils::defaultModelsDirectory();
}

fs::path downloadFamilyRepo(Repo repo, const fs::path& modelsRoot, bool force,
                            const std::function<bool(const fs::path&)>& complete, OptionalText variant,
                            ProgressHandler progress, std::stop_token stop, const AppLogger& logger,
                            std::string_view family) {
  const fs::path folder = modelsRoot / std::string(repo.folderName());
  const std::string name(family);
  // With `force` the completeness check is not consulted at all. The old folder is cleared before
  // the download starts, so a download that then fails does not bring the previous copy back.
  if (force) {
    ModelHub::clearRepositoryCache(repo, modelsRoot);
  } else if (complete(folder)) {
    logger.info(name + " models already present at: " + folder.string());
    return folder;
  }
  logger.info("Downloading " + name + " models from HuggingFace...");
  // The stop token and the progress handler go straight to the hub; an exception from it skips the
  // success message and reaches the caller.
  ModelHub::downloadRepo(repo, modelsRoot, variant, {}, oneUtteranceDownloadConfig(), std::move(progress), std::nullopt,
                         stop);
  logger.info("Successfully downloaded " + name + " models");
  return folder;
}

// The value is narrowed to 32 bits, so it must fit. The frame and token counts from runChain do,
// being at most 512 and 128.
platform::ml::MultiArray int32Scalar(std::int64_t value) {
  platform::ml::MultiArray array({1}, platform::ml::MultiArrayDataType::int32);
  array.data<std::int32_t>()[0] = static_cast<std::int32_t>(value);
  return array;
}

Model loadCompiledOrPackage(const fs::path& folder, std::string_view name, const ModelConfiguration& configuration,
                            std::string_view notFoundPrefix) {
  const fs::path compiled = folder / compiledName(name);
  const fs::path package = folder / (std::string(name) + ".mlpackage");
  // The error_code overload keeps exists() from throwing: a path that cannot be examined counts as
  // absent, and the search moves on to the package and then to the exception.
  std::error_code error;
  // The compiled model is preferred, so a package beside it is not looked at. The last argument
  // tells the loader whether it is given a package.
  if (fs::exists(compiled, error)) return sortformer::loadModel(compiled, configuration, false);
  if (fs::exists(package, error)) return sortformer::loadModel(package, configuration, true);
  throw ASRError::processingFailed(std::string(notFoundPrefix) + std::string(name));
}

// Preprocessor, CIF weights and vocabulary are shared by both precisions, so only two of the five
// names change. A folder that is complete for fp16 may therefore still be incomplete for int8.
std::set<std::string> ParaformerModels::requiredModelNames(ParaformerPrecision precision) {
  return {compiledName(ModelNames::ParaformerZh::preprocessor), compiledName(encoderName(precision)),
          compiledName(ModelNames::ParaformerZh::cifAlphas), compiledName(decoderName(precision)),
          std::string(ModelNames::ParaformerZh::vocabularyFile)};
}

bool ParaformerModels::modelsExist(const fs::path& directory, ParaformerPrecision precision) {
  for (const std::string& name : requiredModelNames(precision)) {
    if (ModelHub::isModelMissingOrIncomplete(name, directory)) return false;
  }
  return true;
}

TokenVocabulary ParaformerModels::loadVocabulary(const fs::path& directory) {
  const std::string text =
      platform::files::readWholeFile(directory / std::string(ModelNames::ParaformerZh::vocabularyFile));
  // Parsing with exceptions turned off yields a discarded value for malformed text. That is
  // neither array nor object, so bad JSON ends in the same exception as a wrong layout.
  const auto document = nlohmann::json::parse(text, nullptr, false);
  TokenVocabulary vocabulary;
  // All entries are checked before one is stored, so a single non-string rejects the file. An
  // empty array passes and gives an empty vocabulary.
  if (document.is_array() &&
      std::all_of(document.begin(), document.end(), [](const auto& entry) { return entry.is_string(); })) {
    std::int64_t id = 0;
    // Position is the id: ["a", "b"] gives 0 for "a" and 1 for "b", so the order in the file
    // matters.
    for (const auto& piece : document) vocabulary.emplace(id++, piece.template get<std::string>());
    return vocabulary;
  }
  if (document.is_object() &&
      std::all_of(document.begin(), document.end(), [](const auto& entry) { return entry.is_string(); })) {
    for (const auto& [key, piece] : document.items()) {
      if (const auto id = StringUtils::parseSignedDecimal(key))
        vocabulary.insert_or_assign(*id, piece.template get<std::string>());
    }
    return vocabulary;
  }
  throw ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)");
}

// Loads everything or throws; the first model that cannot be found ends the call, and the models
// already loaded are released on the way out. The preprocessor is set to run on the CPU only, the
// other three on the CPU and the neural engine.
ParaformerModels ParaformerModels::load(const fs::path& directory, ParaformerPrecision precision) {
  const ModelConfiguration cpu = MLModelConfigurationUtils::defaultConfiguration(ComputeUnits::cpuOnly);
  const ModelConfiguration neural = MLModelConfigurationUtils::defaultConfiguration(ComputeUnits::cpuAndNeuralEngine);
  constexpr std::string_view notFound = "Paraformer model not found: ";
  Model preprocessor = loadCompiledOrPackage(directory, ModelNames::ParaformerZh::preprocessor, cpu, notFound);
  Model encoder = loadCompiledOrPackage(directory, encoderName(precision), neural, notFound);
  Model cif = loadCompiledOrPackage(directory, ModelNames::ParaformerZh::cifAlphas, neural, notFound);
  Model decoder = loadCompiledOrPackage(directory, decoderName(precision), neural, notFound);
  TokenVocabulary vocabulary = loadVocabulary(directory);
  paraformerModelsLogger().info("Loaded Paraformer (encoder/decoder: " + std::string(rawValue(precision)) +
                                ", vocab: " + std::to_string(vocabulary.size()) + ")");
  // The order must match the field order of ParaformerModels. Four of the values share one type,
  // so a swap would still compile.
  return {std::move(preprocessor), std::move(encoder), std::move(cif), std::move(decoder), std::move(vocabulary)};
}

fs::path ParaformerModels::download(bool force, ParaformerPrecision precision, ProgressHandler progress,
                                    std::optional<fs::path> modelsRoot, std::stop_token stop) {
  return downloadFamilyRepo(
      Repo::paraformerLargeZh, modelsRootOrDefault(modelsRoot), force,
      [precision](const fs::path& folder) { return modelsExist(folder, precision); }, std::nullopt, std::move(progress),
      stop, paraformerModelsLogger(), "Paraformer");
}

// The hub gets the required names for this precision and calls back into `load` with the folder it
// has settled on, so loading is part of what it can retry.
ParaformerModels ParaformerModels::loadOrDownload(ParaformerPrecision precision, ProgressHandler progress,
                                                  std::optional<fs::path> modelsRoot, std::stop_token stop) {
  const fs::path root = modelsRootOrDefault(modelsRoot);
  const auto required = requiredModelNames(precision);
  return ModelHub::loadOrDownload(
      Repo::paraformerLargeZh, root, NameSet(required.begin(), required.end()), std::nullopt,
      oneUtteranceDownloadConfig(), std::move(progress),
      [precision](const fs::path& folder) { return load(folder, precision); }, stop);
}

}  // namespace dezerezizi
