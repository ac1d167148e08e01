// Loading a multilingual model folder. What a folder may hold, in order:
//   metadata.json                                  required
//   encoder_v2 / encoder (.mlmodelc or .mlpackage) required unless split; DEZEREZIZI_ENCODER_CU
//   decoder                                        bare prediction network; DEZEREZIZI_DECODER_CU
//   joint                                          bare joint; DEZEREZIZI_JOINT_CU
//   decoder_joint_argmax                           B2; DEZEREZIZI_DECODERJOINT_CU
//   decoder_joint_noencproj                        B3, single encoder and no B2 only
//   decoder_joint                                  B1, without B2 and B3 only
//   joint_noencproj_batched                        speculative window, single encoder only;
//                                                  DEZEREZIZI_JOINT_BATCHED_CU
//   tokenizer.json                                 required
// An absent optional network only narrows the decode paths; a present one
// that fails to load fails the load.
#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/ModelRegistry/HubText.h"
#include "Dezerezizi/Nemotron/NemotronEnvironment.h"
#include "Dezerezizi/Nemotron/SharedNemotronMultilingualModels.h"
#include "Dezerezizi/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "platform/foundation/System/OperatingSystemVersion.h"

namespace dezerezizi {

namespace fs = std::filesystem;
namespace env = nemotron_environment;
using platform::ml::Model;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

namespace {

// Reads and checks the metadata, then loads the encoder, the networks found in the folder and the
// tokenizer into local variables. Only when all of that has succeeded are they moved into the
// members. The parts derived from them follow: speculative window, vocabulary bias, stream state,
// output backings, step buffers and a warm-up. Each of these reads committed members, so they must
// stay behind the commit.
constexpr std::string_view multilingualMetadataFile = "metadata.json";
constexpr std::string_view multilingualTokenizerFile = "tokenizer.json";

}  // namespace

// Either form of the model counts. The error code overload turns a file system error into "absent"
// instead of an exception.
bool StreamingNemotronMultilingualAsrManager::assetExists(const fs::path& directory, std::string_view baseName) const {
  std::error_code error;
  const std::string base(baseName);
  return fs::exists(directory / (base + ".mlmodelc"), error) || fs::exists(directory / (base + ".mlpackage"), error);
}

Model StreamingNemotronMultilingualAsrManager::loadResolvedModel(
    const fs::path& directory, std::string_view compiledName, std::string_view packageName,
    const platform::ml::ModelConfiguration& configuration) {
  const fs::path url = resolveCompiledModel(directory, compiledName, packageName);
  // A compiled copy that could not be kept beside its package lives in a
  // private temporary folder; the loaded model needs none of its files.
  const bool temporary = url.parent_path() != directory;
  // Called after a successful load and before the rethrow, so the temporary folder goes away on
  // both paths. A failed removal is ignored and cannot hide the load's own result.
  const auto dropTemporary = [&] {
    std::error_code ignored;
    if (temporary) fs::remove_all(url.parent_path(), ignored);
  };
  try {
    Model model = Model::load(url, configuration);
    dropTemporary();
    return model;
  } catch (...) {
    dropTemporary();
    throw;
  }
}

Model StreamingNemotronMultilingualAsrManager::loadNetwork(const fs::path& directory, std::string_view baseName,
                                                           const platform::ml::ModelConfiguration& configuration) {
  const std::string base(baseName);
  return loadResolvedModel(directory, base + ".mlmodelc", base + ".mlpackage", configuration);
}

void StreamingNemotronMultilingualAsrManager::commitConfig(const fs::path& directory,
                                                           const NemotronMultilingualStreamingConfig& config) {
  modelDirectory_ = directory;
  config_ = config;
  // Blank stands in for the previous token until one has been emitted.
  lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
  currentPromptId_ = static_cast<std::int32_t>(config_.defaultPromptId);
  // Two front ends with the same settings: the prefetch thread extracts the next chunk's mel while
  // the live one belongs to the current chunk, so they must not share an object.
  melExtractor_.emplace(config_.melFeatures);
  prefetchMelExtractor_.emplace(config_.melFeatures);
}

// Takes the window length from the second dimension of the batched joint's encoder_proj input: a
// shape of {1, 4, 640} gives 4. Without that network, with an input that is not a multi-array, or
// with a shape too short or below 1, the earlier value stays.
void StreamingNemotronMultilingualAsrManager::readSpeculativeWindow(bool logged) {
  if (!jointNoEncProjBatched_) return;
  const auto& inputs = jointNoEncProjBatched_->modelDescription().inputDescriptionsByName;
  const auto it = inputs.find("encoder_proj");
  if (it == inputs.end() || it->second.type != platform::ml::FeatureType::multiArray) return;
  const auto& shape = it->second.multiArrayConstraint.shape;
  if (shape.size() < 2 || shape[1] < 1) return;
  jointNoEncProjBatchedK_ = shape[1];
  if (logged)
    logger_.info("Smart-spec K = " + hubtext::decimal(jointNoEncProjBatchedK_) +
                 " (from joint_noencproj_batched encoder_proj input shape)");
}

// Only logs; no decode path is chosen here. An explicit disable is reported ahead of missing
// assets, and the split encoder is named before the batched joint because that encoder rules the
// window out whatever the folder holds.
void StreamingNemotronMultilingualAsrManager::logSmartSpeculativeReport() {
  const auto v = env::value(env::smartSpeculative);
  std::string missing;
  if (encoder_ && encoder_->isSplit()) {
    missing = "encoder_proj (the split encoder does not emit it)";
  } else if (!jointNoEncProjBatched_) {
    missing = "joint_noencproj_batched.mlpackage";
  }
  if (v && env::isExplicitDisable(*v)) {
    logger_.info("Smart-spec: explicitly disabled via DEZEREZIZI_ENABLE_SMART_SPECULATIVE=" + *v);
  } else if (!missing.empty()) {
    const std::string line = "Smart-spec: assets missing (" + missing + "); falling back to legacy inner loop";
    // Missing assets are a warning only when the variable is set, since then the feature was asked
    // for. By default the fallback is plain information.
    if (v) {
      logger_.warning(line);
    } else {
      logger_.info(line);
    }
  } else {
    logger_.info("Smart-spec: enabled (default-on; assets present; K=" + hubtext::decimal(jointNoEncProjBatchedK_) +
                 ")");
  }
}

void StreamingNemotronMultilingualAsrManager::makeOutputBackings() {
  // A split encoder has no single model to describe its outputs, so its backing options are made
  // from an empty optional.
  const std::optional<Model> single =
      encoder_ && encoder_->singleModel() ? std::optional<Model>(*encoder_->singleModel()) : std::nullopt;
  options_.encoder = makeOutputBackingOptions(single);
  options_.decoder = makeOutputBackingOptions(decoder_);
  options_.joint = makeOutputBackingOptions(joint_);
  options_.decoderJoint = makeOutputBackingOptions(decoderJoint_);
  options_.decoderJointArgmax = makeOutputBackingOptions(decoderJointArgmax_);
  options_.decoderJointNoEncProj = makeOutputBackingOptions(decoderJointNoEncProj_);
  options_.jointNoEncProjBatched = makeOutputBackingOptions(jointNoEncProjBatched_);
}

// Each buffer has its own try block, so one failed allocation costs neither the others nor the
// load itself.
void StreamingNemotronMultilingualAsrManager::makeStepBuffers() {
  try {
    // This shape depends on the loaded configuration, so a buffer of an earlier load may have the
    // wrong width; on failure it is dropped rather than kept.
    stepBuffers_.encoderStep.emplace(platform::ml::Shape{1, config_.encoderDim, 1}, MultiArrayDataType::float32);
  } catch (const std::exception&) {
    stepBuffers_.encoderStep.reset();
  }
  try {
    stepBuffers_.encoderProjStep.emplace(platform::ml::Shape{1, 1, projectionWidth}, MultiArrayDataType::float32);
  } catch (const std::exception&) {
    stepBuffers_.encoderProjStep.reset();
  }
  try {
    // The token and length shapes are the same for every model, so if an allocation fails here, a
    // buffer from an earlier load still fits and is left in place.
    stepBuffers_.tokenInput = MultiArray({1, 1}, MultiArrayDataType::int32);
  } catch (const std::exception&) {
  }
  try {
    MultiArray length({1}, MultiArrayDataType::int32);
    // Set once, because a decoder step feeds exactly one token.
    length.data<std::int32_t>()[0] = 1;
    stepBuffers_.tokenLength = length;
  } catch (const std::exception&) {
  }
}

// A split directory replaces the encoder alone; metadata, decoder networks and tokenizer still
// come from the main directory. Throws when a required file is missing or a present network fails
// to load.
void StreamingNemotronMultilingualAsrManager::loadModels(const fs::path& directory,
                                                         const std::optional<fs::path>& splitEncoderDirectory) {
  logger_.info("Loading Nemotron multilingual CoreML models from " + directory.string() + "...");
  const fs::path metadata = directory / multilingualMetadataFile;
  std::error_code error;
  if (!fs::is_regular_file(metadata, error))
    throw ASRError::processingFailed("metadata.json not found at " + metadata.string() +
                                     ". The multilingual variant requires it for prompt_dictionary and "
                                     "lang_tag_token_ids.");
  const auto config = NemotronMultilingualStreamingConfig::fromMetadata(metadata);
  // Token and prompt ids are kept in 32 bits.
  config.validate();
  const auto encoderConfiguration = configurationForComputeUnits(env::encoderComputeUnits, mlConfiguration_, logger_);
  const auto logConfig = [&] {
    logger_.info("Loaded multilingual config: " + hubtext::decimal(config.chunkMs) +
                 "ms chunks, vocab=" + hubtext::decimal(config.vocabSize) + ", " + hubtext::decimal(config.numPrompts) +
                 " prompts, default=" + hubtext::decimal(config.defaultPromptId));
  };

  // Every network and the tokenizer load before anything is committed: a
  // failure leaves the manager as it was, never the new settings in front
  // of the old networks.
  std::optional<NemotronMultilingualEncoder> encoder;
  if (splitEncoderDirectory) {
    // Tested before the pieces are loaded, so a folder of the wrong tier is refused without the
    // cost of loading them.
    if (config.chunkMs != splitEncoderTierMs)
      throw ASRError::processingFailed("The split encoder is built for the " + hubtext::decimal(splitEncoderTierMs) +
                                       " ms tier, not " + hubtext::decimal(config.chunkMs) + " ms");
    auto pieces = std::make_shared<const NemotronSplitEncoder>(
        NemotronSplitEncoder::load(*splitEncoderDirectory, encoderConfiguration));
    // The pieces are checked against this folder's metadata while they are still local, so a
    // mismatch leaves the manager's present encoder in use.
    pieces->validate(config);
    logConfig();
    encoder = NemotronMultilingualEncoder::split(std::move(pieces));
    logger_.info("Loaded split encoder (front end + layers 0-11 + 12-23) from " + splitEncoderDirectory->string());
  } else {
    logConfig();
    encoder = NemotronMultilingualEncoder::single(
        loadResolvedModel(directory, SharedNemotronMultilingualModels::encoderFileName(directory), "encoder.mlpackage",
                          encoderConfiguration));
  }

  // State is made only for a single encoder whose model declares states, on a system of version 15
  // or later, where Core ML has them. In every other case this stays empty.
  std::optional<platform::ml::State> encoderState;
  if (const auto* single = encoder->singleModel();
      single && platform::operatingSystemAtLeast(15) && !single->modelDescription().stateDescriptionsByName.empty()) {
    encoderState = single->makeState();
    logger_.info("Loaded stateful encoder (MLState cache) \u2014 using ANE-resident cache path");
  }

  // The folder's own networks only.
  const bool split = encoder->isSplit();
  std::optional<Model> decoder, joint, decoderJointArgmax, decoderJointNoEncProj, decoderJoint, jointNoEncProjBatched;
  if (assetExists(directory, "decoder"))
    decoder = loadNetwork(directory, "decoder",
                          configurationForComputeUnits(env::decoderComputeUnits, mlConfiguration_, logger_));
  if (assetExists(directory, "joint"))
    joint = loadNetwork(directory, "joint",
                        configurationForComputeUnits(env::jointComputeUnits, mlConfiguration_, logger_));
  // The three fused networks exclude one another in this order. A folder holding all of them loads
  // only decoder_joint_argmax. With the other two, a single encoder gets decoder_joint_noencproj
  // and a split encoder gets decoder_joint.
  if (assetExists(directory, "decoder_joint_argmax")) {
    decoderJointArgmax =
        loadNetwork(directory, "decoder_joint_argmax",
                    configurationForComputeUnits(env::decoderJointComputeUnits, mlConfiguration_, logger_));
    logger_.info("Loaded decoder_joint_argmax \u2014 using triple-fusion inner-loop path");
  }
  // This network takes the encoder's projection, which a split encoder does not emit, so loading
  // it there would give a path that can never run.
  if (!split && !decoderJointArgmax && assetExists(directory, "decoder_joint_noencproj")) {
    decoderJointNoEncProj = loadNetwork(directory, "decoder_joint_noencproj", mlConfiguration_);
    logger_.info("Loaded decoder_joint_noencproj \u2014 using B3+B1 inner-loop path");
  }
  if (!decoderJointArgmax && !decoderJointNoEncProj && assetExists(directory, "decoder_joint")) {
    decoderJoint = loadNetwork(directory, "decoder_joint", mlConfiguration_);
    logger_.info("Loaded decoder_joint \u2014 using merged inner-loop path");
  }
  // Needs the same projection, hence the same condition; it does not depend on which fused network
  // was chosen.
  if (!split && assetExists(directory, "joint_noencproj_batched")) {
    jointNoEncProjBatched =
        loadNetwork(directory, "joint_noencproj_batched",
                    configurationForComputeUnits(env::jointBatchedComputeUnits, mlConfiguration_, logger_));
    logger_.info("Loaded joint_noencproj_batched \u2014 smart speculative-blank path available");
  }
  // The last load that can fail before the commit. A broken tokenizer.json therefore still leaves
  // the earlier models and settings untouched.
  auto tokenizer =
      std::make_shared<const NemotronMultilingualTokenizer>(directory / multilingualTokenizerFile, config.langTagTokenIds);

  // From here on the members change. Work that may fail on the folder's contents belongs above
  // this line, or a failure would leave new settings beside old networks.
  commitConfig(directory, config);
  encoder_ = std::move(encoder);
  encoderState_ = std::move(encoderState);
  releaseDecoderNetworks();
  // Optional networks are moved in even when empty, so one from an earlier folder cannot survive
  // beside the new vocabulary.
  decoder_ = std::move(decoder);
  joint_ = std::move(joint);
  decoderJointArgmax_ = std::move(decoderJointArgmax);
  decoderJointNoEncProj_ = std::move(decoderJointNoEncProj);
  decoderJoint_ = std::move(decoderJoint);
  jointNoEncProjBatched_ = std::move(jointNoEncProjBatched);
  tokenizer_ = std::move(tokenizer);
  // Must follow the move of the batched joint, whose input shape it reads, and precede the report,
  // which prints the window length.
  readSpeculativeWindow(true);
  logSmartSpeculativeReport();

  // Bias terms set before this load have to be matched to the new vocabulary, so this waits until
  // the tokenizer is in place.
  rebuildVocabularyBias();
  resetStates();
  makeOutputBackings();
  makeStepBuffers();
  warmUp();
  logger_.info("Nemotron multilingual models loaded successfully (" + hubtext::decimal(config_.chunkMs) +
               "ms chunks).");
}

}  // namespace dezerezizi
