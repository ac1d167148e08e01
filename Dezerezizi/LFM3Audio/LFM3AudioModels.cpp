/*
 * Turns a model pack folder into a loaded LFM3AudioModels, downloading the folder first when
 * asked. downloadAndLoad hands the folder to load, which runs loadUnwrapped and, if that throws
 * while the disk is nearly full, reports the shortage instead. loadUnwrapped reads the config, the
 * embedding table and the tokenizer path before it loads models through loadPackModel. Packages
 * compiled on the way are recorded in one shared LFM3AudioCompiledFolders, which deletes them when
 * its last owner goes, so whoever keeps the models must keep it too. The source of the free-space
 * figure can be replaced, and a mutex guards the replacement.
 */
#include "Dezerezizi/LFM3Audio/LFM3AudioModels.h"

#include <cstdio>
#include <system_error>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioError.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioInputs.h"
#include "Dezerezizi/ModelRegistry/MLModelConfigurationUtils.h"
#include "Dezerezizi/ModelRegistry/ModelLoading.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/ModelRegistry/Repo.h"
#include "platform/foundation/Errors/ExceptionText.h"
#include "platform/foundation/Files/AppFolders.h"
#include "platform/foundation/Files/FreeSpace.h"
#include "platform/ml/Folder/ModelCompiler.h"

namespace dezerezizi {
namespace fs = std::filesystem;
using platform::ml::ComputeUnits;

namespace {

const AppLogger& logger() {
  static const AppLogger instance("LFM3AudioModels");
  return instance;
}

std::mutex& sourceMutex() {
  static std::mutex mutex;
  return mutex;
}
// Touch the returned reference only with sourceMutex held. An empty function means that the real
// disk is measured.
std::function<std::optional<std::int64_t>()>& freeDiskSource() {
  static std::function<std::optional<std::int64_t>()> source;
  return source;
}

// Drops only the last extension and keeps leading folders: "a/b.mlpackage" becomes "a/b".
// loadPackModel adds its own extension to the result.
std::string withoutExtension(const std::string& package) { return fs::path(package).replace_extension().string(); }

bool usesGPU(ComputeUnits units) { return units == ComputeUnits::cpuAndGPU || units == ComputeUnits::all; }

}  // namespace

// Takes no lock, since destruction means no other owner is left. The error_code overload keeps a
// failed removal from throwing out of the destructor; such a folder simply stays on disk.
LFM3AudioCompiledFolders::~LFM3AudioCompiledFolders() {
  for (const auto& folder : folders_) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
}

// Locked because a deferred backbone stage may compile and add its folder long after the load has
// returned, on whichever thread first uses it.
void LFM3AudioCompiledFolders::add(fs::path folder) {
  std::lock_guard lock(mutex_);
  folders_.push_back(std::move(folder));
}

// Returns a copy, so the caller can walk it while another thread adds.
std::vector<fs::path> LFM3AudioCompiledFolders::folders() const {
  std::lock_guard lock(mutex_);
  return folders_;
}

namespace LFM3AudioPack {

// Loads coreml/<name>.mlmodelc if it exists, and otherwise compiles the .mlpackage of the same
// name beside it. If neither exists, the error names the .mlmodelc path. `name` must come without
// an extension; a `function` of nullopt leaves the configuration's function name unset.
platform::ml::Model loadPackModel(const std::string& name, const std::optional<std::string>& function,
                                  const fs::path& directory, ComputeUnits units,
                                  const std::shared_ptr<LFM3AudioCompiledFolders>& compiled) {
  const fs::path compiledPath = directory / "coreml" / (name + ".mlmodelc");
  fs::path package = compiledPath;
  package.replace_extension(".mlpackage");
  fs::path location = compiledPath;
  std::error_code error;
  if (!fs::exists(compiledPath, error)) {
    if (!fs::exists(package, error)) throw LFM3AudioError::modelNotFound("coreml/" + name + ".mlmodelc");
    // compileModel makes a private folder around the result; the folder
    // goes when the loaded value does.
    location = platform::ml::compileModel(package);
    // Records the private folder around the model, not just the model inside it. This comes before
    // the load below, so the folder is still cleaned up if that load throws.
    if (compiled) compiled->add(location.parent_path());
  }
  platform::ml::ModelConfiguration configuration;
  configuration.computeUnits = units;
  configuration.functionName = function;
  return platform::ml::Model::load(location, configuration);
}

// Returns nullopt when the amount is unknown, and callers then behave as if there were enough
// space. A replacement source's answer is passed on unchanged.
std::optional<std::int64_t> freeDiskBytes() {
  std::function<std::optional<std::int64_t>()> source;
  {
    // The source is copied under the lock and called after it is released, so a source that is
    // slow, or that itself calls setFreeDiskBytesSource, can't block on this mutex.
    std::lock_guard lock(sourceMutex());
    source = freeDiskSource();
  }
  if (source) return source();
  const std::int64_t bytes = platform::availableSpace(platform::folders::cacheHome());
  // A measured zero or less counts as unknown, not as a full disk.
  if (bytes <= 0) return std::nullopt;
  return bytes;
}

// Passing an empty function goes back to measuring the real disk.
void setFreeDiskBytesSource(std::function<std::optional<std::int64_t>()> source) {
  std::lock_guard lock(sourceMutex());
  freeDiskSource() = std::move(source);
}

// Only logs and never stops a load. It stays silent when none of the three parts may use the GPU,
// or when free space is unknown.
void warnIfLowDiskSpace(ComputeUnits languageModel, ComputeUnits offlineEncoder, ComputeUnits depthDecoder) {
  if (!usesGPU(languageModel) && !usesGPU(offlineEncoder) && !usesGPU(depthDecoder)) return;
  const auto free = freeDiskBytes();
  if (!free || *free > lowDiskLimit) return;
  // Whole decimal gigabytes, rounded down: 12'700'000'000 bytes are reported as 12.
  logger().warning("Only " + std::to_string(*free / 1'000'000'000) +
                   " GB free disk. A first LFM3-Audio load compiles several GB of GPU kernels into the Core ML "
                   "cache, and below 30 GB free the system can purge them mid-load (load errors, or an "
                   "MPSGraphTensorData abort on the first prediction). Free up disk space if that happens.");
}

}  // namespace LFM3AudioPack

// Loads the codec once per size, as functions "f1", "f4" and "f25" of one model, keyed by that
// size. The depth decoder has two forms: without a bundle, two Core ML functions plus a tables
// file; with one, only the bundle's path is kept and no depth model is loaded here.
LFM3AudioSpeechModels LFM3AudioSpeechModels::load(const fs::path& directory,
                                                  const std::optional<fs::path>& coreAIBundle,
                                                  const LFM3AudioComputeUnits& computeUnits,
                                                  const std::shared_ptr<LFM3AudioCompiledFolders>& compiled) {
  using LFM3AudioPack::loadPackModel;
  const std::string codecName(ModelNames::LFM3Audio::codecDecoder);
  std::map<std::int64_t, platform::ml::Model> codec;
  for (const std::int64_t size : {1, 4, 25}) {
    codec.emplace(size, loadPackModel(codecName, "f" + std::to_string(size), directory, computeUnits.codec, compiled));
  }
  // Just a starting value; both branches below replace it.
  std::variant<CoreMLDepth, CoreAIDepth> depth = CoreAIDepth{};
  if (!coreAIBundle) {
    const std::string depthName(ModelNames::LFM3Audio::depthDecoder);
    auto depthIn = loadPackModel(depthName, "depth_in", directory, computeUnits.depthDecoder, compiled);
    auto depthPass = loadPackModel(depthName, "depth_pass", directory, computeUnits.depthDecoder, compiled);
    auto tables = LFM3AudioArrays::readExactFile(directory / ModelNames::LFM3Audio::depthTablesFile,
                                                 LFM3AudioPack::depthTablesBytes);
    depth = CoreMLDepth{std::move(depthIn), std::move(depthPass), std::move(tables)};
  } else {
    depth = CoreAIDepth{*coreAIBundle};
  }
  auto codebook = LFM3AudioArrays::readExactFile(directory / ModelNames::LFM3Audio::codebookEmbeddingFile,
                                                 LFM3AudioPack::codebookBytes);
  auto head = LFM3AudioCodecHead::load(directory / ModelNames::LFM3Audio::codecHeadFile);
  return LFM3AudioSpeechModels{std::move(depth), std::move(codec), std::move(codebook), std::move(head)};
}

namespace {

// The small files are checked first, so a broken pack fails before any model is compiled or
// loaded.
LFM3AudioModels loadUnwrapped(const fs::path& directory, bool includeSpeech, const LFM3AudioComputeUnits& units) {
  using LFM3AudioPack::loadPackModel;
  LFM3AudioPack::warnIfLowDiskSpace(units.languageModel, units.offlineEncoder, units.depthDecoder);
  struct {
    LFM3AudioPackConfig config;
    LFM3AudioEmbeddingTable embedding;
    std::filesystem::path tokenizerURL;
    std::map<std::int64_t, platform::ml::Model> encoder;
    std::optional<LFM3AudioSpeechModels> speech;
    bool includesSpeech = false;
  } models;
  // Shared by this function, the deferred stage loaders and the returned value, so compiled
  // folders outlast whichever of them is dropped first.
  const auto compiled = std::make_shared<LFM3AudioCompiledFolders>();
  models.config = LFM3AudioPackConfig::load(directory / ModelNames::LFM3Audio::configFile);
  const auto& shape = models.config.embedding.shape;
  if (shape.size() != 2) throw LFM3AudioError::invalidModel("embedding shape");
  const std::int64_t vocab = shape[0], hidden = shape[1];
  // A negative or overflowing byte count is refused as a wrong shape.
  std::int64_t bytes = 0;
  // Works out vocab x hidden x 2 bytes, each multiplication checked. A shape of 65536 x 2048 gives
  // 134'217'728 entries and 268'435'456 bytes. Without the check, a negative product would turn
  // into a huge unsigned size in the cast below.
  if (vocab < 0 || hidden < 0 || __builtin_mul_overflow(vocab, hidden, &bytes) ||
      __builtin_mul_overflow(bytes, std::int64_t{2}, &bytes)) {
    throw LFM3AudioError::invalidModel("embedding shape");
  }
  auto table = LFM3AudioArrays::readExactFile(directory / ModelNames::LFM3Audio::embedTokensFile,
                                              static_cast<std::uint64_t>(bytes));
  const auto* data = reinterpret_cast<const std::uint16_t*>(table->bytes().data());
  // The span points into the file's bytes and owns nothing. `table` travels with it as the last
  // field to keep those bytes alive. Its length is in 16-bit entries, hence bytes / 2.
  models.embedding = LFM3AudioEmbeddingTable{
      vocab, hidden, std::span<const std::uint16_t>(data, static_cast<std::size_t>(bytes / 2)), table};
  models.tokenizerURL = directory / ModelNames::LFM3Audio::tokenizerFile;
  std::error_code error;
  // Only the path is stored, so a missing tokenizer is caught here rather than when the file is
  // first opened.
  if (!fs::exists(models.tokenizerURL, error)) throw LFM3AudioError::modelNotFound("assets/tokenizer.json");

  std::map<std::string, LFM3AudioStageModel> stages;
  const auto stageCount = static_cast<std::int64_t>(models.config.stages.size());
  for (const auto& call : models.config.backboneCalls()) {
    for (std::size_t k = 0; k < call.calls.size(); ++k) {
      const std::string& function = call.calls[k];
      // A stage model is identified by its position and function, so calls ["a", "b"] give the
      // keys "0:a" and "1:b". Backbone calls that share a key share one model, and the first call
      // to name it decides whether it is deferred.
      const std::string key = std::to_string(k) + ":" + function;
      if (stages.contains(key)) continue;
      // Must come before stages[k] is read: a call may list more functions than the config has
      // stages.
      if (static_cast<std::int64_t>(k) >= stageCount) throw LFM3AudioError::invalidModel("stage " + std::to_string(k));
      const std::string base = withoutExtension(models.config.stages[k].package);
      if (call.q == 13 || call.q == 16) {
        const ComputeUnits lm = units.languageModel;
        // Everything is captured by value because the loader runs after this function has
        // returned. The pack folder must therefore stay in place, and a failure then surfaces at
        // first use, outside the low-disk handling in load.
        stages.emplace(key, LFM3AudioStageModel::deferred([base, function, directory, lm, compiled] {
                         logger().info("Loading backbone " + base + " " + function + " on first use");
                         return loadPackModel(base, function, directory, lm, compiled);
                       }));
      } else {
        stages.emplace(
            key, LFM3AudioStageModel::loaded(loadPackModel(base, function, directory, units.languageModel, compiled)));
      }
    }
  }
  auto head = loadPackModel(withoutExtension(models.config.head.package), std::nullopt, directory, units.languageModel,
                            compiled);

  const std::string encoder(ModelNames::LFM3Audio::audioEncoder);
  // This size runs on the live encoder's compute units; the two larger ones below use the offline
  // encoder's.
  models.encoder.emplace(12, loadPackModel(encoder, "n12", directory, units.liveEncoder, compiled));
  for (const std::int64_t n : {96, 375}) {
    models.encoder.emplace(n,
                           loadPackModel(encoder, "n" + std::to_string(n), directory, units.offlineEncoder, compiled));
  }
  if (includeSpeech) models.speech = LFM3AudioSpeechModels::load(directory, std::nullopt, units, compiled);
  models.includesSpeech = models.speech.has_value();
  logger().info(std::string("Loaded LFM3-Audio-2B (coreml, speech: ") + (models.includesSpeech ? "true" : "false") +
                ")");
  // The values are matched to fields by position, so their order must follow the struct's
  // declaration. `compiled` goes along to keep the compiled folders on disk for as long as the
  // models live.
  return LFM3AudioModels{LFM3AudioBackend::coreML,
                         models.includesSpeech,
                         std::move(models.config),
                         std::move(models.embedding),
                         std::move(models.tokenizerURL),
                         LFM3AudioModels::CoreMLLanguageModel{std::move(stages), std::move(head)},
                         std::move(models.encoder),
                         std::move(models.speech),
                         compiled};
}

}  // namespace

LFM3AudioModels LFM3AudioModels::load(const fs::path& directory, LFM3AudioBackend backend, bool includeSpeech,
                                      const LFM3AudioComputeUnits& computeUnits,
                                      const std::optional<fs::path>& /*coreAIDirectory: never read*/) {
  try {
    if (backend == LFM3AudioBackend::coreAI) throw LFM3AudioError::unsupportedPlatform(LFM3AudioError::coreAIMessage);
    return loadUnwrapped(directory, includeSpeech, computeUnits);
  } catch (...) {
    // Free space is measured after the failure, because the load itself may have used it up. With
    // enough space, or an unknown amount, the bare throw passes on the original exception with its
    // type intact; otherwise its text is carried inside the low-disk error.
    const auto error = std::current_exception();
    const auto free = LFM3AudioPack::freeDiskBytes();
    if (!free || *free > LFM3AudioPack::lowDiskLimit) throw;
    throw LFM3AudioError::lowDiskSpace(*free, platform::exceptionText(error));
  }
}

LFM3AudioModels LFM3AudioModels::downloadAndLoad(LFM3AudioBackend backend, bool includeSpeech,
                                                 const LFM3AudioComputeUnits& computeUnits, ProgressHandler progress) {
  // Refused before the default models directory is even looked up.
  if (backend == LFM3AudioBackend::coreAI) throw LFM3AudioError::unsupportedPlatform(LFM3AudioError::coreAIMessage);
  return downloadAndLoad(MLModelConfigurationUtils::defaultModelsDirectory(), backend, includeSpeech, computeUnits,
                         std::move(progress));
}

LFM3AudioModels LFM3AudioModels::downloadAndLoad(const fs::path& base, LFM3AudioBackend backend, bool includeSpeech,
                                                 const LFM3AudioComputeUnits& computeUnits, ProgressHandler progress) {
  // Checked before anything is downloaded, though load would refuse this backend as well.
  if (backend == LFM3AudioBackend::coreAI) throw LFM3AudioError::unsupportedPlatform(LFM3AudioError::coreAIMessage);
  const fs::path coreAIFolder = base / std::string(Repo(Repo::lfm3AudioCoreAI).folderName());
  // Without speech the variant is "recognition". The same value selects the required files and the
  // download, so the two must not drift apart.
  const OptionalText variant = includeSpeech ? OptionalText{} : OptionalText{"recognition"};
  const auto required = ModelNames::requiredModels(Repo::lfm3Audio, variant);
  DownloadConfig download;
  download.timeout = 1800;
  download.minStallBytes = 1'048'576;
  download.stallWindow = 120;
  download.maxConcurrentFiles = 4;
  // The callback captures this function's locals by reference, so it may only run before this call
  // returns.
  return ModelHub::loadOrDownload(Repo::lfm3Audio, base, required, variant, download, std::move(progress),
                                  ModelHub::CacheCheck::repositoryAndCallerNames, [&](const fs::path& folder) {
                                    return LFM3AudioModels::load(folder, backend, includeSpeech, computeUnits,
                                                                 coreAIFolder);
                                  });
}

}  // namespace dezerezizi
