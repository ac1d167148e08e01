/*
 * Loads the mel model, the encoder and the token vocabulary and bundles them into one value. Two
 * routes lead there: load goes through the hub in two stages, one per model, below the parent of
 * the given directory, while loadDirect opens the model folders itself and can compile them. Both
 * read the vocabulary last, after both models have loaded. download shares the hub stages but
 * keeps nothing in memory. Failures on these routes leave as exceptions, so a returned value holds
 * both models and a parsed vocabulary.
 */
#include "Dezerezizi/Vocabulary/CtcModels.h"

#include <system_error>
#include <vector>

#include "Dezerezizi/ASR/AsrModelsError.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/StringUtils.h"
#include "Dezerezizi/ModelRegistry/DownloadConfig.h"
#include "Dezerezizi/ModelRegistry/LocalValidation.h"
#include "Dezerezizi/ModelRegistry/MLModelConfigurationUtils.h"
#include "Dezerezizi/ModelRegistry/ModelLoading.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/Vocabulary/VocabularyFiles.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/ml/Folder/ModelCompiler.h"

namespace dezerezizi {

namespace fs = std::filesystem;
using platform::ml::ComputeUnits;
using platform::ml::Model;
using platform::ml::ModelConfiguration;

namespace {

// A function-local static is built at the first call, and the language makes that initialisation
// thread-safe.
const AppLogger& ctcLogger() {
  static const AppLogger logger("CtcModels");
  return logger;
}

// These strings serve as the hub's request keys and as folder names below the directory in
// loadDirect, so one spelling has to suit both routes.
const std::string ctcMelFile = std::string(ModelNames::CTC::melSpectrogram) + ".mlmodelc";
const std::string ctcEncoderFile = std::string(ModelNames::CTC::audioEncoder) + ".mlmodelc";

ModelConfiguration ctcEncoderConfiguration() {
  return MLModelConfigurationUtils::defaultConfiguration(ComputeUnits::cpuAndNeuralEngine);
}

// The switch has no default, so a value outside the four cases falls through to "unknown".
std::string ctcUnitsName(ComputeUnits units) {
  switch (units) {
    case ComputeUnits::cpuOnly:
    case ComputeUnits::cpuAndGPU:
    case ComputeUnits::all:
    case ComputeUnits::cpuAndNeuralEngine: return std::string(platform::ml::name(units));
  }
  return "unknown";
}

// The folder a path names, without a trailing separator.
fs::path ctcWithoutTrailingSeparator(const fs::path& directory) {
  // A path such as "a/b/" has an empty file name and "a/b" as its parent. Callers take parent_path
  // of the result to get the hub root: "a" after this step, but "a/b", one level too deep, without
  // it.
  return directory.has_filename() || !directory.has_parent_path() ? directory : directory.parent_path();
}

// Forwards the hub's progress into [start, start + 0.5]; the hub's
// completion event passes only when `passesCompletion`.
ProgressHandler ctcStageProgress(const ProgressHandler& progress, double start, bool passesCompletion) {
  // An empty handler stays empty, so the wrapper below can call its captured handler without a
  // check.
  if (!progress) return {};
  return [progress, start, passesCompletion](const DownloadProgress& event) {
    // A compiling event with an empty model name marks the end of a hub load. The mel stage drops
    // it, because the encoder stage is still to come.
    const bool completion = event.phase.kind == DownloadPhase::Kind::compiling && event.phase.modelName.empty();
    if (completion && !passesCompletion) return;
    // With start 0.5, a hub fraction of 0.4 is passed on as 0.5 + 0.4 * 0.5 = 0.7; the phase goes
    // through unchanged.
    progress(DownloadProgress{start + event.fractionCompleted * 0.5, event.phase});
  };
}

// One stage: the hub load of one model, with the hub's one repair
// re-download.
std::optional<Model> ctcLoadStage(CtcModelVariant variant, const std::string& name, ComputeUnits units,
                               const fs::path& root, const ProgressHandler& progress, double start,
                               bool passesCompletion, std::stop_token stop) {
  // Requesting a single name per call lets each model have its own compute units and its own half
  // of the progress range.
  auto models = ModelHub::loadModelsWithRetry<Model>(
      variant.repo(), {name}, root, units, std::nullopt, DownloadConfig::defaults(),
      ctcStageProgress(progress, start, passesCompletion),
      [](const fs::path& folder, const ModelConfiguration& configuration) { return Model::load(folder, configuration); },
      stop);
  const auto found = models.find(name);
  // A name absent from the hub's map becomes an empty optional, which ctcLoadStages turns into
  // loadingFailed.
  if (found == models.end()) return std::nullopt;
  return found->second;
}

struct CtcPair {
  Model mel;
  Model encoder;
};

CtcPair ctcLoadStages(CtcModelVariant variant, const fs::path& root, const ProgressHandler& progress,
                std::stop_token stop) {
  // The order matches the progress ranges: mel fills 0 to 0.5, the encoder 0.5 to 1, and the last
  // stage alone passes the completion event. Both stages run before either result is checked.
  auto mel = ctcLoadStage(variant, ctcMelFile, ComputeUnits::cpuOnly, root, progress, 0.0, false, stop);
  auto encoder = ctcLoadStage(variant, ctcEncoderFile, ComputeUnits::cpuAndNeuralEngine, root, progress, 0.5, true, stop);
  if (!mel || !encoder) throw AsrModelsError::loadingFailed("Failed to load CTC MelSpectrogram or AudioEncoder models");
  return {std::move(*mel), std::move(*encoder)};
}

// Loads a compiled model folder; one that does not load is compiled as a
// model package into a private folder, loaded from there and the copy
// removed.
Model ctcLoadDirectly(const fs::path& url, const std::string& name, const ModelConfiguration& configuration) {
  std::error_code error;
  // With the error_code overload, a failed query counts as not existing and ends as modelNotFound
  // instead of a filesystem_error.
  if (!fs::exists(url, error)) throw AsrModelsError::modelNotFound(name, url);
  try {
    Model model = Model::load(url, configuration);
    ctcLogger().info("Loaded " + name + " directly from: " + url.string());
    return model;
  } catch (const std::exception&) {
    // The first failure is dropped here; if compiling or the second load fails too, the caller
    // gets that later exception.
    ctcLogger().info("Direct load failed, attempting compilation...");
  }
  // compileModel is expected to put its result in a folder of its own, since the guard below
  // deletes the result's parent folder with all its contents.
  const fs::path compiled = platform::ml::compileModel(url);
  struct RemoveCopy {
    fs::path folder;
    // Runs after the return value has been built, so the copy exists for the whole load, and also
    // when that load throws. The error_code overload keeps a failed removal from throwing out of a
    // destructor.
    ~RemoveCopy() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } removeCopy{compiled.parent_path()};
  return Model::load(compiled, configuration);
}

}  // namespace

fs::path CtcModels::defaultCacheDirectory(CtcModelVariant variant) {
  return MLModelConfigurationUtils::defaultModelsDirectory(variant.repo());
}

CtcModels CtcModels::load(const fs::path& directory, CtcModelVariant variant, ProgressHandler progress,
                          std::stop_token stop) {
  ctcLogger().info("Loading CTC models (" + std::string(variant.displayName()) + ") from: " + directory.string());
  // For "m/x" the root is "m", and the repository folder is "m" plus the variant's folder name.
  // The vocabulary is read from the directory itself, so its last component has to be that folder
  // name for models and vocabulary to come from one place.
  const fs::path root = ctcWithoutTrailingSeparator(directory).parent_path();
  const fs::path repositoryFolder = root / std::string(variant.folderName());
  CtcPair pair = ctcLoadStages(variant, root, progress, stop);
  // Read after the stages, because the folder may have been empty until the hub filled it.
  CtcVocabulary vocabulary = loadVocabulary(directory);
  ctcLogger().info("Successfully loaded CTC models (" + std::string(variant.displayName()) + ") and vocabulary");
  return CtcModels{std::move(pair.mel), std::move(pair.encoder), ctcEncoderConfiguration(), std::move(vocabulary),
                   variant, repositoryFolder};
}

CtcModels CtcModels::downloadAndLoad(std::optional<fs::path> directory, CtcModelVariant variant,
                                     ProgressHandler progress, std::stop_token stop) {
  return load(directory ? *directory : defaultCacheDirectory(variant), variant, std::move(progress), stop);
}

CtcModels CtcModels::loadDirect(const fs::path& directory, CtcModelVariant variant) {
  ctcLogger().info("Loading CTC models directly from: " + directory.string());
  // Kept in a variable because it both loads the encoder and is stored in the result; the mel
  // configuration is not stored.
  const ModelConfiguration encoderConfig = ctcEncoderConfiguration();
  const ModelConfiguration melConfig = MLModelConfigurationUtils::defaultConfiguration(ComputeUnits::cpuOnly);
  Model mel = ctcLoadDirectly(directory / ctcMelFile, std::string(ModelNames::CTC::melSpectrogram), melConfig);
  Model encoder = ctcLoadDirectly(directory / ctcEncoderFile, std::string(ModelNames::CTC::audioEncoder), encoderConfig);
  ctcLogger().info("CTC encoder loaded with computeUnits: " + ctcUnitsName(encoderConfig.computeUnits) +
                   " (MelSpectrogram: cpuOnly)");
  CtcVocabulary vocabulary = loadVocabulary(directory);
  ctcLogger().info("Successfully loaded CTC models directly (" + std::to_string(vocabulary.size()) +
                   " vocab tokens)");
  return CtcModels{std::move(mel), std::move(encoder), encoderConfig, std::move(vocabulary), variant, directory};
}

fs::path CtcModels::download(std::optional<fs::path> directory, CtcModelVariant variant, bool force,
                             ProgressHandler progress, std::stop_token stop) {
  const fs::path folder = directory ? *directory : defaultCacheDirectory(variant);
  ctcLogger().info("Preparing CTC models (" + std::string(variant.displayName()) + ") at: " + folder.string());
  const fs::path root = ctcWithoutTrailingSeparator(folder).parent_path();
  if (force) {
    std::error_code error;
    if (fs::exists(folder, error)) {
      // Removes the whole folder, vocabulary included. An error stops the call here, so the stages
      // do not run over a half-removed folder.
      fs::remove_all(folder, error);
      if (error) throw fs::filesystem_error("cannot remove the CTC models folder", folder, error);
    }
  } else if (modelsPresent(folder)) {
    // This path looks at the files alone: no model is loaded and the progress handler is not
    // called.
    ctcLogger().info("CTC models already present at: " + folder.string());
    return folder;
  }
  (void)ctcLoadStages(variant, root, progress, stop);
  ctcLogger().info("Successfully downloaded CTC models (" + std::string(variant.displayName()) + ")");
  return folder;
}

CtcVocabulary CtcModels::loadVocabulary(const fs::path& directory) {
  const fs::path file = directory / std::string(ModelNames::CTC::vocabularyFile);
  std::error_code error;
  if (!fs::exists(file, error)) throw AsrModelsError::modelNotFound(std::string(ModelNames::CTC::vocabularyFile), file);
  const std::string bytes = vocabularyfiles::readWholeFile(file);
  const platform::json::Value document = platform::json::parse(vocabularyfiles::withoutByteOrderMark(bytes));
  // Anything else would load as an empty vocabulary, whose blank id 0 then
  // scores every term wrongly without a word.
  bool dictionary = document.is_object();
  // Stops at the first value that is not a string; one such value rejects the whole document.
  for (auto it = document.begin(); dictionary && it != document.end(); ++it) dictionary = it->is_string();
  if (!dictionary) throw AsrModelsError::loadingFailed("Failed to parse vocab.json - expected a dictionary of token strings");
  CtcVocabulary vocabulary;
  for (const auto& [key, value] : document.items()) {
    // The key "12" becomes id 12. Skipped keys do not count towards the map's size, which matters
    // to callers that take the size as the blank id. If two keys parse to the same id, the one
    // visited later wins.
    if (const auto id = StringUtils::parseSignedDecimal(key)) vocabulary[*id] = value.get<std::string>();
  }
  ctcLogger().info("Loaded CTC vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " + file.string());
  return vocabulary;
}

bool CtcModels::modelsPresent(const fs::path& directory) {
  for (const auto& name : ModelNames::CTC::repositoryRequiredModels()) {
    if (ModelHub::isModelMissingOrIncomplete(name, directory)) return false;
  }
  return true;
}

ModelConfiguration CtcModels::defaultConfiguration() {
  // CPU only, unlike the encoder configuration that load and loadDirect store, which adds the
  // Neural Engine.
  return MLModelConfigurationUtils::defaultConfiguration(ComputeUnits::cpuOnly);
}

}  // namespace dezerezizi
