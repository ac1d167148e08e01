/*
 * Loads the speech models from one folder and hands them out under a single mutex. loadIfNeeded
 * makes sure the files are there, records the folder, reads the configuration and fills the model
 * slots; the accessors then return the slots' contents or throw notInitialized. The text encoder's
 * slot doubles as the mark of a finished load, so it is filled last. Bucketed vector estimators
 * are left out of that load: vectorEstimator picks, loads and keeps them by length.
 */
#include "Dezerezizi/Supertonic3/Supertonic3ModelStore.h"

#include <chrono>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/ModelRegistry/LocalValidation.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/Supertonic3/Supertonic3Error.h"
#include "Dezerezizi/Supertonic3/Supertonic3ResourceDownloader.h"
#include "Dezerezizi/TtsFrontEnd/TtsModelBundles.h"
#include "platform/foundation/Files/WholeFile.h"

namespace dezerezizi {

namespace fs = std::filesystem;
namespace Names = ModelNames::Supertonic3;
using platform::ml::Model;

namespace {

const AppLogger& supertonicStoreLogger() {
  static const AppLogger instance("com.zoviva", "Supertonic3ModelStore");
  return instance;
}

std::string supertonicCompiledName(std::string_view stem) { return std::string(stem) + ".mlmodelc"; }

}  // namespace

Supertonic3ModelStore::Loader Supertonic3ModelStore::defaultLoader() { return TtsModelBundles::directLoader(); }

Supertonic3ModelStore::Supertonic3ModelStore(std::optional<fs::path> directory, ComputeUnits computeUnits,
                                             Supertonic3VectorEstimator veOption, Loader loader)
    : directory_(std::move(directory)), computeUnits_(computeUnits), veOption_(veOption), loader_(std::move(loader)) {}

// Takes no lock and reads only the constant loader_, so loadIfNeeded and vectorEstimator can call
// it while they hold the mutex, which is not recursive.
Model Supertonic3ModelStore::loadModel(const fs::path& folder, const std::string& name,
                                       const ModelConfiguration& configuration) const {
  return TtsModelBundles::loadBundle<Supertonic3Error>(loader_, folder, name, configuration, supertonicStoreLogger());
}

void Supertonic3ModelStore::readConfiguration(const fs::path& folder) {
  const fs::path file = folder / std::string(Names::ttsConfigFile);
  // A missing file is an accepted case and returns without a warning; only a file that is there
  // but fails to decode logs one.
  if (!ModelHub::itemExists(file)) return;
  try {
    // config_ is assigned only once the decode has returned, so a bad file leaves the former
    // values whole. The error stops here and the models still load.
    config_ = Supertonic3Config::decodeText(platform::files::readWholeFile(file));
  } catch (const std::exception& error) {
    supertonicStoreLogger().warning(std::string("Failed to decode tts.json (") + error.what() +
                                    "); using compile-time defaults");
  }
}

void Supertonic3ModelStore::loadIfNeeded() {
  {
    std::lock_guard lock(mutex_);
    // The lock ends with this block, since the next step may download. Callers arriving together
    // can each reach ensureAssets, which is why the slot is tested again afterwards.
    if (textEncoderModel_) return;
  }
  const fs::path folder = Supertonic3ResourceDownloader::ensureAssets(directory_, veOption_.variantTag());
  std::lock_guard lock(mutex_);
  // Another call may have loaded meanwhile.
  if (textEncoderModel_) return;
  // Recorded before the models load, so the folder stays known even when a load below throws.
  // Bucket loads and modelDirectory depend on it.
  repoDirectory_ = folder;
  readConfiguration(folder);
  supertonicStoreLogger().info("Loading Supertonic-3 CoreML models from " + folder.string() + "\u2026");
  const auto start = std::chrono::steady_clock::now();
  ModelConfiguration configuration;
  configuration.computeUnits = computeUnits_;
  // The text encoder last: its presence says "loaded".
  std::optional<Model> textEncoder = loadModel(folder, supertonicCompiledName(Names::textEncoder), configuration);
  // These slots fill as each model loads, while the text encoder waits in a local. If the vocoder
  // fails, the new duration predictor stays in its slot, the local is dropped, and the next call
  // finds no text encoder and loads the whole set again.
  durationPredictorModel_ = loadModel(folder, supertonicCompiledName(Names::durationPredictor), configuration);
  vocoderModel_ = loadModel(folder, supertonicCompiledName(Names::vocoder), configuration);
  // The bucketed family has one file per length, and the length is known only at synthesis, so
  // nothing is loaded for it here.
  if (veOption_.family() != Supertonic3VectorEstimator::Family::aneBucketed) {
    ModelConfiguration estimator;
    // A cpuOnly setting wins for each family. Otherwise a dynamic estimator gets cpuAndGPU even
    // when the store was set to all or cpuAndNeuralEngine, and the remaining family keeps the
    // store's setting.
    estimator.computeUnits = computeUnits_ == ComputeUnits::cpuOnly ? ComputeUnits::cpuOnly
                             : veOption_.family() == Supertonic3VectorEstimator::Family::dynamic
                                 ? ComputeUnits::cpuAndGPU
                                 : computeUnits_;
    vectorEstimatorModel_ = loadModel(folder, veOption_.modelFiles().front(), estimator);
  }
  // From here on, loadIfNeeded returns at once. Setting this earlier would let a load that failed
  // halfway pass for a complete one.
  textEncoderModel_ = std::move(textEncoder);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  supertonicStoreLogger().info("Supertonic-3 models loaded in " + TtsModelBundles::twoDecimals(elapsed.count()) + "s");
}

// Returned by value, as in the two accessors below, so the caller holds no reference into a slot
// that unload may empty once the lock is gone.
Model Supertonic3ModelStore::textEncoder() const {
  std::lock_guard lock(mutex_);
  if (!textEncoderModel_) throw Supertonic3Error::notInitialized();
  return *textEncoderModel_;
}

Model Supertonic3ModelStore::durationPredictor() const {
  std::lock_guard lock(mutex_);
  if (!durationPredictorModel_) throw Supertonic3Error::notInitialized();
  return *durationPredictorModel_;
}

Model Supertonic3ModelStore::vocoder() const {
  std::lock_guard lock(mutex_);
  if (!vocoderModel_) throw Supertonic3Error::notInitialized();
  return *vocoderModel_;
}

// Without buckets, the one model is returned with the length asked for. With buckets, the length
// returned is the bucket's: a request for 130 yields the 256 model and 256, so callers must go by
// the returned length and not their own.
Supertonic3ModelStore::Estimator Supertonic3ModelStore::vectorEstimator(std::int64_t latentLength) {
  std::lock_guard lock(mutex_);
  if (veOption_.family() != Supertonic3VectorEstimator::Family::aneBucketed) {
    if (!vectorEstimatorModel_) throw Supertonic3Error::notInitialized();
    return {*vectorEstimatorModel_, latentLength};
  }
  std::optional<int> bucket;
  // Takes the first length that fits, which is the smallest because the lengths ascend: 128 stays
  // at 128, 129 goes to 256, and 513 finds none and is refused below.
  for (const int length : Names::aneBucketLengths) {
    if (length >= latentLength) {
      bucket = length;
      break;
    }
  }
  if (!bucket) {
    throw Supertonic3Error::inferenceFailed("vector_estimator", "latent length " + std::to_string(latentLength) +
                                                                    " exceeds largest ANE bucket 512; use a dynamic "
                                                                    "VectorEstimator");
  }
  // Keyed by bucket, not by request, so lengths 130 and 200 share one loaded model.
  if (const auto found = bucketModels_.find(*bucket); found != bucketModels_.end()) return {found->second, *bucket};
  if (!repoDirectory_) throw Supertonic3Error::notInitialized();
  ModelConfiguration configuration;
  // Buckets ask for the Neural Engine whatever the store's setting, cpuAndGPU included; only
  // cpuOnly is respected as it stands.
  configuration.computeUnits =
      computeUnits_ == ComputeUnits::cpuOnly ? ComputeUnits::cpuOnly : ComputeUnits::cpuAndNeuralEngine;
  Model model = loadModel(*repoDirectory_, *veOption_.bucketFile(*bucket), configuration);
  // Reached only when the load succeeded, so a failed bucket leaves no entry and the next request
  // tries it again.
  bucketModels_.insert_or_assign(*bucket, model);
  return {model, *bucket};
}

fs::path Supertonic3ModelStore::modelDirectory() const {
  std::lock_guard lock(mutex_);
  if (!repoDirectory_) throw Supertonic3Error::notInitialized();
  return *repoDirectory_;
}

// Must not lock here: modelDirectory takes the same non-recursive mutex, and a second lock on this
// thread would be undefined behaviour, typically a deadlock.
fs::path Supertonic3ModelStore::unicodeIndexerURL() const {
  return modelDirectory() / std::string(Names::unicodeIndexerFile);
}

std::optional<fs::path> Supertonic3ModelStore::repoDirectory() const {
  std::lock_guard lock(mutex_);
  return repoDirectory_;
}

// Before loadIfNeeded has read a file, this is the default-constructed configuration, not an
// error.
Supertonic3Config Supertonic3ModelStore::config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

void Supertonic3ModelStore::unload() {
  std::lock_guard lock(mutex_);
  // Emptying this slot also clears the loaded mark, so the next loadIfNeeded loads again instead
  // of returning at once.
  textEncoderModel_.reset();
  durationPredictorModel_.reset();
  vocoderModel_.reset();
  vectorEstimatorModel_.reset();
  bucketModels_.clear();
}

}  // namespace dezerezizi
