// Recogniser models through the model hub: what to fetch and load, with
// which compute units and in which order. Downloads, revision markers,
// retries and the one re-download after a failed load are the hub code's.
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "Dezerezizi/ASR/AsrModels.h"
#include "Dezerezizi/ASR/AsrModelsLog.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/Foundation/SystemInfo.h"
#include "Dezerezizi/ModelRegistry/AssetDownloader.h"
#include "Dezerezizi/ModelRegistry/DownloadConfig.h"
#include "Dezerezizi/ModelRegistry/HubRequests.h"
#include "Dezerezizi/ModelRegistry/LocalValidation.h"
#include "Dezerezizi/ModelRegistry/MLModelConfigurationUtils.h"
#include "Dezerezizi/ModelRegistry/ModelLoading.h"
#include "Dezerezizi/ModelRegistry/ModelRegistry.h"
#include "Dezerezizi/ModelRegistry/RevisionMarker.h"

namespace dezerezizi {

namespace fs = std::filesystem;
using platform::ml::ComputeUnits;
using platform::ml::Model;
using platform::ml::ModelConfiguration;

namespace {

// A value outside the four enumerators, such as one cast from an integer, is printed by number,
// for example "unknown(9)".
std::string unitsName(ComputeUnits units) {
  switch (units) {
    case ComputeUnits::cpuOnly:
    case ComputeUnits::cpuAndGPU:
    case ComputeUnits::all:
    case ComputeUnits::cpuAndNeuralEngine: return std::string(platform::ml::name(units));
  }
  return "unknown(" + std::to_string(static_cast<std::int32_t>(units)) + ")";
}

// download compares the revision marker with this value and ensureVocabulary builds its address
// from it, so both mean the same revision.
std::string expectedRevision(AsrModelVersion version) {
  const Repo repository = repo(version);
  return ModelRegistry::revision(repository.remotePath(), repository.defaultRevision());
}

// Swaps the last component of `folder` for the repository's own folder name, so "/models/x" gives
// "/models/" plus that name. The path must not end in a separator: the parent of "/models/x/" is
// "/models/x", and the result would lie one level too deep.
fs::path repositoryFolder(const fs::path& folder, AsrModelVersion version) {
  return folder.parent_path() / std::string(repo(version).folderName());
}

OptionalText variantOf(AsrModelVersion version, ParakeetEncoderPrecision precision) {
  return hubVariant(version, precision);
}

// One model file and the units it is loaded with. Files are fetched one per call because the units
// differ between them.
struct Entry {
  std::string file;
  ComputeUnits units;
};

// `base` is the caller's configuration: the hub decides the units and the
// accumulation flag, everything else (precision, threads, ...) is the
// caller's.
std::map<std::string, Model> fetchThroughHub(Repo repository, const std::string& file, const fs::path& root,
                                             ComputeUnits units, OptionalText variant, const ProgressHandler& progress,
                                             std::stop_token stop, const ModelConfiguration& base = {}) {
  SystemInfoReporter::shared().logOnce(asrModelsLogger());
  // The result is keyed by file name. Callers look their file up and treat an absent key as a
  // failed load, unless the model is optional.
  return ModelHub::loadModelsWithRetry<Model>(
      repository, {file}, root, units, variant, DownloadConfig::defaults(), progress,
      [base](const fs::path& modelFolder, const ModelConfiguration& configuration) {
        // Works on a copy of the captured base, so repeated calls of this loader each start from
        // the caller's untouched settings.
        ModelConfiguration merged = base;
        merged.computeUnits = configuration.computeUnits;
        merged.allowLowPrecisionAccumulationOnGPU = configuration.allowLowPrecisionAccumulationOnGPU;
        return Model::load(modelFolder, merged);
      },
      stop);
}

}  // namespace

// Runs in a fixed order: platform check, test for an up-to-date folder, models, vocabulary. The
// hub gets the parent of the target as its root, which is why the target should carry the
// repository's folder name.
fs::path AsrModels::download(std::optional<fs::path> folder, bool force, AsrModelVersion version,
                             ParakeetEncoderPrecision precision, std::optional<ComputeUnits> encoderComputeUnits,
                             ProgressHandler progress, std::stop_token stop) {
  requireSupportedPlatform(version);
  const fs::path target = folder ? *folder : defaultCacheDirectory(version);
  asrModelsLogger().info("Downloading ASR models to: " + target.string());
  const fs::path root = target.parent_path();
  const Repo repository = repo(version);
  const OptionalText variant = variantOf(version, precision);
  const std::string revision = expectedRevision(version);
  const fs::path repoFolder = repositoryFolder(target, version);

  // A folder without a marker counts as current only when the expected revision is "main"; with
  // any other revision it is fetched again. Being current is not enough by itself: the files must
  // also be complete for the early return below.
  const bool current = ModelHub::readRevisionMarker(repoFolder) ? ModelHub::markerMatches(repoFolder, revision)
                                                                 : revision == "main";
  if (force) {
    std::error_code error;
    if (fs::exists(target, error)) {
      fs::remove_all(target, error);
      // A folder that cannot be removed ends the call, since old files left behind would defeat a
      // forced download.
      if (error) throw fs::filesystem_error("cannot remove the models folder", target, error);
    }
  } else if (current && modelsExist(target, version, precision)) {
    asrModelsLogger().info("ASR models already present at: " + target.string());
    return target;
  }

  std::vector<Entry> entries;
  if (hasFusedEncoder(version)) {
    // Without a separate encoder there is nothing to place, so encoderComputeUnits has no effect
    // in this branch.
    entries = {{std::string(preprocessorFileName(version)), ComputeUnits::cpuAndNeuralEngine},
               {std::string(decoderFileName(version)), ComputeUnits::cpuAndNeuralEngine},
               {std::string(jointFileName(version)), ComputeUnits::cpuAndNeuralEngine}};
  } else {
    // Resolved before the first fetch, so an unsupported placement costs no download. For phonon25
    // without an override the encoder goes to cpuAndGPU although the starting value is
    // cpuAndNeuralEngine.
    const ComputeUnits encoderUnits =
        resolveEncoderComputeUnits(version, ComputeUnits::cpuAndNeuralEngine, encoderComputeUnits);
    entries = {{std::string(preprocessorFileName(version)), ComputeUnits::cpuOnly},
               {std::string(*encoderFileName(version, precision)), encoderUnits},
               {std::string(decoderFileName(version)), ComputeUnits::cpuAndNeuralEngine},
               {std::string(jointFileName(version)), ComputeUnits::cpuAndNeuralEngine}};
  }
  // An exception from any entry leaves the loop at once, so the vocabulary step is reached only
  // after every model has loaded.
  for (const Entry& entry : entries) {
    // Compiled to prove the download; the model itself is not kept.
    (void)fetchThroughHub(repository, entry.file, root, entry.units, variant, progress, stop);
  }
  // modelsExist counts the vocabulary as part of the set; without this step a later call could
  // find the folder incomplete and start over.
  ensureVocabulary(version, precision, target, stop);
  asrModelsLogger().info("Successfully downloaded ASR models");
  return target;
}

// The precision is unused because the vocabulary file depends on the version alone.
void AsrModels::ensureVocabulary(AsrModelVersion version, ParakeetEncoderPrecision, const fs::path& folder,
                                 std::stop_token stop) {
  const std::string fileName(vocabularyFileName(version));
  const fs::path file = repositoryFolder(folder, version) / fileName;
  std::error_code error;
  // Only existence is tested; a file that is already there is kept without looking at its content.
  if (fs::exists(file, error)) return;
  asrModelsLogger().info("Vocabulary " + fileName + " missing after model download; fetching directly");
  const Repo repository = repo(version);
  const std::string revision = expectedRevision(version);
  const platform::net::Url url = ModelRegistry::fileURL(repository.remotePath(), fileName, revision);
  // The whole text is in memory before anything is written, so a failed fetch leaves no file that
  // the test above would later take for a finished one.
  const std::string bytes = ModelHub::fetchFile(url, fileName, 4, 1.0, stop);
  // The folder may not exist yet when this is called on its own.
  fs::create_directories(file.parent_path());
  AssetDownloader::writeAtomically(bytes, file);
  asrModelsLogger().info("Downloaded vocabulary " + fileName + " (" + std::to_string(bytes.size() / 1024) + " KB)");
}

// Loads preprocessor and encoder first, then the ladder, decoder, joint, the optional CTC head and
// finally the vocabulary. Each model passes through the hub helper separately. A missing required
// model throws, while ladder and head failures only reduce what the set contains.
AsrModels AsrModels::load(const fs::path& folder, std::optional<ModelConfiguration> configuration,
                          AsrModelVersion version, ParakeetEncoderPrecision precision,
                          std::optional<ComputeUnits> encoderComputeUnits, ProgressHandler progress,
                          std::stop_token stop) {
  requireSupportedPlatform(version);
  asrModelsLogger().info("Loading ASR models from: " + folder.string());
  const ModelConfiguration config = configuration.value_or(defaultLoadConfiguration());
  const fs::path root = folder.parent_path();
  const Repo repository = repo(version);
  const OptionalText variant = variantOf(version, precision);

  // The order is fixed: index 0 is the preprocessor and index 1, when present, the encoder. The
  // loop and the ladder call below both depend on these positions.
  std::vector<Entry> first;
  if (hasFusedEncoder(version)) {
    first = {{std::string(preprocessorFileName(version)), config.computeUnits}};
  } else {
    const ComputeUnits encoderUnits = resolveEncoderComputeUnits(version, config.computeUnits, encoderComputeUnits);
    first = {{std::string(preprocessorFileName(version)), ComputeUnits::cpuOnly},
             {std::string(*encoderFileName(version, precision)), encoderUnits}};
  }
  std::optional<Model> preprocessor;
  std::optional<Model> encoder;
  for (std::size_t i = 0; i < first.size(); ++i) {
    auto models = fetchThroughHub(repository, first[i].file, root, first[i].units, variant, progress, stop, config);
    const auto found = models.find(first[i].file);
    // Not an error yet: the checks after the loop decide which of the two models this version
    // needs.
    if (found == models.end()) continue;
    (i == 0 ? preprocessor : encoder) = found->second;
    asrModelsLogger().info("Loaded " + first[i].file + " with compute units: " + unitsName(first[i].units));
  }
  if (!preprocessor) throw AsrModelsError::loadingFailed("Failed to load preprocessor model");
  if (!encoder && !hasFusedEncoder(version))
    throw AsrModelsError::loadingFailed("Failed to load encoder model (required for split frontend)");

  std::vector<EncoderLadderFunction> ladder;
  if (encoder) {
    // The rungs get the same units as the default encoder, so switching between lengths does not
    // change where the encoder runs. If no rung loads, the set still works with the default
    // encoder.
    ladder = loadEncoderLadder(folder / std::string(*encoderFileName(version, precision)), first[1].units, *encoder);
    if (!ladder.empty()) {
      std::string rungs;
      for (const auto& rung : ladder) rungs += (rungs.empty() ? "" : ", ") + decimalText(rung.seconds) + " s";
      asrModelsLogger().info("Encoder ladder: " + rungs);
    }
  }

  const std::string decoderFile(decoderFileName(version));
  // Decoder and joint run on the configured units directly; the encoder override does not reach
  // them.
  auto decoders = fetchThroughHub(repository, decoderFile, root, config.computeUnits, variant, progress, stop, config);
  const auto decoder = decoders.find(decoderFile);
  if (decoder == decoders.end()) throw AsrModelsError::loadingFailed("Failed to load decoder model");

  const std::string jointFile(jointFileName(version));
  auto joints = fetchThroughHub(repository, jointFile, root, config.computeUnits, variant, progress, stop, config);
  const auto joint = joints.find(jointFile);
  if (joint == joints.end()) {
    std::string text = "Failed to load joint model " + jointFile;
    // The v3 family gets an extra hint because its joint file is the one to refresh by deleting
    // the folder.
    if (isV3Family(version)) text += " (required for v3; delete the models directory to force a fresh download)";
    throw AsrModelsError::loadingFailed(text);
  }
  asrModelsLogger().info("Loaded " + jointFile);

  // Only the fused version looks for this head here. A copy in the version's own folder is tried
  // first, then the separate CTC repository; if both fail the member stays empty and the load
  // succeeds.
  std::optional<Model> ctcHead;
  if (hasFusedEncoder(version)) {
    const std::string headFile(ModelNames::ASR::ctcHeadFile);
    const fs::path local = repositoryFolder(folder, version) / headFile;
    std::error_code error;
    if (fs::exists(local, error)) {
      try {
        // Loaded directly, so the caller's configuration applies in full, including the
        // accumulation flag that the hub path replaces.
        ctcHead = Model::load(local, config);
        asrModelsLogger().info("[Beta] Loaded CTC head model from local directory");
      } catch (const std::exception&) {
        // Falls through to the hub attempt, because ctcHead is still empty.
        asrModelsLogger().warning("CTC head model found but failed to load: " + local.string());
      }
    }
    if (!ctcHead) {
      try {
        // This is another repository than the version's own, so the version's variant is not
        // passed.
        auto heads = fetchThroughHub(Repo::parakeetCtc110m, headFile, root, config.computeUnits, std::nullopt,
                                     progress, stop, config);
        const auto head = heads.find(headFile);
        if (head != heads.end()) {
          ctcHead = head->second;
          asrModelsLogger().info("[Beta] Loaded CTC head model from HF repo");
        }
      } catch (const std::exception& failure) {
        // The head is optional: offline, cancelled or unreachable, the set
        // loads without it.
        asrModelsLogger().warning(std::string("CTC head model not available: ") + failure.what());
      }
    }
  }

  // Read last, so a missing or malformed vocabulary throws only after all the models have been
  // loaded, and those are then released.
  Vocabulary vocabulary = loadVersionVocabulary(folder, version);
  asrModelsLogger().info("Successfully loaded all ASR models with optimized compute units");
  // Moving the encoder out is fine for the ladder: a rung that reuses the default encoder holds
  // its own Model object, not a reference to this one.
  return AsrModels{std::move(encoder), std::move(*preprocessor), decoder->second, joint->second,
                   std::move(ctcHead), std::move(ladder),         config,          std::move(vocabulary),
                   version};
}

// The encoder units are resolved once and handed to both steps. Otherwise download would start
// from its own default: with a cpuOnly configuration and no override it would load the encoder for
// cpuAndNeuralEngine, and `load` would then use cpuOnly.
AsrModels AsrModels::downloadAndLoad(std::optional<fs::path> folder, std::optional<ModelConfiguration> configuration,
                                     AsrModelVersion version, ParakeetEncoderPrecision precision,
                                     std::optional<ComputeUnits> encoderComputeUnits, ProgressHandler progress,
                                     std::stop_token stop) {
  requireSupportedPlatform(version);
  const ModelConfiguration config = configuration.value_or(defaultLoadConfiguration());
  const ComputeUnits encoderUnits = resolveEncoderComputeUnits(version, config.computeUnits, encoderComputeUnits);
  // Progress is copied here rather than moved, because the load step reports to it as well.
  const fs::path target = download(folder, false, version, precision, encoderUnits, progress, stop);
  return load(target, configuration, version, precision, encoderUnits, progress, stop);
}

// There is no precision parameter; a v3 set with another encoder precision has to go through
// `load`.
AsrModels AsrModels::loadFromCache(std::optional<ModelConfiguration> configuration, AsrModelVersion version,
                                   std::optional<ComputeUnits> encoderComputeUnits, ProgressHandler progress,
                                   std::stop_token stop) {
  return load(defaultCacheDirectory(version), configuration, version, ParakeetEncoderPrecision::int8,
              encoderComputeUnits, std::move(progress), stop);
}

AsrModels AsrModels::loadDefaultV3(std::optional<fs::path> folder, std::optional<ModelConfiguration> configuration,
                                   std::optional<ComputeUnits> encoderComputeUnits, ProgressHandler progress,
                                   std::stop_token stop) {
  // A folder passed by the caller follows the same rule as in `load`: its parent becomes the hub's
  // root.
  const fs::path target = folder ? *folder : MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetV3);
  return load(target, configuration, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, encoderComputeUnits,
              std::move(progress), stop);
}

// Uses the same path that ensureVocabulary writes to, so the two must change together.
Vocabulary AsrModels::loadVersionVocabulary(const fs::path& folder, AsrModelVersion version) {
  return loadVocabulary(repositoryFolder(folder, version) / std::string(vocabularyFileName(version)));
}

// The optional CTC head is not part of the test. An exception counts as "not there", so download
// then fetches the set instead of failing on the check.
bool AsrModels::modelsExist(const fs::path& folder, AsrModelVersion version, ParakeetEncoderPrecision precision) {
  try {
    NameSet names = requiredModelNames(version, precision);
    names.emplace(vocabularyFileName(version));
    const fs::path repoFolder = repositoryFolder(folder, version);
    for (const auto& name : names) {
      if (ModelHub::isModelMissingOrIncomplete(name, repoFolder)) return false;
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A folder whose path names no known version is judged by the v3 file names.
bool AsrModels::modelsExist(const fs::path& folder) {
  return modelsExist(folder, detectAsrModelVersion(folder).value_or(AsrModelVersion::v3),
                     ParakeetEncoderPrecision::int8);
}

// The cheap file test comes first, then each model is really loaded. The vocabulary is only
// checked for presence, not parsed.
bool AsrModels::isModelValid(AsrModelVersion version, ParakeetEncoderPrecision precision) {
  try {
    const fs::path folder = defaultCacheDirectory(version);
    if (!modelsExist(folder, version, precision)) {
      asrModelsLogger().info("Model validation failed: model files not found");
      return false;
    }
    ModelConfiguration configuration;
    // The CPU alone is used, so a true result says that the files load, not that the GPU or neural
    // engine accepts them.
    configuration.computeUnits = ComputeUnits::cpuOnly;
    const fs::path repoFolder = repositoryFolder(folder, version);
    std::vector<std::pair<std::string, std::string>> checks{{"Preprocessor", std::string(preprocessorFileName(version))}};
    if (!hasFusedEncoder(version)) checks.emplace_back("Encoder", std::string(*encoderFileName(version, precision)));
    checks.emplace_back("Decoder", std::string(decoderFileName(version)));
    checks.emplace_back("Joint", std::string(jointFileName(version)));
    // Each model is dropped before the next is loaded, so the set is never in memory as a whole.
    // The first failure ends the check, with its label in the log.
    for (const auto& [label, file] : checks) {
      try {
        (void)Model::load(repoFolder / file, configuration);
      } catch (const std::exception& error) {
        asrModelsLogger().error("Model validation failed: " + label + " - " + error.what());
        return false;
      }
    }
    return true;
  } catch (const std::exception& error) {
    asrModelsLogger().error(std::string("Model validation failed: ") + error.what());
    return false;
  }
}

}  // namespace dezerezizi
