/*
 * Loads the models of one variant and hands them out under a mutex. loadIfNeeded has to run first:
 * it records the repository folder and fills the encoder, decoder and vocabulary, and their
 * getters throw until then. vocoder works from the recorded folder and adds one model per bucket
 * on demand. Both load through loadModel, which turns a missing or failing model into a
 * LuxTtsError naming its relative path.
 */
#include "Dezerezizi/LuxTts/LuxTtsModelStore.h"

#include <chrono>

#include "Dezerezizi/Foundation/NumberText.h"
#include "Dezerezizi/LuxTts/LuxTtsError.h"
#include "Dezerezizi/LuxTts/LuxTtsResourceDownloader.h"
#include "Dezerezizi/ModelRegistry/LocalValidation.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "platform/foundation/Errors/ExceptionText.h"

namespace dezerezizi {

namespace fs = std::filesystem;
using platform::ml::Model;

LuxTtsModelStore::Loader LuxTtsModelStore::defaultLoader() {
  return [](const fs::path& folder, const ModelConfiguration& configuration) { return Model::load(folder, configuration); };
}

ComputeUnits LuxTtsModelStore::encoderComputeUnits(const std::string& variant,
                                                   std::optional<ComputeUnits> override) noexcept {
  if (override) return *override;
  return variant == "ane" ? ComputeUnits::cpuAndNeuralEngine : ComputeUnits::cpuAndGPU;
}

ComputeUnits LuxTtsModelStore::vocoderComputeUnits(std::optional<ComputeUnits> override) noexcept {
  return override.value_or(ComputeUnits::cpuAndGPU);
}

std::string LuxTtsModelStore::vocoderPath(int bucket) {
  return std::string(bucket == 282 ? ModelNames::LuxTts::vocoder282File : ModelNames::LuxTts::vocoder555File);
}

LuxTtsModelStore::LuxTtsModelStore(std::optional<fs::path> directory, std::string variant,
                                   std::optional<ComputeUnits> computeUnitsOverride, Loader loader)
    : directory_(std::move(directory)),
      computeUnitsOverride_(computeUnitsOverride),
      variant_(std::move(variant)),
      loader_(std::move(loader)) {}

void LuxTtsModelStore::loadIfNeeded(ProgressHandler progressHandler, std::stop_token stop) {
  {
    // The inner scope gives the mutex back before the download, so getters on other threads are
    // not blocked for as long as that takes.
    std::lock_guard lock(mutex_);
    if (textEncoderModel_) return;
  }
  const fs::path folder = LuxTtsResourceDownloader::ensureAssets(directory_, variant_, std::move(progressHandler), stop);
  // Held to the end of the function, so a getter called during loading waits for it instead of
  // throwing notInitialized too early.
  std::lock_guard lock(mutex_);
  repoDirectory_ = folder;
  logger_.info("Loading LuxTTS CoreML models (" + variant_ + "/) from " + folder.string() + "\u2026");
  const auto start = std::chrono::steady_clock::now();
  ModelConfiguration configuration;
  // One configuration serves both the encoder and the decoder. Vocoders get theirs in vocoder(),
  // so without an override "ane" runs these two on the Neural Engine but its vocoders on
  // cpuAndGPU.
  configuration.computeUnits = encoderComputeUnits(variant_, computeUnitsOverride_);
  textEncoderModel_ = loadModel(folder, variant_ + "/TextEncoder.mlmodelc", configuration);
  fmDecoderModel_ = loadModel(folder, variant_ + "/FmDecoder.mlmodelc", configuration);
  loadedTokenizer_ =
      std::make_shared<const LuxTtsTokenizer>(folder / std::string(ModelNames::LuxTts::tokensFile));
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  logger_.info("LuxTTS models loaded in " + diarization::fixedText(elapsed.count(), 2) + "s");
}

// The lock spans the check and the return, so unload on another thread cannot empty the optional
// in between.
Model LuxTtsModelStore::textEncoder() const {
  std::lock_guard lock(mutex_);
  if (!textEncoderModel_) throw LuxTtsError::notInitialized();
  return *textEncoderModel_;
}

Model LuxTtsModelStore::fmDecoder() const {
  std::lock_guard lock(mutex_);
  if (!fmDecoderModel_) throw LuxTtsError::notInitialized();
  return *fmDecoderModel_;
}

// Shared ownership lets a caller go on using the vocabulary after unload has dropped it here.
std::shared_ptr<const LuxTtsTokenizer> LuxTtsModelStore::tokenizer() const {
  std::lock_guard lock(mutex_);
  if (!loadedTokenizer_) throw LuxTtsError::notInitialized();
  return loadedTokenizer_;
}

Model LuxTtsModelStore::vocoder(int bucket) {
  std::lock_guard lock(mutex_);
  if (const auto found = vocoderModels_.find(bucket); found != vocoderModels_.end()) return found->second;
  if (!repoDirectory_) throw LuxTtsError::notInitialized();
  ModelConfiguration configuration;
  configuration.computeUnits = vocoderComputeUnits(computeUnitsOverride_);
  // A load that throws leaves before the insert, so the bucket stays absent and the next call
  // tries again.
  Model model = loadModel(*repoDirectory_, vocoderPath(bucket), configuration);
  vocoderModels_.insert_or_assign(bucket, model);
  return model;
}

// Because repoDirectory_ is kept, vocoder(282) can still load from disk afterwards, while
// textEncoder() throws until loadIfNeeded runs again. Clearing the encoder is what makes that call
// load anew.
void LuxTtsModelStore::unload() {
  std::lock_guard lock(mutex_);
  textEncoderModel_.reset();
  fmDecoderModel_.reset();
  vocoderModels_.clear();
  loadedTokenizer_.reset();
}

// Takes no lock: loadIfNeeded and vocoder call it with mutex_ held, and that mutex is not
// recursive, so locking here would deadlock.
Model LuxTtsModelStore::loadModel(const fs::path& folder, const std::string& relativePath,
                                  const ModelConfiguration& configuration) const {
  const fs::path path = folder / relativePath;
  // Checked apart from the load so that an absent file and one that will not load give different
  // errors.
  if (!ModelHub::itemExists(path)) throw LuxTtsError::modelFileNotFound(relativePath);
  std::optional<Model> model;
  try {
    model.emplace(loader_(path, configuration));
  } catch (...) {
    throw LuxTtsError::corruptedModel(relativePath, platform::exceptionText(std::current_exception()));
  }
  logger_.info("Loaded " + relativePath);
  // The explicit move is needed because *model is not a plain local name, so returning it would
  // copy.
  return std::move(*model);
}

std::optional<fs::path> LuxTtsModelStore::repoDirectory() const {
  std::lock_guard lock(mutex_);
  return repoDirectory_;
}

// Even a plain query locks, since loadIfNeeded may be writing the optional. It therefore waits out
// a load in progress, and its answer can be out of date once returned.
bool LuxTtsModelStore::hasTextEncoder() const {
  std::lock_guard lock(mutex_);
  return textEncoderModel_.has_value();
}

bool LuxTtsModelStore::hasFmDecoder() const {
  std::lock_guard lock(mutex_);
  return fmDecoderModel_.has_value();
}

bool LuxTtsModelStore::hasVocoder(int bucket) const {
  std::lock_guard lock(mutex_);
  return vocoderModels_.count(bucket) != 0;
}

}  // namespace dezerezizi
