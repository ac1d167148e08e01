/*
 * Each ensure function follows the same path: it works out the target folder, looks for the needed
 * files on disk, and only when one is missing starts a download. Whole repositories or variants go
 * through observedDownloadRepo, which tells the test observer first, while the lexicon file is
 * fetched on its own. Failures inside a download are caught and rethrown with the text taken from
 * the original exception. The observer and its mutex are the only state here that can change.
 */
#include "Dezerezizi/StyleTTS2/StyleTTS2ResourceDownloader.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "Dezerezizi/ModelRegistry/AssetDownloader.h"
#include "Dezerezizi/ModelRegistry/FolderDownload.h"
#include "Dezerezizi/ModelRegistry/HubSession.h"
#include "Dezerezizi/ModelRegistry/LocalValidation.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/ModelRegistry/RepositoryDownload.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2Error.h"
#include "Dezerezizi/TtsFrontEnd/TtsCacheDirectory.h"

namespace dezerezizi::StyleTTS2ResourceDownloader {

namespace fs = std::filesystem;

namespace {

// Guards the slot below while it is copied or replaced; it is not held while the observer runs.
std::mutex downloaderObserverMutex;
// The slot is built on the first call, so it does not depend on the order in which globals are
// initialised. Callers must hold the mutex for as long as they use the reference.
std::function<void(const testing::RepoDownload&)>& downloaderObserverSlot() {
  static std::function<void(const testing::RepoDownload&)> slot;
  return slot;
}

// Callers resolve the folder before entering their try blocks, so an error from here is not turned
// into downloadFailed.
fs::path downloaderModelsFolder(const OptionalFolder& directory) {
  return directory ? *directory : TtsCacheDirectory::modelsDirectory();
}

// An empty name set counts as present, as all_of is true for an empty range.
bool downloaderAllPresent(const fs::path& folder, const NameSet& names) {
  return std::all_of(names.begin(), names.end(),
                     [&](const std::string& name) { return ModelHub::itemExists(folder / name); });
}

// Rethrowing is the way to reach the text of a stored exception. The pointer must not be null, so
// call this from a catch block with current_exception.
std::string downloaderDescribe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

void observedDownloadRepo(Repo repo, const fs::path& root, std::optional<std::string> variant, ProgressHandler progress) {
  const DownloadConfig configuration = DownloadConfig::defaults();
  {
    std::function<void(const testing::RepoDownload&)> observer;
    {
      // The observer is copied under the lock and called after its release, so it may call
      // setDownloadObserver itself without a deadlock.
      std::lock_guard lock(downloaderObserverMutex);
      observer = downloaderObserverSlot();
    }
    // Must come before the call below, which moves progress away and would leave nothing reliable
    // to test.
    if (observer) observer({repo, root, variant, configuration, static_cast<bool>(progress)});
  }
  // Built from a view of the by-value parameter, which stays alive until downloadRepo returns.
  const OptionalText variantView = variant ? OptionalText(std::string_view(*variant)) : OptionalText();
  ModelHub::downloadRepo(repo, root, variantView, {}, configuration, std::move(progress));
}

}  // namespace

const AppLogger& logger() {
  static const AppLogger instance("com.zoviva", "StyleTTS2ResourceDownloader");
  return instance;
}

fs::path ensureDefaultModels(const OptionalFolder& directory, ProgressHandler progress) {
  const fs::path models = downloaderModelsFolder(directory);
  const fs::path repoDirectory = models / std::string(Repo(Repo::styletts2).folderName());
  if (downloaderAllPresent(repoDirectory, ModelNames::requiredModels(Repo::styletts2))) {
    logger().info("StyleTTS2 default models found in cache at " + repoDirectory.string());
    return repoDirectory;
  }
  logger().info("Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace\u2026");
  try {
    observedDownloadRepo(Repo::styletts2, models, std::nullopt, std::move(progress));
  } catch (...) {
    throw StyleTTS2Error::downloadFailed(downloaderDescribe(std::current_exception()));
  }
  return repoDirectory;
}

void ensureBucket(int bucket, const fs::path& repoDirectory) {
  const NameSet names = ModelNames::StyleTTS2::bucketFiles(bucket);
  // This test must come first: an unknown size yields no names, so the count below would be 0 and
  // the function would return as if the bucket were there.
  if (names.empty()) throw StyleTTS2Error::noBucketAvailable(bucket);
  const auto missing = std::count_if(names.begin(), names.end(),
                                     [&](const std::string& name) { return !ModelHub::itemExists(repoDirectory / name); });
  if (missing == 0) return;
  const std::string size = std::to_string(bucket);
  logger().info("Fetching StyleTTS2 bucket T=" + size + " (" + std::to_string(missing) + " bundles)");
  // The repository folder's parent: a trailing separator is no component.
  fs::path folder = repoDirectory;
  // For "/m/styletts2/" this step gives "/m/styletts2", whose parent "/m" is the download root.
  // Without it the root would be "/m/styletts2", one level too deep.
  if (folder.has_relative_path() && folder.filename().empty()) folder = folder.parent_path();
  try {
    observedDownloadRepo(Repo::styletts2, folder.parent_path(), "t" + size, {});
  } catch (...) {
    throw StyleTTS2Error::downloadFailed("bucket T=" + size + " \u2014 " + downloaderDescribe(std::current_exception()));
  }
}

void ensureG2PAssets(const OptionalFolder& directory, ProgressHandler progress) {
  const fs::path models = downloaderModelsFolder(directory);
  const fs::path kokoro = models / std::string(Repo(Repo::kokoro).folderName());
  if (downloaderAllPresent(kokoro, ModelNames::requiredModels(Repo::kokoro))) return;
  logger().info("Downloading kokoro G2P CoreML assets (g2p-only variant) from HuggingFace\u2026");
  try {
    observedDownloadRepo(Repo::kokoro, models, "g2p-only", std::move(progress));
  } catch (...) {
    throw StyleTTS2Error::downloadFailed("kokoro G2P assets: " + downloaderDescribe(std::current_exception()));
  }
}

fs::path ensureLexiconCache(const OptionalFolder& directory) {
  const fs::path kokoro = downloaderModelsFolder(directory) / std::string(Repo(Repo::kokoro).folderName());
  // Runs before the presence check and outside the try block, so the folder exists even if the
  // download then fails.
  fs::create_directories(kokoro);
  const fs::path file = kokoro / std::string(lexiconCacheFile);
  if (ModelHub::itemExists(file)) return kokoro;
  const std::string name(lexiconCacheFile);
  try {
    const AssetDownloader::Descriptor descriptor{
        name, ModelHub::resolveFileURL(Repo(Repo::kokoro).remotePath(), "main", name), file, true,
        AssetDownloader::TransferMode::data(AssetDownloader::writeAtomically)};
    AssetDownloader::fetch(descriptor, *ModelHub::sharedSession(), logger());
  } catch (...) {
    throw StyleTTS2Error::downloadFailed(name + ": " + downloaderDescribe(std::current_exception()));
  }
  return kokoro;
}

namespace testing {
void setDownloadObserver(std::function<void(const RepoDownload&)> observer) {
  // A download that has already copied the previous observer may still call it after this returns.
  std::lock_guard lock(downloaderObserverMutex);
  downloaderObserverSlot() = std::move(observer);
}
}  // namespace testing

}  // namespace dezerezizi::StyleTTS2ResourceDownloader
