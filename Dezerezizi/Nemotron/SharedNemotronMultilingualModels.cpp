/*
 * Loads one set of multilingual models that several streams can use together. preload reads and
 * validates the metadata before any model, then loads the required encoder and whichever optional
 * decode models the folder holds, and refuses a set that cannot decode. The tokenizer comes last
 * because it needs the tag ids from the config. load first gets the folder through download and
 * then hands it to preload.
 */
#include "Dezerezizi/Nemotron/SharedNemotronMultilingualModels.h"

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/ModelRegistry/HubText.h"
#include "Dezerezizi/ModelRegistry/MLModelConfigurationUtils.h"
#include "Dezerezizi/Nemotron/NemotronEnvironment.h"
#include "Dezerezizi/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "platform/foundation/System/OperatingSystemVersion.h"
#include "platform/ml/Folder/ModelCompiler.h"

namespace dezerezizi {

namespace fs = std::filesystem;
using platform::ml::Model;

namespace {

// The error_code overload makes a path that cannot be examined count as absent instead of
// throwing.
bool sharedAssetExists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// A package compiled into a private temporary folder, loaded, and the
// folder removed: a loaded model keeps nothing open below it.
Model compileAndLoadShared(const fs::path& package, const platform::ml::ModelConfiguration& configuration) {
  const fs::path compiled = platform::ml::compileModel(package);
  // Removes the parent of the compiled model, so the compiler's output must sit in a folder of its
  // own. Deletion errors are ignored, so they never replace a loaded model or the load error being
  // rethrown.
  const auto removeTemporary = [&] {
    std::error_code ignored;
    fs::remove_all(compiled.parent_path(), ignored);
  };
  try {
    Model model = Model::load(compiled, configuration);
    removeTemporary();
    return model;
  } catch (...) {
    removeTemporary();
    throw;
  }
}

// The compiled model is preferred because it skips compilation. If it exists but fails to load,
// that error goes to the caller; the package is not tried as a fallback.
Model loadSharedEncoder(const fs::path& directory, const std::string& compiledName, const std::string& packageName,
                        const platform::ml::ModelConfiguration& configuration) {
  if (sharedAssetExists(directory / compiledName)) return Model::load(directory / compiledName, configuration);
  if (sharedAssetExists(directory / packageName)) return compileAndLoadShared(directory / packageName, configuration);
  throw ASRError::processingFailed("Neither " + compiledName + " nor " + packageName + " found in " +
                                   directory.string());
}

// Only absence gives nullopt. A model that is present but fails to compile or load throws and ends
// the whole preload.
std::optional<Model> loadSharedOptional(const fs::path& directory, const std::string& base,
                                        const platform::ml::ModelConfiguration& configuration,
                                        const AppLogger& logger) {
  if (sharedAssetExists(directory / (base + ".mlmodelc"))) {
    Model model = Model::load(directory / (base + ".mlmodelc"), configuration);
    logger.info("Loaded shared " + base + ".mlmodelc");
    return model;
  }
  if (sharedAssetExists(directory / (base + ".mlpackage"))) {
    Model model = compileAndLoadShared(directory / (base + ".mlpackage"), configuration);
    logger.info("Compiled + loaded shared " + base + ".mlpackage");
    return model;
  }
  return std::nullopt;
}

}  // namespace

platform::ml::ModelConfiguration SharedNemotronMultilingualModels::defaultConfiguration() {
  return MLModelConfigurationUtils::defaultConfiguration(platform::ml::ComputeUnits::cpuAndNeuralEngine);
}

SharedNemotronMultilingualModels SharedNemotronMultilingualModels::preload(
    const fs::path& directory, std::optional<platform::ml::ModelConfiguration> configuration) {
  const AppLogger logger{std::string(StreamingNemotronMultilingualAsrManager::logCategory)};
  // A configuration from the caller replaces the default as a whole; the two are not merged.
  const platform::ml::ModelConfiguration base = configuration.value_or(defaultConfiguration());
  logger.info("Preloading shared Nemotron multilingual models from " + directory.string() + "...");
  const fs::path metadata = directory / "metadata.json";
  if (!sharedAssetExists(metadata))
    throw ASRError::processingFailed("metadata.json not found at " + metadata.string() + ".");
  auto config = NemotronMultilingualStreamingConfig::fromMetadata(metadata);
  // Every consumer keeps token and prompt ids in 32 bits.
  config.validate();
  logger.info("Loaded multilingual config: " + hubtext::decimal(config.chunkMs) + "ms chunks, vocab=" +
              hubtext::decimal(config.vocabSize) + ", " + hubtext::decimal(config.numPrompts) + " prompts");

  Model encoder = loadSharedEncoder(directory, encoderFileName(directory), "encoder.mlpackage", base);
  bool stateful = false;
  // The version test stands first, so the state descriptions are read only on version 15 or later.
  // On older systems the encoder is treated as stateless.
  if (platform::operatingSystemAtLeast(15) && !encoder.modelDescription().stateDescriptionsByName.empty()) {
    logger.info("Encoder has MLState \u2014 per-stream state will be allocated on consumer init");
    stateful = true;
  }

  // The encoder is moved away here, so its description has to be inspected before this point.
  SharedNemotronMultilingualModels shared{.encoder = std::move(encoder), .config = config};
  shared.encoderIsStateful = stateful;
  shared.decoder = loadSharedOptional(directory, "decoder", base, logger);
  shared.joint = loadSharedOptional(directory, "joint", base, logger);
  // The fused models are tried in order of preference and the search stops at the first one found,
  // so at most one of the three is set. A folder with decoder_joint_argmax and decoder_joint loads
  // only the former.
  shared.decoderJointArgmax = loadSharedOptional(directory, "decoder_joint_argmax", base, logger);
  if (!shared.decoderJointArgmax) {
    shared.decoderJointNoEncProj = loadSharedOptional(directory, "decoder_joint_noencproj", base, logger);
    if (!shared.decoderJointNoEncProj)
      shared.decoderJoint = loadSharedOptional(directory, "decoder_joint", base, logger);
  }
  // The batched joint runs on compute units of its own, derived from the base configuration; the
  // other models use the base unchanged.
  const auto batchedConfiguration = StreamingNemotronMultilingualAsrManager::configurationForComputeUnits(
      nemotron_environment::jointBatchedComputeUnits, base, logger);
  shared.jointNoEncProjBatched = loadSharedOptional(directory, "joint_noencproj_batched", batchedConfiguration, logger);

  // One fused model is enough, while the bare path needs both halves. A folder with only decoder
  // and no fused model is refused.
  const bool fused = shared.decoderJointArgmax || shared.decoderJointNoEncProj || shared.decoderJoint;
  const bool bare = shared.decoder && shared.joint;
  if (!fused && !bare)
    throw ASRError::processingFailed("No decode path in " + directory.string() +
                                     ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + "
                                     "joint.mlmodelc.");
  // Applies even when a fused model is present, because the batched joint depends on the bare
  // pair.
  if (shared.jointNoEncProjBatched && !bare)
    throw ASRError::processingFailed(
        "Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing \u2014 K=4 needs both. "
        "Either add them or remove the smart-spec asset.");
  // Logged only when both bare models are absent; the check above has then already proved that a
  // fused model is loaded.
  if (!shared.jointNoEncProjBatched && !shared.decoder && !shared.joint)
    logger.info("Lean B1 ship: bare decoder/joint omitted; using fused decode path only.");

  // Held by a shared pointer to const, so copies of this set read the same vocabulary instead of
  // parsing it again.
  shared.tokenizer =
      std::make_shared<const NemotronMultilingualTokenizer>(directory / "tokenizer.json", config.langTagTokenIds);
  logger.info("Shared models preload complete \u2014 ready for N consumers");
  // Records the base configuration, not the one made for the batched joint.
  shared.mlConfiguration = base;
  return shared;
}

// The folder that download returns is the one preloaded, not the directory argument itself. Errors
// from either step pass through unchanged.
SharedNemotronMultilingualModels SharedNemotronMultilingualModels::load(
    std::string_view language, int chunkMs, const std::optional<fs::path>& directory,
    std::optional<platform::ml::ModelConfiguration> configuration, ProgressHandler progress) {
  const fs::path folder = download(language, chunkMs, directory, true, std::move(progress));
  return preload(folder, std::move(configuration));
}

}  // namespace dezerezizi
