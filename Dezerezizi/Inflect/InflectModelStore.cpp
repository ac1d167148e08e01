/*
 * Loads the models of one Inflect variant on demand and hands out copies of them under one mutex.
 * loadIfNeeded finds or fetches the folder, records it and loads the encoder; bucketModel then
 * maps a frame count to a bucket and loads that synthesizer from the recorded folder. Both go
 * through loadModel, which turns load errors into InflectError. After unload the folder is still
 * recorded, so bucketModel works at once, while requireEncoder throws until loadIfNeeded has run
 * again.
 */
#include "Dezerezizi/Inflect/InflectModelStore.h"

#include <exception>
#include <vector>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Inflect/InflectConstants.h"
#include "Dezerezizi/Inflect/InflectError.h"
#include "Dezerezizi/Inflect/InflectResourceDownloader.h"
#include "Dezerezizi/ModelRegistry/LocalValidation.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"

namespace dezerezizi {

namespace fs = std::filesystem;
using platform::ml::Model;

namespace {

const AppLogger& inflectStoreLogger() {
  static const AppLogger instance("com.zoviva", "InflectModelStore");
  return instance;
}

}  // namespace

InflectModelStore::Loader InflectModelStore::defaultLoader() {
  return [](const fs::path& folder, const ModelConfiguration& configuration) { return Model::load(folder, configuration); };
}

int InflectModelStore::frameBucket(std::int64_t frames) {
  // The first match is the smallest bucket only because the constants are listed in ascending
  // order. 2048 frames still fit the largest bucket, while 2049 leave the loop and throw; zero or
  // a negative count gets the first bucket.
  for (const int bucket : InflectConstants::frameBuckets) {
    if (bucket >= frames) return bucket;
  }
  throw InflectError::durationOverflow(frames, InflectConstants::maxFrames);
}

InflectModelStore::InflectModelStore(InflectVariant variant, std::optional<fs::path> directory,
                                     ComputeUnits computeUnits, Loader loader)
    : variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits), loader_(std::move(loader)) {}

// Takes no lock itself: loadIfNeeded and bucketModel call it with mutex_ held, and one thread
// cannot lock a std::mutex twice.
Model InflectModelStore::loadModel(const fs::path& folder, const std::string& name) const {
  const fs::path bundle = folder / name;
  // Checked outside the try block, so an absent bundle is reported as modelFileNotFound and not
  // rewrapped as corruptedModel.
  if (!ModelHub::itemExists(bundle)) throw InflectError::modelFileNotFound(name);
  ModelConfiguration configuration;
  configuration.computeUnits = computeUnits_;
  try {
    return loader_(bundle, configuration);
  } catch (const std::exception& e) {
    throw InflectError::corruptedModel(name, e.what());
  } catch (...) {
    throw InflectError::corruptedModel(name, "unknown error");
  }
}

void InflectModelStore::loadIfNeeded() {
  {
    std::lock_guard lock(mutex_);
    if (encoderModel_) return;
  }
  const fs::path folder = InflectResourceDownloader::ensureModels(variant_, directory_);
  std::lock_guard lock(mutex_);
  // Stored before the encoder loads, so if that load throws, bucketModel can still use the folder
  // and a later loadIfNeeded tries the encoder again.
  repoDirectory_ = folder;
  encoderModel_ = loadModel(folder, std::string(ModelNames::Inflect::encoderFile));
  inflectStoreLogger().info("Inflect " + std::string(InflectVariants::rawValue(variant_)) + " encoder loaded from " +
                            folder.string());
}

Model InflectModelStore::requireEncoder() const {
  std::lock_guard lock(mutex_);
  if (!encoderModel_) throw InflectError::notInitialized();
  return *encoderModel_;
}

std::pair<Model, int> InflectModelStore::bucketModel(std::int64_t frames) {
  const int bucket = frameBucket(frames);
  std::lock_guard lock(mutex_);
  if (const auto found = bucketModels_.find(bucket); found != bucketModels_.end()) return {found->second, bucket};
  if (!repoDirectory_) throw InflectError::notInitialized();
  // A throw here leaves the map unchanged, so the next request for this bucket tries the load
  // again.
  Model model = loadModel(*repoDirectory_, ModelNames::Inflect::synthesizerFile(bucket));
  bucketModels_.insert_or_assign(bucket, model);
  inflectStoreLogger().info("Inflect " + std::string(InflectVariants::rawValue(variant_)) + " synthesizer bucket f" +
                            std::to_string(bucket) + " loaded");
  return {model, bucket};
}

void InflectModelStore::unload() {
  std::lock_guard lock(mutex_);
  encoderModel_.reset();
  bucketModels_.clear();
}

std::optional<fs::path> InflectModelStore::repoDirectory() const {
  std::lock_guard lock(mutex_);
  return repoDirectory_;
}

bool InflectModelStore::hasEncoder() const {
  std::lock_guard lock(mutex_);
  return encoderModel_.has_value();
}

std::vector<int> InflectModelStore::loadedBuckets() const {
  std::lock_guard lock(mutex_);
  std::vector<int> out;
  for (const auto& [bucket, model] : bucketModels_) out.push_back(bucket);
  return out;
}

}  // namespace dezerezizi
