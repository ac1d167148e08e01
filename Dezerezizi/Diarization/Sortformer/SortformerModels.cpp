/*
 * Loads a Sortformer model, from the hub or a local path, and runs it one chunk at a time. Both
 * loaders choose compute units, time the load and finish in the constructor, which allocates the
 * input arrays once from the configuration's sizes. runMainModel refills those arrays on each
 * call, predicts, and returns predictions, embeddings and the encoded length. The caller passes
 * the speaker cache and FIFO in each time. Since the arrays are shared between calls, calls on one
 * object must not overlap.
 */
#include "Dezerezizi/Diarization/Sortformer/SortformerModels.h"

#include <limits>
#include <string>

#include "Dezerezizi/Diarization/Sortformer/SortformerArrays.h"
#include "Dezerezizi/Diarization/Sortformer/SortformerError.h"
#include "Dezerezizi/Diarization/Sortformer/SortformerLoading.h"
#include "Dezerezizi/Diarization/Sortformer/SortformerText.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/StringUtils.h"
#include "Dezerezizi/Foundation/SystemInfo.h"
#include "Dezerezizi/ModelRegistry/MLModelConfigurationUtils.h"
#include "Dezerezizi/ModelRegistry/ModelLoading.h"
#include "platform/foundation/System/OperatingSystemVersion.h"

namespace dezerezizi {

namespace fs = std::filesystem;
using platform::ml::ComputeUnits;
using platform::ml::Model;
using platform::ml::ModelConfiguration;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

namespace {

const AppLogger& modelsLogger() {
  static const AppLogger logger("SortformerModels");
  return logger;
}

// The length inputs are int32, and a plain cast could silently change an out-of-range value:
// 2147483648 throws here instead of turning negative.
std::int32_t lengthValue(std::int64_t value, const char* what) {
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
    throw SortformerError::invalidState(std::string(what) + " does not fit 32 bits: " + std::to_string(value));
  return static_cast<std::int32_t>(value);
}

// An output with the right name but another element type counts as absent, so runMainModel can go
// on to the next name or type.
std::optional<MultiArray> outputOf(const platform::ml::DictionaryFeatureProvider& out, std::string_view name,
                                   MultiArrayDataType type) {
  auto array = out.multiArray(name);
  if (!array || array->dataType() != type) return std::nullopt;
  return array;
}

// The variant's case name, as log lines show it.
std::string_view caseName(ModelNames::Sortformer::Variant variant) {
  using ModelNames::Sortformer::Variant;
  switch (variant) {
    case Variant::fastV2:
      return "fastV2";
    case Variant::fastV2_1:
      return "fastV2_1";
    case Variant::balancedV2:
      return "balancedV2";
    case Variant::balancedV2_1:
      return "balancedV2_1";
    case Variant::highContextV2:
      return "highContextV2";
    case Variant::highContextV2_1:
      return "highContextV2_1";
    case Variant::efficientV2_1:
      return "efficientV2_1";
  }
  // Only a value outside the enumerators gets here; the name affects just the log text.
  return "fastV2_1";
}

}  // namespace

// The arrays come from memoryOptimizer, so that member has to be initialised before them. Each
// data array has a leading dimension of 1, then frames, then values per frame; each length array
// holds one int32.
SortformerModels::SortformerModels(const SortformerConfig& config, Model model, double duration)
    : mainModel(std::move(model)),
      compilationDuration(duration),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()),
      chunkArray(memoryOptimizer->createAlignedArray({1, config.chunkMelFrames(), config.melFeatures},
                                                     MultiArrayDataType::float32)),
      chunkLengthArray(memoryOptimizer->createAlignedArray({1}, MultiArrayDataType::int32)),
      fifoArray(
          memoryOptimizer->createAlignedArray({1, config.fifoLen, config.preEncoderDims}, MultiArrayDataType::float32)),
      fifoLengthArray(memoryOptimizer->createAlignedArray({1}, MultiArrayDataType::int32)),
      spkcacheArray(memoryOptimizer->createAlignedArray({1, config.spkcacheLen, config.preEncoderDims},
                                                        MultiArrayDataType::float32)),
      spkcacheLengthArray(memoryOptimizer->createAlignedArray({1}, MultiArrayDataType::int32)) {}

// Errors thrown inside loadModelsWithRetry pass through unchanged; this function itself raises
// modelLoadFailed for a configuration without a bundle and for a result that lacks the bundle.
SortformerModels SortformerModels::loadFromHub(const SortformerConfig& config, std::optional<fs::path> cacheDirectory,
                                               std::optional<ComputeUnits> computeUnits,
                                               ProgressHandler progressHandler, std::stop_token stop) {
  const AppLogger& logger = modelsLogger();
  logger.info("Loading Sortformer models from HuggingFace...");
  // Started before the download, so the stored duration covers fetching as well as loading.
  const auto start = sortformer::LoadClock::now();
  const fs::path directory = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
  const auto bundle = ModelNames::Sortformer::modelPath(config);
  // Checked before anything is fetched, because the bundle name decides what to download.
  if (!bundle) throw SortformerError::modelLoadFailed("Unsupported Sortformer configuration");
  logger.info("Downloading Sortformer models from HuggingFace from bundle: " + *bundle + "...");
  const ComputeUnits units = computeUnits ? *computeUnits : defaultComputeUnits(config);
  SystemInfoReporter::shared().logOnce(logger);
  DownloadConfig download;
  download.timeout = 1800;
  download.minStallBytes = 1048576;
  download.stallWindow = 120;
  download.maxConcurrentFiles = 4;
  const auto loaded = ModelHub::loadModelsWithRetry<Model>(
      Repo::sortformer, {*bundle}, directory, units, *bundle, download, std::move(progressHandler),
      [](const fs::path& folder, const ModelConfiguration& configuration) {
        // Loads the folder as it is, without the compile step that load() has for packages.
        return Model::load(folder, configuration);
      },
      stop);
  const auto found = loaded.find(*bundle);
  if (found == loaded.end())
    throw SortformerError::modelLoadFailed("Failed to load Sortformer models from HuggingFace");
  const double seconds = sortformer::secondsSince(start);
  logger.info("Sortformer models loaded from HuggingFace in " + sortformer::fixed(seconds, 2) + "s");
  return SortformerModels(config, found->second, seconds);
}

SortformerModels SortformerModels::load(const SortformerConfig& config, const fs::path& mainModelPath,
                                        std::optional<ComputeUnits> computeUnits) {
  const AppLogger& logger = modelsLogger();
  logger.info("Loading Sortformer models from local paths (combined pipeline mode)");
  const auto start = sortformer::LoadClock::now();
  logger.info("Compiling main model...");
  ModelConfiguration configuration;
  configuration.computeUnits = computeUnits ? *computeUnits : defaultComputeUnits(config);
  // Only the ".mlpackage" extension triggers the compile; another path is loaded directly. Loader
  // errors reach the caller unconverted.
  Model model = sortformer::loadModel(mainModelPath, configuration, mainModelPath.extension() == ".mlpackage");
  logger.info("Loaded main Sortformer model (computeUnits=" +
              std::to_string(static_cast<std::int32_t>(configuration.computeUnits)) + ")");
  const double seconds = sortformer::secondsSince(start);
  logger.info("Models loaded in " + sortformer::fixed(seconds, 2) + "s");
  return SortformerModels(config, std::move(model), seconds);
}

// Returns cpuOnly only when three things hold together: a high-context variant, fp16 precision and
// less than 8 GiB of memory. Other combinations get all. Explicit units from the caller bypass
// this function in both loaders.
ComputeUnits SortformerModels::defaultComputeUnits(const SortformerConfig& config,
                                                   const PhysicalMemoryReader& physicalMemory) {
  using ModelNames::Sortformer::Variant;
  // modelVariant can be empty, and then compares unequal to both values. The dereference in the
  // warning below therefore happens only when a variant is set.
  const bool highContext =
      config.modelVariant == Variant::highContextV2 || config.modelVariant == Variant::highContextV2_1;
  if (!highContext || config.precision != ModelNames::Sortformer::ModelPrecision::fp16) return ComputeUnits::all;
  // A supplied reader replaces the host's figure, which lets a caller choose the memory size; an
  // empty one falls back to the host.
  const std::uint64_t bytes = physicalMemory ? physicalMemory() : SystemInfo::currentHost().physicalMemory;
  // 1073741824 bytes are one GiB: 6442450944 bytes give 6.0 and take the CPU branch, while exactly
  // 8 GiB does not.
  const double gib = static_cast<double>(bytes) / 1073741824.0;
  if (gib < 8) {
    modelsLogger().warning("Loading large fp16 " + std::string(caseName(*config.modelVariant)) + " head on a " +
                           sortformer::fixed(gib, 1) +
                           "GB device with .cpuOnly to avoid the multi-minute ANE compile hang. Use "
                           "SortformerConfig.precision = .palettized for an ANE-friendly ~330MB build, or pass "
                           "computeUnits explicitly to override.");
    return ComputeUnits::cpuOnly;
  }
  return ComputeUnits::all;
}

// All or nothing: one missing key gives no result, so a returned value has all five numbers read
// from the model's metadata.
std::optional<SortformerModels::EmbeddedConfig> SortformerModels::embeddedConfig() const {
  const auto& entries = mainModel.modelDescription().metadata.creatorDefined;
  const auto read = [&](const char* key) -> std::optional<std::int64_t> {
    const auto found = entries.find(key);
    if (found == entries.end()) return std::nullopt;
    return StringUtils::parseSignedDecimal(found->second);
  };
  const auto chunkLen = read("chunk_len");
  const auto left = read("chunk_left_context");
  const auto right = read("chunk_right_context");
  const auto fifo = read("fifo_len");
  const auto cache = read("spkcache_len");
  if (!chunkLen || !left || !right || !fifo || !cache) return std::nullopt;
  // Filled by position, so this order has to match the field order of EmbeddedConfig.
  return EmbeddedConfig{*chunkLen, *left, *right, *fifo, *cache};
}

// Although const, this writes the shared input arrays. The arrays keep their full size, so the
// three lengths say how many frames of each input count; an empty FIFO goes in with length 0.
SortformerModels::MainModelOutput SortformerModels::runMainModel(std::span<const float> chunk, std::int64_t chunkLength,
                                                                 std::span<const float> spkcache,
                                                                 std::int64_t spkcacheLength,
                                                                 std::span<const float> fifo,
                                                                 std::int64_t fifoLength) const {
  // The lengths are checked first, so one that does not fit throws before an array is changed.
  const std::int32_t chunkValid = lengthValue(chunkLength, "chunk length");
  const std::int32_t cacheValid = lengthValue(spkcacheLength, "speaker cache length");
  const std::int32_t fifoValid = lengthValue(fifoLength, "FIFO length");
  memoryOptimizer->optimizedCopy(chunk, chunkArray, 0, true);
  memoryOptimizer->optimizedCopy(fifo, fifoArray, 0, true);
  memoryOptimizer->optimizedCopy(spkcache, spkcacheArray, 0, true);
  chunkLengthArray.data<std::int32_t>()[0] = chunkValid;
  fifoLengthArray.data<std::int32_t>()[0] = fifoValid;
  spkcacheLengthArray.data<std::int32_t>()[0] = cacheValid;

  platform::ml::DictionaryFeatureProvider input({{"chunk", chunkArray},
                                                 {"chunk_lengths", chunkLengthArray},
                                                 {"spkcache", spkcacheArray},
                                                 {"spkcache_lengths", spkcacheLengthArray},
                                                 {"fifo", fifoArray},
                                                 {"fifo_lengths", fifoLengthArray}});
  const auto out = mainModel.prediction(input);

  MainModelOutput result;
  // The "_out" name wins when both are present as float32; the plain name is the fallback.
  auto preds = outputOf(out, "speaker_preds_out", MultiArrayDataType::float32);
  if (!preds) preds = outputOf(out, "speaker_preds", MultiArrayDataType::float32);
  if (!preds) throw SortformerError::inferenceFailed("Missing speaker_preds or speaker_preds_out");
  result.predictions = sortformer::floatValues(*preds);

  // An empty array counts as missing too, because value(0) below needs one element; the check is
  // repeated for the fallback.
  auto lengths = outputOf(out, "chunk_pre_encoder_lengths_out", MultiArrayDataType::int32);
  if (!lengths || lengths->count() == 0)
    lengths = outputOf(out, "chunk_pre_encoder_lengths", MultiArrayDataType::int32);
  if (!lengths || lengths->count() == 0)
    throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out");
  result.chunkLength = static_cast<std::int64_t>(lengths->value(0));

  // Three attempts: float32 under either name, then float16 under the "_out" name, which is tried
  // only from operating system version 15 on. Before that version, a model with only float16
  // embeddings ends in the error below.
  auto embeddings = outputOf(out, "chunk_pre_encoder_embs_out", MultiArrayDataType::float32);
  if (!embeddings) embeddings = outputOf(out, "chunk_pre_encoder_embs", MultiArrayDataType::float32);
  if (!embeddings && platform::operatingSystemAtLeast(15))
    embeddings = outputOf(out, "chunk_pre_encoder_embs_out", MultiArrayDataType::float16);
  if (!embeddings) throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_embs_out");
  result.chunkEmbeddings = sortformer::floatValues(*embeddings);
  return result;
}

}  // namespace dezerezizi
