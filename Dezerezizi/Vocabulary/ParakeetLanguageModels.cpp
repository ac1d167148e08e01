/*
 * Loads, downloads and checks the model bundle of one language, driven by a plain description of
 * its file names and repository. Loading and downloading both hand a list of names to the model
 * hub, and loading then picks the models out of the returned map by those same names. The hub is
 * given the parent of the bundle folder as its root, while the vocabulary and the presence checks
 * use the bundle folder itself. The functions keep no shared state, so a download and a later load
 * are linked only through the folder on disk.
 */
#include "Dezerezizi/Vocabulary/ParakeetLanguageModels.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "Dezerezizi/ASR/AsrModelsError.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/StringUtils.h"
#include "Dezerezizi/ModelRegistry/DownloadConfig.h"
#include "Dezerezizi/ModelRegistry/MLModelConfigurationUtils.h"
#include "Dezerezizi/ModelRegistry/ModelLoading.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi {

namespace fs = std::filesystem;
using platform::ml::ComputeUnits;
using platform::ml::Model;
using platform::ml::ModelConfiguration;

namespace {

// The folder a path names, without a trailing separator.
fs::path withoutTrailingSeparator(const fs::path& directory) {
  // For "models/de/" parent_path() alone gives "models/de", not "models", so callers that want the
  // enclosing folder strip the separator first. An empty path comes back unchanged.
  return directory.has_filename() || !directory.has_parent_path() ? directory : directory.parent_path();
}

// Returns the loaded models keyed by the file names passed in, so callers must look them up with
// exactly the same strings.
std::map<std::string, Model> loadThroughHub(const ParakeetBundleDescription& bundle,
                                            const std::vector<std::string>& names, const fs::path& root,
                                            ComputeUnits units, const ProgressHandler& progress,
                                            std::stop_token stop) {
  // The hub's own recovery: a cancellation, a transient network error or
  // offline mode keeps the cache; anything else clears these names and
  // loads once more, diagnosing a second failure.
  return ModelHub::loadModelsWithRetry<Model>(
      bundle.repo, names, root, units, std::nullopt, DownloadConfig::defaults(), progress,
      [](const fs::path& folder, const ModelConfiguration& configuration) { return Model::load(folder, configuration); },
      stop);
}

// One error for text that does not parse, a root that is neither array nor object, and a token
// that is not a string.
AsrModelsError unexpectedVocabulary() {
  return AsrModelsError::loadingFailed("Failed to parse vocab.json - expected array or dictionary format");
}

}  // namespace

std::string ParakeetBundleDescription::chosenEncoderFileName(bool useInt8Encoder) const {
  // A bundle flagged as having an fp32 encoder but giving no file name for it falls back to the
  // default encoder.
  if (hasFp32Encoder && !useInt8Encoder && fp32EncoderFileName) return *fp32EncoderFileName;
  return encoderFileName;
}

// loadBundle requests these names and then looks each one up again, so this list and those lookups
// must change together.
std::vector<std::string> ParakeetBundleDescription::modelList(bool useInt8Encoder) const {
  std::vector<std::string> names{preprocessorFileName, chosenEncoderFileName(useInt8Encoder), decoderFileName};
  if (jointFileName) names.push_back(*jointFileName);
  return names;
}

ModelConfiguration ParakeetLanguageModels::defaultConfiguration() {
  return MLModelConfigurationUtils::defaultConfiguration(ComputeUnits::cpuAndNeuralEngine);
}

// Loads the models first and the vocabulary last, and throws if any part is absent, so a returned
// value is always complete. A missing configuration is replaced by the default one; the hub
// receives only its compute units, but the whole configuration is kept in the result.
ParakeetLanguageModels ParakeetLanguageModels::loadBundle(const ParakeetBundleDescription& bundle,
                                                          const fs::path& directory, bool useInt8Encoder,
                                                          std::optional<ModelConfiguration> configuration,
                                                          ProgressHandler progress, std::stop_token stop) {
  const AppLogger logger(bundle.logCategory);
  logger.info("Loading " + bundle.displayName + " models from: " + directory.string());
  const ModelConfiguration config = configuration.value_or(defaultConfiguration());
  // Only the parent goes to the hub, which works in the repository's folder below it. The
  // vocabulary is read from the directory as given, so the last component of the path has to name
  // that same folder for the two to belong together.
  const fs::path root = withoutTrailingSeparator(directory).parent_path();
  const std::vector<std::string> names = bundle.modelList(useInt8Encoder);
  auto models = loadThroughHub(bundle, names, root, config.computeUnits, progress, stop);

  // Turns a missing name into an empty optional, so the checks below can report it as a loading
  // error.
  const auto take = [&](const std::string& name) -> std::optional<Model> {
    const auto found = models.find(name);
    if (found == models.end()) return std::nullopt;
    return found->second;
  };
  auto preprocessor = take(bundle.preprocessorFileName);
  // Must use the same useInt8Encoder as the modelList call above; the other value could ask for a
  // key that was never requested.
  auto encoder = take(bundle.chosenEncoderFileName(useInt8Encoder));
  auto decoder = take(bundle.decoderFileName);
  if (!preprocessor || !encoder || !decoder) {
    throw AsrModelsError::loadingFailed("Failed to load " + bundle.displayName +
                                        " models (preprocessor, encoder, or decoder missing)");
  }
  std::optional<Model> joint;
  // A joint is an error only when the bundle names one and it did not load. Without a name the
  // field stays empty.
  if (bundle.jointFileName) {
    joint = take(*bundle.jointFileName);
    if (!joint) throw AsrModelsError::loadingFailed("Failed to load " + bundle.displayName + " joint model");
  }
  const std::string label = bundle.hasFp32Encoder ? (useInt8Encoder ? "int8" : "fp32") : "default";
  logger.info("Loaded preprocessor, encoder (" + label + "), decoder" + (joint ? ", and joint" : ""));

  // Comes after the hub call, since that call may be what fills the folder. A missing or malformed
  // vocabulary therefore throws after the models have been loaded.
  Vocabulary vocabulary = loadBundleVocabulary(bundle, directory);
  logger.info("Successfully loaded " + bundle.displayName + " models with " + std::to_string(vocabulary.size()) +
              " tokens");
  return ParakeetLanguageModels{std::move(*preprocessor), std::move(*encoder), std::move(*decoder), std::move(joint),
                                config, std::move(vocabulary), bundle.blankId};
}

// Without force, a folder that already passes bundleExists is returned untouched and the hub is
// not called. With force that check is skipped and the folder is deleted first.
fs::path ParakeetLanguageModels::downloadBundle(const ParakeetBundleDescription& bundle,
                                                std::optional<fs::path> directory, bool useInt8Encoder,
                                                bool includeAllEncoders, bool force, ProgressHandler progress,
                                                std::stop_token stop) {
  const AppLogger logger(bundle.logCategory);
  const fs::path folder = directory ? *directory : defaultBundleDirectory(bundle);
  logger.info("Preparing " + bundle.displayName + " models at: " + folder.string());
  const fs::path root = withoutTrailingSeparator(folder).parent_path();
  if (force) {
    // The caller's own folder: removed whole.
    std::error_code error;
    if (fs::exists(folder, error)) {
      fs::remove_all(folder, error);
      // Stops here rather than fetching into a folder that is only partly removed.
      if (error) throw fs::filesystem_error("cannot remove the model folder", folder, error);
    }
  } else if (bundleExists(bundle, folder)) {
    logger.info(bundle.displayName + " models already present at: " + folder.string());
    return folder;
  }

  std::vector<std::string> names{bundle.preprocessorFileName, bundle.decoderFileName};
  if (bundle.hasFp32Encoder) {
    const std::string chosen = bundle.chosenEncoderFileName(useInt8Encoder);
    names.push_back(chosen);
    if (includeAllEncoders && bundle.fp32EncoderFileName) {
      // Adds whichever encoder was not chosen: with int8 chosen this is the fp32 file, and with
      // fp32 chosen the default one. Neither name is listed twice.
      names.push_back(chosen == bundle.encoderFileName ? *bundle.fp32EncoderFileName : bundle.encoderFileName);
    }
  } else {
    names.push_back(bundle.encoderFileName);
  }
  if (bundle.jointFileName) names.push_back(*bundle.jointFileName);
  // Fetching is done by loading the models once and dropping the result, so a model that cannot be
  // loaded raises its error here and not at first use. No configuration is passed to this
  // function, so the compute units are fixed.
  loadThroughHub(bundle, names, root, ComputeUnits::cpuAndNeuralEngine, progress, stop);
  logger.info("Successfully downloaded " + bundle.displayName + " models");
  return folder;
}

bool ParakeetLanguageModels::bundleExists(const ParakeetBundleDescription& bundle, const fs::path& directory) {
  const auto present = [&](const std::string& name) {
    std::error_code error;
    // The error_code overload does not throw for a path that cannot be examined; such a file
    // counts as absent.
    return fs::exists(directory / name, error);
  };
  // Either encoder is enough when the bundle has both, so a true result does not tell which
  // precision is on disk. loadBundle names the one it wants to the hub itself.
  const bool encoder = bundle.hasFp32Encoder && bundle.fp32EncoderFileName
                           ? present(bundle.encoderFileName) || present(*bundle.fp32EncoderFileName)
                           : present(bundle.encoderFileName);
  return present(bundle.preprocessorFileName) && present(bundle.decoderFileName) && encoder &&
         (!bundle.jointFileName || present(*bundle.jointFileName)) && present(bundle.vocabularyFileName);
}

fs::path ParakeetLanguageModels::defaultBundleDirectory(const ParakeetBundleDescription& bundle) {
  return MLModelConfigurationUtils::defaultModelsDirectory(bundle.repo);
}

// Accepts two layouts: an array, where the position is the id, and an object, where the key is the
// id. The map is returned only if every value in the document is a string.
ParakeetLanguageModels::Vocabulary ParakeetLanguageModels::loadBundleVocabulary(
    const ParakeetBundleDescription& bundle, const fs::path& directory) {
  const fs::path url = directory / bundle.vocabularyFileName;
  std::error_code existsError;
  if (!fs::exists(url, existsError)) throw AsrModelsError::modelNotFound("vocab.json", url);

  // Binary mode hands the parser the bytes as stored, with no newline translation.
  std::ifstream in(url, std::ios::binary);
  if (!in) throw fs::filesystem_error("cannot open the vocabulary", url, std::error_code(errno, std::generic_category()));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw fs::filesystem_error("cannot read the vocabulary", url, std::make_error_code(std::errc::io_error));

  platform::json::Value document;
  try {
    document = platform::json::parse(bytes.str());
  } catch (const std::exception&) {
    // Parser exceptions are replaced, so callers meet the same error type for bad syntax as for a
    // bad structure.
    throw unexpectedVocabulary();
  }
  Vocabulary vocabulary;
  if (document.is_array()) {
    std::int64_t id = 0;
    for (const auto& element : document) {
      if (!element.is_string()) throw unexpectedVocabulary();
      // Ids count up from 0: ["a", "b"] gives 0 to "a" and 1 to "b". An empty array gives an empty
      // vocabulary, not an error.
      vocabulary.emplace(id++, element.get<std::string>());
    }
  } else if (document.is_object()) {
    for (const auto& [key, value] : document.items()) {
      // The value is checked before the key, so a non-string value is rejected even under a key
      // that would be skipped.
      if (!value.is_string()) throw unexpectedVocabulary();
      // If two keys parse to the same id, the one visited later replaces the earlier.
      if (const auto id = StringUtils::parseSignedDecimal(key)) vocabulary[*id] = value.get<std::string>();
    }
  } else {
    throw unexpectedVocabulary();
  }
  const AppLogger logger(bundle.logCategory);
  logger.info("Loaded " + bundle.displayName + " vocabulary with " + std::to_string(vocabulary.size()) +
              " tokens from " + url.string());
  return vocabulary;
}

}  // namespace dezerezizi
