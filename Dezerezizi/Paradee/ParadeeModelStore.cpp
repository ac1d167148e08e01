/*
 * Turns a model folder, found on disk or downloaded, into loaded models, a vocabulary and a G2P
 * object that callers copy out as handles. Both load paths get their folder from
 * ensureRepositoryLocked, open each model with loadModel and keep the results in members guarded
 * by one mutex. That mutex is not recursive, so code that already holds it calls the Locked form
 * and not the public ensureRepository. currentModels and currentVocab throw until loadIfNeeded has
 * filled their members, and again after unload. Download and model load failures leave as
 * ParadeeError, while a stop during a download leaves as Cancelled.
 */
#include "Dezerezizi/Paradee/ParadeeModelStore.h"

#include "Dezerezizi/ModelRegistry/RepositoryDownload.h"
#include "Dezerezizi/Paradee/ParadeeError.h"
#include "Dezerezizi/TtsFrontEnd/TtsCacheDirectory.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Errors/ExceptionText.h"

namespace dezerezizi {

namespace fs = std::filesystem;
using platform::ml::ComputeUnits;
using platform::ml::Model;

namespace {

// Looks at the name itself without following a link, so a dangling link counts as present. A
// failed lookup, such as a missing parent folder, gives false instead of throwing.
bool existsAt(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

}  // namespace

ParadeeModelStore::ParadeeModelStore(ParadeeVersion version, ParadeeVariant variant, std::optional<fs::path> directory,
                                     ComputeUnits computeUnits)
    : version_(version), variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits) {}

DownloadConfig ParadeeModelStore::downloadConfig() {
  return {.timeout = 1800, .minStallBytes = 1'048'576, .stallWindow = 120, .maxConcurrentFiles = 4};
}

std::string_view ParadeeModelStore::logName(ComputeUnits units) noexcept {
  switch (units) {
    case ComputeUnits::cpuOnly:
      return "cpuOnly";
    case ComputeUnits::cpuAndGPU:
      return "cpuAndGPU";
    case ComputeUnits::all:
      return "all";
    // Shared by cpuAndNeuralEngine and any value outside the enumerators, so the log line always
    // has a name.
    default:
      return "cpuAndNeuralEngine";
  }
}

void ParadeeModelStore::checkComputeUnits(ComputeUnits units) {
  switch (units) {
    case ComputeUnits::cpuOnly:
    case ComputeUnits::cpuAndNeuralEngine:
      return;
    case ComputeUnits::cpuAndGPU:
      throw ParadeeError::unsupportedComputeUnits("cpuAndGPU");
    case ComputeUnits::all:
      throw ParadeeError::unsupportedComputeUnits("all");
  }
  // Reached only by a value that is none of the enumerators, for instance one cast from an
  // integer.
  throw ParadeeError::unsupportedComputeUnits("unknown");
}

void ParadeeModelStore::loadIfNeeded(std::stop_token stop) {
  std::lock_guard lock(mutex_);
  // All three must be there to skip the work. After a load that failed halfway, the next call
  // loads the three again and replaces what was kept.
  if (textModel_ && acousticModel_ && vocab_) return;
  // Comes before the folder lookup so that refused units cost no download.
  checkComputeUnits(computeUnits_);
  const fs::path folder = ensureRepositoryLocked(repo(variant_, version_), ModelNames::Paradee::requiredModels(), stop);
  textModel_ = loadModel(folder, ModelNames::Paradee::textFile);
  acousticModel_ = loadModel(folder, ModelNames::Paradee::acousticFile);
  // Whatever the vocabulary load throws, a parse error included, leaves as modelFileNotFound with
  // the original text after the file name. Both models stay loaded then, so hasModels is true
  // while currentVocab still throws.
  try {
    vocab_ = std::make_shared<const KokoroAneVocab>(KokoroAneVocab::load(folder / ModelNames::Paradee::vocabularyFile));
  } catch (...) {
    throw ParadeeError::modelFileNotFound(std::string(ModelNames::Paradee::vocabularyFile) + ": " +
                                          platform::exceptionText(std::current_exception()));
  }
  logger_.info("Paradee " + std::string(rawValue(version_)) + " " + std::string(rawValue(variant_)) + " loaded from " +
               folder.string() + " (" + std::string(logName(computeUnits_)) + ")");
}

ParadeeModelStore::Models ParadeeModelStore::currentModels() const {
  std::lock_guard lock(mutex_);
  if (!textModel_ || !acousticModel_) throw ParadeeError::notInitialized();
  // Copies made under the lock: a later unload resets the members but leaves the caller's handles
  // usable.
  return {*textModel_, *acousticModel_};
}

std::shared_ptr<const KokoroAneVocab> ParadeeModelStore::currentVocab() const {
  std::lock_guard lock(mutex_);
  if (!vocab_) throw ParadeeError::notInitialized();
  return vocab_;
}

void ParadeeModelStore::loadG2PIfNeeded(std::stop_token stop) {
  std::lock_guard lock(mutex_);
  if (g2p_) return;
  const fs::path folder = ensureRepositoryLocked(Repo::paradeeV13G2P, ModelNames::Paradee::g2pRequiredModels(), stop);
  // Uses cpuOnly whatever units the store was given, which is why checkComputeUnits is not called
  // on this path.
  Model model = loadModel(folder, ModelNames::Paradee::g2pFile, ComputeUnits::cpuOnly);
  const fs::path dataFile = folder / ModelNames::Paradee::g2pVocabularyFile;
  // Followed through links: a dangling one counts as missing.
  std::error_code error;
  if (!fs::exists(dataFile, error))
    throw ParadeeError::modelFileNotFound(std::string(ModelNames::Paradee::g2pVocabularyFile));
  auto data = std::make_shared<const ParadeeG2PData>(ParadeeG2PData::load(dataFile));
  // Assigned last, so a failure in any step above leaves g2p_ null and the next call starts over.
  g2p_ = std::make_shared<const ParadeeG2P>(std::move(data), std::move(model));
  logger_.info("Paradee G2P loaded from " + folder.string());
}

void ParadeeModelStore::unload() {
  std::lock_guard lock(mutex_);
  textModel_.reset();
  acousticModel_.reset();
  vocab_.reset();
  g2p_.reset();
}

fs::path ParadeeModelStore::ensureModelFiles(std::stop_token stop) {
  std::lock_guard lock(mutex_);
  // Neither checks the compute units nor loads anything, so it can fetch the files ahead of
  // loadIfNeeded.
  return ensureRepositoryLocked(repo(variant_, version_), ModelNames::Paradee::requiredModels(), stop);
}

fs::path ParadeeModelStore::ensureRepository(Repo repo, const NameSet& required, std::stop_token stop) {
  std::lock_guard lock(mutex_);
  return ensureRepositoryLocked(repo, required, stop);
}

fs::path ParadeeModelStore::ensureRepositoryLocked(Repo repo, const NameSet& required, std::stop_token stop) {
  const fs::path base = directory_ ? *directory_ : TtsCacheDirectory::modelsDirectory();
  const fs::path target = base / std::string(repo.folderName());
  bool complete = true;
  // Tests names only, not contents. An empty set of names counts as complete and downloads
  // nothing.
  for (const std::string& name : required) complete = complete && existsAt(target / name);
  if (complete) return target;
  logger_.info("Downloading " + std::string(repo.folderName()) + " from the model hub");
  try {
    ModelHub::downloadRepo(repo, base, std::nullopt, {}, downloadConfig(), {}, std::nullopt, stop);
  } catch (const platform::Cancelled&) {
    throw;
  } catch (...) {
    // A transfer broken off by the stop may surface as some other error. Asking the token here
    // keeps it from being reported as a failed download.
    if (stop.stop_requested()) throw platform::Cancelled();
    throw ParadeeError::downloadFailed(platform::exceptionText(std::current_exception()));
  }
  // The names are not looked up again after the download; one that is still absent shows up when
  // its file is loaded.
  return target;
}

Model ParadeeModelStore::loadModel(const fs::path& folder, std::string_view fileName,
                                   std::optional<ComputeUnits> units) const {
  const fs::path path = folder / std::string(fileName);
  // Checked ahead of the load so that an absent file is told apart from one that is there but
  // cannot be loaded, which becomes corruptedModel.
  if (!existsAt(path)) throw ParadeeError::modelFileNotFound(std::string(fileName));
  platform::ml::ModelConfiguration configuration;
  configuration.computeUnits = units.value_or(computeUnits_);
  try {
    return Model::load(path, configuration);
  } catch (...) {
    throw ParadeeError::corruptedModel(std::string(fileName), platform::exceptionText(std::current_exception()));
  }
}

std::optional<Model> ParadeeModelStore::textModel() const {
  std::lock_guard lock(mutex_);
  return textModel_;
}

std::optional<Model> ParadeeModelStore::acousticModel() const {
  std::lock_guard lock(mutex_);
  return acousticModel_;
}

std::shared_ptr<const KokoroAneVocab> ParadeeModelStore::vocab() const {
  std::lock_guard lock(mutex_);
  return vocab_;
}

std::shared_ptr<const ParadeeG2P> ParadeeModelStore::g2p() const {
  std::lock_guard lock(mutex_);
  return g2p_;
}

bool ParadeeModelStore::hasModels() const {
  std::lock_guard lock(mutex_);
  // The vocabulary is not counted, so true here does not mean that loadIfNeeded would return at
  // once.
  return textModel_ && acousticModel_;
}

}  // namespace dezerezizi
