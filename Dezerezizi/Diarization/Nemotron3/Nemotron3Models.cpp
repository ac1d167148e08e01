/*
 * Loads the diarization model with its weight files and runs it on one chunk plus the streaming
 * state. loadFromHub() fills the cache folder, load() can take a local folder, and both end in
 * loadCompiled(), which builds the object. run() feeds the model chunk, cache and FIFO separately;
 * runSplit() does the projection on the CPU and packs all three into one sequence. Input arrays
 * and output backings are made once and reused, so calls on one object must not overlap, although
 * both methods are const. The results are copied into vectors before a call returns.
 */
#include "Dezerezizi/Diarization/Nemotron3/Nemotron3Models.h"

#include <cblas.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <system_error>

#include "Dezerezizi/Diarization/Nemotron3/Nemotron3Error.h"
#include "Dezerezizi/Diarization/Sortformer/SortformerLoading.h"
#include "Dezerezizi/Diarization/Sortformer/SortformerText.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/HalfToFloat.h"
#include "Dezerezizi/ModelRegistry/FolderDownload.h"
#include "Dezerezizi/ModelRegistry/HubText.h"
#include "Dezerezizi/ModelRegistry/MLModelConfigurationUtils.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/ModelRegistry/PathSafety.h"
#include "Dezerezizi/ModelRegistry/Repo.h"
#include "Dezerezizi/ModelRegistry/RevisionMarker.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/System/OperatingSystemVersion.h"
#include "platform/onnxrt/Core/DataType.h"
#include "platform/onnxrt/Exec/Parallel.h"
#include "platform/onnxrt/Kernels/PackedGemm.h"

namespace dezerezizi {

namespace fs = std::filesystem;
using platform::ml::ComputeUnits;
using platform::ml::Model;
using platform::ml::ModelConfiguration;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
namespace names = ModelNames::Nemotron3;

namespace {

// The rows match 8 mel frames of 128 values and the columns the 512 embedding values; runSplit()
// checks the configuration against both.
constexpr std::int64_t kN3ProjectionRows = 1024;
constexpr std::int64_t kN3ProjectionColumns = 512;
// 1024 * 512 * 4 = 2097152 bytes, the exact size the projection file must have.
constexpr std::size_t kN3ProjectionBytes = kN3ProjectionRows * kN3ProjectionColumns * sizeof(float);
// Goes into the bias of the sequence rows that hold no data, while rows with data get 0. The value
// is within the range of half floats, so it stays finite if narrowed.
constexpr float kN3MaskedBias = -30000.0f;

const AppLogger& n3ModelsLogger() {
  static const AppLogger logger("Nemotron3Models");
  return logger;
}

// The model file name becomes a path below the repository folder: one
// plain name, nothing that climbs or descends.
void n3CheckModelFileName(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos ||
      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos)
    throw Nemotron3Error::modelLoadFailed("Unsafe model file name \"" + name + "\"");
}

// The model takes its lengths as 32-bit integers; a value out of range throws here instead of
// being cut to another number.
std::int32_t n3Int32Length(std::int64_t value, const char* what) {
  if (value < 0 || value > std::numeric_limits<std::int32_t>::max())
    throw Nemotron3Error::invalidState(std::string(what) + " does not fit 32 bits: " + std::to_string(value));
  return static_cast<std::int32_t>(value);
}

// Any read error becomes an empty result, which the callers turn into an error naming the file and
// its folder.
std::optional<std::string> n3ReadBytes(const fs::path& path) {
  try {
    return platform::files::readWholeFile(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// `bytes` must hold at least count * 4 bytes, which the callers establish first. Copying avoids
// reading floats through a char pointer that need not be aligned for them.
std::vector<float> n3FloatsOf(const std::string& bytes, std::size_t count) {
  std::vector<float> out(count);
  if (count > 0) std::memcpy(out.data(), bytes.data(), count * sizeof(float));
  return out;
}

DownloadConfig n3DownloadSettings() {
  DownloadConfig c;
  c.timeout = 1800;
  c.minStallBytes = 1048576;
  c.stallWindow = 120;
  c.maxConcurrentFiles = 4;
  return c;
}

double n3Since(sortformer::LoadClock::time_point start) { return sortformer::secondsSince(start); }

// Turns an absent output into an inference error that names it.
MultiArray n3RequiredOutput(const platform::ml::DictionaryFeatureProvider& out, std::string_view name) {
  auto array = out.multiArray(name);
  if (!array) throw Nemotron3Error::inferenceFailed("Missing " + std::string(name) + " output");
  return *array;
}

}  // namespace

// The initialisers depend on the order of the members: the optimizer has to exist before the
// arrays it creates, and the backings read their types from `model`, since `loaded` is already
// moved from.
Nemotron3Models::Nemotron3Models(const Nemotron3Config& config, Model loaded, std::vector<float> silence,
                                 std::optional<std::vector<float>> projection, double duration)
    : model(std::move(loaded)),
      silenceEmbedding(std::move(silence)),
      preEncodeProjection(std::move(projection)),
      compilationDuration(duration),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()),
      chunkArray(memoryOptimizer->createAlignedArray({1, config.chunkMelFrames(), config.melFeatures},
                                                     MultiArrayDataType::float32)),
      chunkLengthArray(memoryOptimizer->createAlignedArray({1}, MultiArrayDataType::int32)),
      spkcacheArray(memoryOptimizer->createAlignedArray({1, config.spkcacheLen, config.preEncoderDims},
                                                        MultiArrayDataType::float32)),
      spkcacheLengthArray(memoryOptimizer->createAlignedArray({1}, MultiArrayDataType::int32)),
      fifoArray(
          memoryOptimizer->createAlignedArray({1, config.fifoLen, config.preEncoderDims}, MultiArrayDataType::float32)),
      fifoLengthArray(memoryOptimizer->createAlignedArray({1}, MultiArrayDataType::int32)),
      predsBacking(makeOutputBacking(model, "speaker_preds", {1, config.totalSequenceFrames(), config.numSpeakers})),
      hiresBacking(makeOutputBacking(model, "speaker_preds_10ms",
                                     {1, config.totalSequenceFrames() * config.upsampleFactor, config.numSpeakers})),
      predictionOptions(std::make_shared<platform::ml::PredictionOptions>()) {
  // Cache, FIFO and chunk with its contexts: 264 + 264 + 13 = 541 rows for the `low` preset. The
  // arrays get this fixed size, and shorter contents are marked as such on each call.
  const std::int64_t T = config.totalSequenceFrames();
  if (config.splitGraph) {
    packedArray = memoryOptimizer->createAlignedArray({1, T, config.preEncoderDims}, MultiArrayDataType::float32);
    attnBiasArray = MultiArray({1, 1, 1, T}, MultiArrayDataType::float32);
    outputMaskArray = MultiArray({1, T, 1}, MultiArrayDataType::float32);
  } else {
    // Only the undivided model returns chunk embeddings; in split mode runSplit() computes them
    // itself, so no backing is needed.
    embsBacking = makeOutputBacking(model, "chunk_pre_encode_embs", {1, config.chunkFrames(), config.preEncoderDims});
  }
  // The options refer to the backings by output name, so these keys must equal the names used to
  // create them and to read the results.
  predictionOptions->outputBackings.emplace("speaker_preds", predsBacking);
  predictionOptions->outputBackings.emplace("speaker_preds_10ms", hiresBacking);
  if (embsBacking) predictionOptions->outputBackings.emplace("chunk_pre_encode_embs", *embsBacking);
  // A projection of any other size is not packed, as pack() is told the fixed shape and would read
  // by it.
  if (preEncodeProjection && preEncodeProjection->size() * sizeof(float) == kN3ProjectionBytes) {
    // Split over the pool the model's own products use: OpenBLAS stays on
    // one thread beside the runtime, and a pool of its own would compete.
    packedProjection = platform::onnxrt::PackedMatrix::pack(preEncodeProjection->data(), kN3ProjectionColumns, false,
                                                            kN3ProjectionRows, kN3ProjectionColumns);
    const auto threads = model.configuration().intraOpThreads;
    projectionThreads = std::make_shared<const platform::onnxrt::Parallel>(
        threads ? *threads : platform::onnxrt::processCores());
  }
}

// The order of the steps matters: the name is checked before it becomes part of a path, an
// outdated cache goes before the tests for existing files, and the marker is written only once
// both downloads have returned.
Nemotron3Models Nemotron3Models::loadFromHub(const Nemotron3Config& config, std::optional<fs::path> cacheDirectory,
                                             ComputeUnits computeUnits, ProgressHandler progressHandler,
                                             std::stop_token stop) {
  n3CheckModelFileName(config.modelFileName);
  const Repo repo = Repo::nemotron3Diarization;
  const fs::path root = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
  const fs::path repositoryFolder = root / std::string(repo.folderName());
  const std::string relative = config.modelSubdirectory() + "/" + config.modelFileName;
  const fs::path modelURL = ModelHub::joinOrThrow(repositoryFolder, relative);

  invalidateStaleCache(repositoryFolder);
  std::error_code ignored;
  // The model counts as present when this file is in its folder. With an error code passed, a
  // failed test does not throw but reads as absent, which leads to a download.
  if (!fs::exists(modelURL / "coremldata.bin", ignored)) {
    n3ModelsLogger().info("Downloading " + relative + " from " + std::string(repo.remotePath()) + "...");
    ModelHub::downloadSubPath(repo, relative, repositoryFolder, n3DownloadSettings(), std::move(progressHandler), {},
                              std::nullopt, stop);
  }
  // The silence embedding is needed by both kinds of model, the projection only by the split one.
  std::vector<std::string> required{std::string(names::learnableSilenceEmbeddingFile)};
  if (config.splitGraph) required.emplace_back(names::preEncodeProjectionFile);
  // The transparent comparison lets the filter below look up a string_view without building a
  // string.
  std::set<std::string, std::less<>> missing;
  for (const auto& name : required)
    if (!fs::exists(repositoryFolder / name, ignored)) missing.insert(name);
  if (!missing.empty()) {
    // Fetches from the top of the repository, with a filter that is true for each path not in
    // `missing`. No progress is reported here, as the handler may already have been moved into the
    // model's download.
    ModelHub::downloadSubPath(
        repo, "", repositoryFolder, n3DownloadSettings(), {},
        [&](std::string_view path) { return missing.find(path) == missing.end(); }, std::nullopt, stop);
  }
  try {
    ModelHub::writeRevisionMarker(repositoryFolder, names::releaseTag, names::weightsMarkerFile);
  } catch (const std::exception&) {
    // The next load finds no marker and fetches everything again.
  }
  return loadCompiled(config, modelURL, repositoryFolder, computeUnits);
}

// A given directory must hold the model and the weight files side by side: the subfolder used in
// the hub cache is not added, and nothing is downloaded.
Nemotron3Models Nemotron3Models::load(const Nemotron3Config& config, std::optional<fs::path> directory,
                                      ComputeUnits computeUnits) {
  if (!directory) return loadFromHub(config, std::nullopt, computeUnits);
  n3CheckModelFileName(config.modelFileName);
  return loadCompiled(config, *directory / config.modelFileName, *directory, computeUnits);
}

// Takes the compiled model if it exists and otherwise the package of the same name beside it. The
// weight files are then read and their sizes checked before the object is built, so a wrong file
// fails here and not during a run.
Nemotron3Models Nemotron3Models::loadCompiled(const Nemotron3Config& config, const fs::path& modelURL,
                                              const fs::path& weightsFolder, ComputeUnits computeUnits) {
  n3CheckModelFileName(config.modelFileName);
  const auto start = sortformer::LoadClock::now();
  ModelConfiguration configuration;
  configuration.computeUnits = computeUnits;
  std::error_code ignored;
  std::optional<Model> model;
  if (fs::exists(modelURL, ignored)) {
    model = Model::load(modelURL, configuration);
  } else {
    // "Nemotron3Diarizer_low.mlmodelc" becomes "Nemotron3Diarizer_low.mlpackage" in the same
    // folder.
    fs::path package = modelURL;
    package.replace_extension("mlpackage");
    if (!fs::exists(package, ignored))
      throw Nemotron3Error::modelLoadFailed("Neither " + config.modelFileName + " nor its .mlpackage found at " +
                                            modelURL.parent_path().string());
    model = sortformer::loadModel(package, configuration, true);
  }

  const auto silenceBytes = n3ReadBytes(weightsFolder / names::learnableSilenceEmbeddingFile);
  if (!silenceBytes)
    throw Nemotron3Error::modelLoadFailed("Missing learnable_sil_emb.bin in " + weightsFolder.string());
  // The 512 floats of the default configuration take 2048 bytes.
  const std::size_t count = silenceBytes->size() / sizeof(float);
  if (static_cast<std::int64_t>(count) != config.preEncoderDims)
    throw Nemotron3Error::modelLoadFailed("learnable_sil_emb.bin has " + std::to_string(count) + " floats, expected " +
                                          std::to_string(config.preEncoderDims));
  std::optional<std::vector<float>> projection;
  if (config.splitGraph) {
    const auto bytes = n3ReadBytes(weightsFolder / names::preEncodeProjectionFile);
    // The size has to match exactly, as the later copy reads the full 1024 * 512 floats.
    if (!bytes || bytes->size() != kN3ProjectionBytes)
      throw Nemotron3Error::modelLoadFailed("Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in " +
                                            weightsFolder.string());
    projection = n3FloatsOf(*bytes, kN3ProjectionRows * kN3ProjectionColumns);
  }
  // Covers reading the weight files as well as the model.
  const double seconds = n3Since(start);
  n3ModelsLogger().info("Loaded Nemotron 3 diarization model in " + sortformer::fixed(seconds, 2) + "s");
  return Nemotron3Models(config, std::move(*model), n3FloatsOf(*silenceBytes, count), std::move(projection), seconds);
}

// Does nothing if the folder is absent or its marker matches the current release tag. Otherwise
// the whole folder goes, with all model variants in it, because the marker speaks for the folder
// and not for a single model.
void Nemotron3Models::invalidateStaleCache(const fs::path& repositoryFolder) {
  std::error_code error;
  // Looks at the entry itself without following a link, so a link whose target is gone still
  // counts as existing.
  const auto status = fs::symlink_status(repositoryFolder, error);
  if (error || !fs::exists(status)) return;
  if (ModelHub::markerMatches(repositoryFolder, names::releaseTag, names::weightsMarkerFile)) return;
  // Only the repository's own folder below a models root is ever removed.
  const fs::path normal = repositoryFolder.lexically_normal();
  // A path with a trailing slash has an empty file name; its parent path is then the same folder
  // without the slash, and the name test below can work on it.
  const fs::path folder = normal.has_filename() ? normal : normal.parent_path();
  // A caller's path may lead anywhere, so the folder must bear the repository's name and lie
  // inside its parent before anything is deleted.
  if (folder.filename() != Repo(Repo::nemotron3Diarization).folderName() ||
      !ModelHub::isInside(folder, folder.parent_path()))
    throw Nemotron3Error::modelLoadFailed("Refusing to remove " + repositoryFolder.string() +
                                          ": not the nemotron-3-diarization cache folder");
  // The marker's text serves the log line only; if it is unreadable, blank or not valid UTF-8,
  // this wording stays.
  std::string from = "an earlier release";
  if (const auto marker = ModelHub::readRevisionMarker(folder, names::weightsMarkerFile);
      marker && hubtext::isValidUtf8(*marker)) {
    const auto trimmed = hubtext::trimWhitespaceAndNewlines(*marker);
    if (!trimmed.empty()) from = std::string(trimmed);
  }
  n3ModelsLogger().info("Cached Nemotron 3 models are from " + from + "; replacing with " +
                        std::string(names::releaseTag) + ".");
  // A symbolic link is removed as a link; remove_all follows none below.
  if (fs::is_symlink(status)) {
    fs::remove(folder);
    return;
  }
  fs::remove_all(folder);
}

// Gives the backing the data type the model declares for that output. An output that is not
// declared, or is no array, gets the default type of makeMultiArray().
MultiArray Nemotron3Models::makeOutputBacking(const Model& model, std::string_view outputName,
                                              const std::vector<std::int64_t>& shape) {
  const auto& outputs = model.modelDescription().outputDescriptionsByName;
  const auto found = outputs.find(outputName);
  if (found == outputs.end() || found->second.type != platform::ml::FeatureType::multiArray)
    return makeMultiArray(shape);
  return makeMultiArray(shape, found->second.multiArrayConstraint.dataType);
}

MultiArray Nemotron3Models::makeMultiArray(const std::vector<std::int64_t>& shape,
                                           std::optional<MultiArrayDataType> dataType) {
  return MultiArray(shape, dataType ? *dataType : MultiArrayDataType::float16);
}

// Copies the chunk, cache and FIFO into the shared input arrays, with a length array beside each,
// then predicts and reads three outputs. `config` must have the sizes this object was built with.
Nemotron3Models::Output Nemotron3Models::run(std::span<const float> chunk, std::int64_t chunkLength,
                                             const Nemotron3StreamingState& state,
                                             const Nemotron3Config& config) const {
  const auto start = sortformer::LoadClock::now();
  memoryOptimizer->optimizedCopy(chunk, chunkArray, 0, true);
  memoryOptimizer->optimizedCopy(std::span<const float>(state.spkcache), spkcacheArray, 0, true);
  memoryOptimizer->optimizedCopy(std::span<const float>(state.fifo), fifoArray, 0, true);
  // These conversions can throw; the model has not been called then.
  chunkLengthArray.data<std::int32_t>()[0] = n3Int32Length(chunkLength, "chunk length");
  spkcacheLengthArray.data<std::int32_t>()[0] = n3Int32Length(state.spkcacheLength, "speaker cache length");
  fifoLengthArray.data<std::int32_t>()[0] = n3Int32Length(state.fifoLength, "FIFO length");
  const platform::ml::DictionaryFeatureProvider input({{"chunk", chunkArray},
                                                       {"chunk_lengths", chunkLengthArray},
                                                       {"spkcache", spkcacheArray},
                                                       {"spkcache_lengths", spkcacheLengthArray},
                                                       {"fifo", fifoArray},
                                                       {"fifo_lengths", fifoLengthArray}});
  Output result;
  result.inputPrepSeconds = n3Since(start);
  const auto predicted = sortformer::LoadClock::now();
  const auto out = predictWithBackingFallback(input);
  const auto read = sortformer::LoadClock::now();
  // The same time point ends the prediction and starts the readback, so the two stages leave no
  // gap.
  result.predictSeconds = std::chrono::duration<double>(read - predicted).count();
  // A missing output is never read from its backing: the model did not
  // write it.
  const MultiArray preds = n3RequiredOutput(out, "speaker_preds");
  const MultiArray hires = n3RequiredOutput(out, "speaker_preds_10ms");
  const MultiArray embs = n3RequiredOutput(out, "chunk_pre_encode_embs");
  // Copied out at once, as the arrays may be backings that the next prediction writes to again.
  result.predictions = readFloats(preds);
  result.highResPredictions = readFloats(hires);
  result.chunkEmbeddings = readFloats(embs);
  const std::int64_t s = std::max<std::int64_t>(config.subsamplingFactor, 1);
  // A partly filled model frame counts as one: 75 mel frames with a factor of 8 give (75 + 7) / 8
  // = 10. The lower bound on `s` avoids a division by zero.
  result.chunkLength = (std::max<std::int64_t>(chunkLength, 0) + s - 1) / s;
  result.readbackSeconds = n3Since(read);
  return result;
}

// Does outside the model what run() leaves to it: projects the mel frames to embeddings, then lays
// cache, FIFO and chunk end to end without gaps. One bias and one mask array take the place of the
// three lengths.
Nemotron3Models::Output Nemotron3Models::runSplit(std::span<const float> chunk, std::int64_t chunkLength,
                                                  const Nemotron3StreamingState& state,
                                                  const Nemotron3Config& config) const {
  // The constructor makes these arrays for a split configuration only, and the projection is
  // optional in its own right.
  if (!packedArray || !attnBiasArray || !outputMaskArray || !preEncodeProjection)
    throw Nemotron3Error::invalidState("runSplit called on a non-split configuration");
  const std::int64_t D = config.preEncoderDims, s = config.subsamplingFactor;
  const std::int64_t width = s * config.melFeatures;
  // Both products below work with the projection's fixed shape, so any other size has to stop
  // here.
  if (width != kN3ProjectionRows || D != kN3ProjectionColumns)
    throw Nemotron3Error::invalidState("the projection is [1024, 512]; the configuration needs [" +
                                       std::to_string(width) + ", " + std::to_string(D) + "]");
  // One projection row is 8 mel frames of 128 values laid end to end. A chunk of 104 mel frames
  // can therefore be read as 13 rows of 1024 without rearranging it.
  const std::int64_t L = config.chunkFrames();
  const std::int64_t T = config.spkcacheLen + config.fifoLen + L;
  const auto start = sortformer::LoadClock::now();

  // A chunk shorter than the chunk array reads as zeros behind it.
  const auto values = static_cast<std::size_t>(L * width);
  std::vector<float> padded;
  const float* rows = chunk.data();
  // A chunk that is long enough is used in place, so `chunk` has to stay alive until the product
  // is done.
  if (chunk.size() < values) {
    padded.assign(values, 0.0f);
    std::copy(chunk.begin(), chunk.end(), padded.begin());
    rows = padded.data();
  }
  Output result;
  result.chunkEmbeddings.assign(static_cast<std::size_t>(L * D), 0.0f);
  // Both branches compute the same product, L x 1024 times 1024 x 512, giving L x 512. The packed
  // one is taken when packing worked; `projectionThreads` is set together with it, so it can be
  // used here unchecked.
  if (L > 0 && packedProjection && packedProjection->usable()) {
    packedProjection->multiply(L, rows, width, result.chunkEmbeddings.data(), D, false, *projectionThreads);
  } else if (L > 0) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(L), static_cast<int>(D),
                static_cast<int>(width), 1.0f, rows, static_cast<int>(width), preEncodeProjection->data(),
                static_cast<int>(D), 0.0f, result.chunkEmbeddings.data(), static_cast<int>(D));
  }
  // Model frames with data, rounded up and never more than the chunk holds. Together with the
  // limits on K and F this keeps n within T: a cache of 100, a FIFO of 20 and a chunk of 13 give n
  // = 133 out of 541.
  const std::int64_t A = std::min(L, (std::max<std::int64_t>(chunkLength, 0) + s - 1) / s);
  const std::int64_t K = std::clamp<std::int64_t>(state.spkcacheLength, 0, config.spkcacheLen);
  const std::int64_t F = std::clamp<std::int64_t>(state.fifoLength, 0, config.fifoLen);
  const std::int64_t n = K + F + A;

  float* packed = packedArray->data<float>();
  // The source of a row follows from its index alone, so separate ranges can be filled in any
  // order and on different threads. With K = 100 and F = 20, row 110 is FIFO row 10 and row 125 is
  // chunk row 5. Rows from n on must be zeroed, as the array still holds the previous call's data.
  const auto fillRows = [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t r = first; r < last; ++r) {
      float* row = packed + r * D;
      if (r < K) std::copy_n(state.spkcache.begin() + r * D, D, row);
      else if (r < K + F) std::copy_n(state.fifo.begin() + (r - K) * D, D, row);
      else if (r < n) std::copy_n(result.chunkEmbeddings.begin() + (r - K - F) * D, D, row);
      else std::fill_n(row, D, 0.0f);
    }
  };
  // Rows side by side on the model's threads: most of them come from
  // memory, out of cache after the model's last call.
  if (projectionThreads) projectionThreads->forRange(T, 16, [&](std::int64_t b, std::int64_t e) { fillRows(b, e); });
  else fillRows(0, T);
  float* bias = attnBiasArray->data<float>();
  float* mask = outputMaskArray->data<float>();
  // Rows with data get bias 0 and mask 1, the rest the large negative bias and mask 0. Both arrays
  // are written in full because n changes from call to call.
  std::fill(bias, bias + n, 0.0f);
  std::fill(bias + n, bias + T, kN3MaskedBias);
  std::fill(mask, mask + n, 1.0f);
  std::fill(mask + n, mask + T, 0.0f);
  const platform::ml::DictionaryFeatureProvider input(
      {{"packed", *packedArray}, {"attn_bias", *attnBiasArray}, {"output_mask", *outputMaskArray}});
  result.inputPrepSeconds = n3Since(start);
  const auto predicted = sortformer::LoadClock::now();
  const auto out = predictWithBackingFallback(input);
  const auto read = sortformer::LoadClock::now();
  result.predictSeconds = std::chrono::duration<double>(read - predicted).count();
  // Only two outputs are read, as the chunk embeddings are already in `result` from the product
  // above.
  result.predictions = readFloats(n3RequiredOutput(out, "speaker_preds"));
  result.highResPredictions = readFloats(n3RequiredOutput(out, "speaker_preds_10ms"));
  // `chunkEmbeddings` has L rows, of which the first A stand for real audio.
  result.chunkLength = A;
  result.readbackSeconds = n3Since(read);
  return result;
}

// Tries the prediction with the prepared output arrays and, on any standard exception, once more
// without them. An error of the second try goes to the caller.
platform::ml::DictionaryFeatureProvider Nemotron3Models::predictWithBackingFallback(
    const platform::ml::FeatureProvider& input) const {
  try {
    return model.prediction(input, *predictionOptions);
  } catch (const std::exception& error) {
    // Without backings a second try would repeat the same call, so the error is passed on.
    if (predictionOptions->outputBackings.empty()) throw;
    n3ModelsLogger().warning(std::string("Output backings rejected (") + error.what() + "); retrying without them");
    // Cleared for good: later calls go without backings too and do not fail first each time. The
    // options are held by a shared pointer, so copies of this object that share it are affected as
    // well.
    predictionOptions->outputBackings.clear();
    return model.prediction(input, *predictionOptions);
  }
}

// Returns the elements in row order without any padding between rows. Half and single floats with
// a contiguous last axis are copied row by row; every other type or layout is read element by
// element, which is slower but makes no assumption about memory.
std::vector<float> Nemotron3Models::readFloats(const MultiArray& array) {
  const auto& shape = array.shape();
  const auto& strides = array.strides();
  const std::int64_t count = array.count();
  std::vector<float> out;
  if (count <= 0) return out;
  const auto elementwise = [&] {
    out.resize(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    return out;
  };
  const auto type = array.dataType();
  if (type != MultiArrayDataType::float32 && type != MultiArrayDataType::float16) return elementwise();
  // Copying a row as a block needs its values next to each other, that is, a step of 1 on the last
  // axis.
  if (strides.empty() || strides.back() != 1) return elementwise();
  const std::size_t rank = shape.size();
  // Starts out as a single row of all elements, which holds for a dense array of any shape.
  std::int64_t rows = 1, columns = count, rowStride = count;
  bool leadingOnes = rank >= 2;
  // With all axes before the last two equal to 1, the array is a plain matrix whose rows may lie
  // apart. Shape [1, 541, 8] with a row stride of 16 gives 541 rows of 8 values, 16 apart.
  for (std::size_t d = 0; d + 2 < rank && leadingOnes; ++d) leadingOnes = shape[d] == 1;
  if (leadingOnes) {
    rows = shape[rank - 2];
    columns = shape[rank - 1];
    rowStride = strides[rank - 2];
  } else if (strides != MultiArray::denseStrides(shape)) {
    // Several blocks with gaps between them fit neither the matrix nor the single row.
    return elementwise();
  }
  out.resize(static_cast<std::size_t>(rows * columns));
  // The last row counts with its columns only, so nothing is read behind it: 540 * 16 + 8 = 8648
  // in the example above, not 541 * 16.
  const std::int64_t span = (rows - 1) * rowStride + columns;
  std::vector<float> widened;
  const float* source = nullptr;
  if (type == MultiArrayDataType::float32) {
    source = array.data<float>();
  } else {
    // Widens the whole stretch in one call, padding included; the row copy below then leaves the
    // padding out.
    widened.resize(static_cast<std::size_t>(span));
    const std::uint16_t* halves = array.data<std::uint16_t>();
    // Both converters fill `widened` with the same number of values, but they take source and
    // destination in opposite order.
    if (platform::operatingSystemAtLeast(15)) {
      platform::onnxrt::halvesToFloats(halves, widened.data(), span);
    } else {
      halfToFloat(widened.data(), halves, span);
    }
    source = widened.data();
  }
  // Source rows are `rowStride` apart and result rows `columns`, which is where the padding drops
  // out.
  for (std::int64_t r = 0; r < rows; ++r) std::copy_n(source + r * rowStride, columns, out.begin() + r * columns);
  return out;
}

}  // namespace dezerezizi
