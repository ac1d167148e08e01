/*
 * Keeps compiled models in maps that start empty and fill on demand. loadIfNeeded comes first: it
 * resolves the folder, remembers it and loads one model per stage. The per-stage getters then read
 * from that map, while the token-count getters go through bucketModel, which picks either the
 * default model or a bucket's. Buckets rely on the remembered folder, so they too fail with
 * notInitialized until loadIfNeeded has got past its download. Both loading paths end in
 * loadBundle, which pairs the stage with its compute units.
 */
#include "Dezerezizi/StyleTTS2/StyleTTS2ModelStore.h"

#include <chrono>
#include <string>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2Constants.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2Error.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2ResourceDownloader.h"
#include "Dezerezizi/TtsFrontEnd/TtsModelBundles.h"

namespace dezerezizi {

namespace fs = std::filesystem;
using platform::ml::Model;

namespace {

const AppLogger& styleTts2StoreLogger() {
  static const AppLogger instance("com.zoviva", "StyleTTS2ModelStore");
  return instance;
}

}  // namespace

StyleTTS2ModelStore::Loader StyleTTS2ModelStore::defaultLoader() { return TtsModelBundles::directLoader(); }

std::string_view StyleTTS2ModelStore::fileName(Stage stage) noexcept {
  switch (stage) {
    case Stage::textEncoder: return "text_encoder_fp16.mlmodelc";
    case Stage::bert: return "bert_fp16.mlmodelc";
    case Stage::refEncoder: return "ref_encoder_fp16.mlmodelc";
    case Stage::fusedDiffusionSampler: return "fused_diffusion_sampler_fp16.mlmodelc";
    case Stage::durationPredictor: return "duration_predictor_fp16.mlmodelc";
    case Stage::fusedF0nHarSource: return "fused_f0n_har_source.mlmodelc";
    case Stage::decoderPre: return "decoder_pre_fp16.mlmodelc";
    case Stage::decoderUpsample: return "decoder_upsample_fp16.mlmodelc";
  }
  // Reached only by a value outside the enumeration, since each named stage returns above.
  return {};
}

std::string StyleTTS2ModelStore::bucketFileName(Stage stage, int bucket) {
  // Any stage other than bert gets the sampler's stem, so a caller must pass one of these two.
  // bucketModel is called with no others.
  const std::string stem = stage == Stage::bert ? "bert_fp16_t" : "fused_diffusion_sampler_fp16_t";
  return stem + std::to_string(bucket) + ".mlmodelc";
}

ComputeUnits StyleTTS2ModelStore::stageComputeUnits(Stage stage, ComputeUnits configured) noexcept {
  // A CPU-only configuration wins over the table below. Any other configured value has no effect
  // on the result.
  if (configured == ComputeUnits::cpuOnly) return ComputeUnits::cpuOnly;
  switch (stage) {
    case Stage::bert:
    case Stage::fusedDiffusionSampler: return ComputeUnits::all;
    case Stage::refEncoder: return ComputeUnits::cpuAndGPU;
    case Stage::decoderPre: return ComputeUnits::cpuAndNeuralEngine;
    case Stage::textEncoder:
    case Stage::durationPredictor:
    case Stage::fusedF0nHarSource:
    case Stage::decoderUpsample: return ComputeUnits::cpuOnly;
  }
  return ComputeUnits::cpuOnly;
}

int StyleTTS2ModelStore::bucketForTokenCount(std::int64_t tokenCount) {
  // Returning the first match gives the smallest fit only while tokenBuckets is in ascending
  // order: with 64, 128 and 256, a count of 100 fails 64 and returns 128, and 128 itself still
  // fits.
  for (const int bucket : StyleTTS2Constants::tokenBuckets) {
    if (bucket >= tokenCount) return bucket;
  }
  throw StyleTTS2Error::noBucketAvailable(tokenCount);
}

StyleTTS2ModelStore::StyleTTS2ModelStore(std::optional<fs::path> directory, ComputeUnits computeUnits, Loader loader)
    : directory_(std::move(directory)), computeUnits_(computeUnits), loader_(std::move(loader)) {}

Model StyleTTS2ModelStore::loadBundle(Stage stage, const fs::path& folder, const std::string& name) const {
  ModelConfiguration configuration;
  configuration.computeUnits = stageComputeUnits(stage, computeUnits_);
  return TtsModelBundles::loadBundle<StyleTTS2Error>(loader_, folder, name, configuration, styleTts2StoreLogger());
}

void StyleTTS2ModelStore::loadIfNeeded() {
  {
    std::lock_guard lock(mutex_);
    // The map is keyed by stage, so its size equals the number of stages only when each one is
    // present.
    if (models_.size() == stages.size()) return;
  }
  // Runs without the lock, so getters on other threads aren't held up by a download.
  const fs::path folder = StyleTTS2ResourceDownloader::ensureDefaultModels(directory_);
  std::lock_guard lock(mutex_);
  // Set before the loads: if one of them throws, the folder is already known to
  // requireRepoDirectory and to the bucket getters.
  repoDirectory_ = folder;
  styleTts2StoreLogger().info("Loading StyleTTS2 CoreML models from " + folder.string() + "\u2026");
  const auto start = std::chrono::steady_clock::now();
  for (const Stage stage : stages) {
    // After an earlier call failed part-way, the stages it did load are still in the map; this
    // replaces them instead of keeping the old entries.
    models_.insert_or_assign(stage, loadBundle(stage, folder, std::string(fileName(stage))));
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  styleTts2StoreLogger().info("StyleTTS2 default models loaded in " + TtsModelBundles::twoDecimals(elapsed.count()) +
                              "s");
}

bool StyleTTS2ModelStore::isLoaded() const {
  std::lock_guard lock(mutex_);
  return models_.size() == stages.size();
}

Model StyleTTS2ModelStore::model(Stage stage) const {
  std::lock_guard lock(mutex_);
  const auto found = models_.find(stage);
  if (found == models_.end()) throw StyleTTS2Error::notInitialized();
  return found->second;
}

Model StyleTTS2ModelStore::bertModelForTokenCount(std::int64_t tokenCount) { return bucketModel(Stage::bert, tokenCount); }

Model StyleTTS2ModelStore::samplerModelForTokenCount(std::int64_t tokenCount) {
  return bucketModel(Stage::fusedDiffusionSampler, tokenCount);
}

Model StyleTTS2ModelStore::bucketModel(Stage stage, std::int64_t tokenCount) {
  // Short inputs never touch the bucket maps. With the limit at 57, a count of 57 uses the default
  // model and 58 goes to bucket 64.
  if (tokenCount <= StyleTTS2Constants::fixedTokenLength) return model(stage);
  const int bucket = bucketForTokenCount(tokenCount);
  // Only binds a reference to the member; the map itself is read and written under the lock below.
  auto& loaded = stage == Stage::bert ? bucketBertModels_ : bucketSamplerModels_;
  fs::path folder;
  {
    std::lock_guard lock(mutex_);
    if (const auto found = loaded.find(bucket); found != loaded.end()) return found->second;
    if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
    // Copied so that the path can be used after the lock is released.
    folder = *repoDirectory_;
  }
  StyleTTS2ResourceDownloader::ensureBucket(bucket, folder);
  std::lock_guard lock(mutex_);
  Model model = loadBundle(stage, folder, bucketFileName(stage, bucket));
  // Inserted only once the load has succeeded, so a bucket whose download or load threw is tried
  // again on the next request.
  loaded.insert_or_assign(bucket, model);
  return model;
}

fs::path StyleTTS2ModelStore::requireRepoDirectory() const {
  std::lock_guard lock(mutex_);
  if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
  return *repoDirectory_;
}

std::optional<fs::path> StyleTTS2ModelStore::repoDirectory() const {
  std::lock_guard lock(mutex_);
  return repoDirectory_;
}

void StyleTTS2ModelStore::unload() {
  // With the folder kept, a long input can load its bucket again straight away, while the default
  // getters throw notInitialized until the next loadIfNeeded.
  std::lock_guard lock(mutex_);
  models_.clear();
  bucketBertModels_.clear();
  bucketSamplerModels_.clear();
}

}  // namespace dezerezizi
