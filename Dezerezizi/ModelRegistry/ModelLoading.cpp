/*
 * Checks a repository folder for the needed names, downloads when something is missing, passes the
 * models to the caller's loader and decides after a failure whether cached files are deleted for
 * one more attempt. ensurePresent runs before any loading. loadModels then validates and loads
 * folder by folder, while loadWithRetry runs a single load function it knows nothing about. Both
 * retrying functions ask keepsCache first and, if the cache is to stay, rethrow the original
 * error. The state they share is the files on disk, so deletion has to precede the second presence
 * check, which starts the new download.
 */
#include "Dezerezizi/ModelRegistry/ModelLoading.h"

#include <algorithm>
#include <chrono>

#include "Dezerezizi/Foundation/SystemInfo.h"
#include "Dezerezizi/ModelRegistry/DownloadError.h"
#include "Dezerezizi/ModelRegistry/ErrorObject.h"
#include "Dezerezizi/ModelRegistry/FailureClassification.h"
#include "Dezerezizi/ModelRegistry/HubLoggers.h"
#include "Dezerezizi/ModelRegistry/HubRequests.h"
#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "Dezerezizi/ModelRegistry/HubText.h"
#include "Dezerezizi/ModelRegistry/LocalValidation.h"
#include "Dezerezizi/ModelRegistry/ModelRegistry.h"
#include "Dezerezizi/ModelRegistry/PathSafety.h"
#include "Dezerezizi/ModelRegistry/RepositoryDownload.h"
#include "Dezerezizi/ModelRegistry/RevisionMarker.h"
#include "platform/foundation/Concurrency/Cancellation.h"

namespace fs = std::filesystem;

namespace dezerezizi::ModelHub {

namespace {

void reportHostOnce() { SystemInfoReporter::shared().logOnce(downloadLogger()); }

fs::path repositoryFolderOf(Repo repo, const fs::path& directory) { return directory / std::string(repo.folderName()); }

// The cache check and, when something is missing, the download. True when
// nothing was missing.
bool ensurePresent(Repo repo, const fs::path& directory, const NameSet& checked, const NameSet& extraNames,
                   OptionalText variant, const DownloadConfig& configuration, const ProgressHandler& progress,
                   std::stop_token stop) {
  const fs::path folder = repositoryFolderOf(repo, directory);
  const std::string folderName(repo.folderName());
  const std::string revision = ModelRegistry::revision(repo.remotePath(), repo.defaultRevision());
  // The joined path is discarded; the call is made for its exception, so a name that cannot be
  // joined stops the work before any cache test or download.
  for (const auto& name : checked) (void)joinOrThrow(folder, name);

  const auto marker = readRevisionMarker(folder);
  // Names are tested one by one only if the marker, once trimmed, equals the wanted revision, or
  // if there is no marker and the revision is "main". Otherwise every name counts as missing: with
  // revision "abc", a marker "abc\n" passes, while a marker "def" or none at all does not.
  const bool perName = marker ? (hubtext::isValidUtf8(*marker) && hubtext::trimWhitespaceAndNewlines(*marker) == revision)
                              : revision == "main";
  std::vector<std::string> missing;
  for (const auto& name : checked) {
    if (!perName || isModelMissingOrIncomplete(name, folder)) missing.push_back(name);
  }
  // Sorting gives the log lines and the offline error the same order on each run, whatever order
  // the set iterates in.
  std::sort(missing.begin(), missing.end());
  if (missing.empty()) {
    downloadLogger().info("Found " + folderName + " locally, no download needed");
    return true;
  }
  const std::string list = hubtext::quotedList(missing);
  if (offlineMode()) {
    downloadLogger().error("Offline mode: required models missing or incomplete at " + folder.string() + ": " + list);
    throw DownloadError::modelMissing(folderName, missing);
  }
  downloadLogger().info("Models missing or incomplete in cache at " + folder.string() + ": " + list);
  // The result is not checked again here; loadModels validates each folder itself before loading
  // it.
  downloadRepo(repo, directory, variant, extraNames, configuration, progress, std::nullopt, stop);
  return false;
}

// Set difference: {A, B} without {B, C} gives {A}. The result tells downloadRepo which names lie
// outside the repository's own set for the variant.
NameSet without(const NameSet& names, const NameSet& required) {
  NameSet extra;
  for (const auto& name : names) {
    if (!required.count(name)) extra.insert(name);
  }
  return extra;
}

NameSet setOf(const std::vector<std::string>& names) { return NameSet(names.begin(), names.end()); }

// Rethrowing is how the dynamic type behind an exception_ptr is reached, so the pointer must not
// be null. An error of any other type answers false.
bool preservesCache(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ModelCachePreservingError& e) {
    return e.preservesModelCache();
  } catch (...) {
    return false;
  }
}

// Whether the first failure leaves the cache as it is (and is thrown).
bool keepsCache(const std::exception_ptr& error, bool askTheError) {
  const std::string description = describe(error);
  // Tested first because nothing deleted could be fetched again while offline, so any failure at
  // all keeps the files.
  if (offlineMode()) {
    downloadLogger().warning("Offline mode: load failed and re-download blocked. " + description);
    return true;
  }
  if (isCancellationError(error)) {
    downloadLogger().info("Load cancelled; preserving model cache. " + description);
    return true;
  }
  if (isTransientNetworkError(error)) {
    downloadLogger().warning("Load failed with transient network error; preserving model cache for resume. " +
                             description);
    return true;
  }
  // The error's own answer counts only when the caller asks for it: loadWithRetry does,
  // loadModelsWithRetry does not.
  if (askTheError && preservesCache(error)) {
    downloadLogger().warning("Load failed for a reason outside the model cache; preserving it. " + description);
    return true;
  }
  return false;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + names[i];
  return text;
}

}  // namespace

void ensureModelsPresent(Repo repo, const fs::path& directory, const NameSet& requiredModels, OptionalText variant,
                         const DownloadConfig& configuration, ProgressHandler progress, std::stop_token stop) {
  reportHostOnce();
  // Needed only to work out the extra names; the repository's own set does not widen what is
  // checked here.
  const NameSet required = ModelNames::requiredModels(repo, variant);
  ensurePresent(repo, directory, requiredModels, without(requiredModels, required), variant, configuration, progress,
                stop);
}

void removeCorruptedCacheEntries(const std::vector<std::string>& names, const fs::path& repositoryFolder) {
  for (const auto& name : names) {
    const auto entry = safeJoin(repositoryFolder, name);
    // A name that safeJoin gives no path for is skipped, so nothing is deleted on its behalf.
    if (!entry) continue;
    // The suffixes are added to the path text, so the companions are siblings of the entry and not
    // children: "Encoder.mlmodelc" goes with "Encoder.mlmodelc.partial". Removing the entry alone
    // would leave them behind.
    for (const fs::path& path : {*entry, fs::path(entry->string() + ".partial"), fs::path(entry->string() + ".partial.etag")}) {
      std::error_code error;
      const auto removed = fs::remove_all(path, error);
      // The error has to be looked at before the count, since remove_all returns the largest
      // uintmax_t value on failure, which would pass as a deletion.
      if (error) {
        if (error == std::errc::no_such_file_or_directory) continue;
        downloadLogger().warning("Failed to delete " + path.string() + ": " + error.message());
      } else if (removed > 0) {
        downloadLogger().info("Deleted corrupted cache entry at " + path.string());
      }
    }
  }
}

void deleteCorruptedCache(const fs::path& repositoryFolder) {
  std::error_code error;
  const auto removed = fs::remove_all(repositoryFolder, error);
  // A failed deletion is only logged, so the caller goes on to its presence check with whatever is
  // left in the folder.
  if (error && error != std::errc::no_such_file_or_directory) {
    downloadLogger().warning("Failed to delete cache: " + error.message());
    downloadLogger().info("Will attempt to overwrite during re-download");
  } else if (!error && removed > 0) {
    downloadLogger().info("Successfully deleted corrupted cache at " + repositoryFolder.string());
  }
}

namespace detail {

void loadModels(Repo repo, const std::vector<std::string>& modelNames, const fs::path& directory,
                ComputeUnits computeUnits, OptionalText variant, const DownloadConfig& configuration,
                const ProgressHandler& progress, const LoadOne& loadOne, std::stop_token stop) {
  reportHostOnce();
  std::error_code error;
  fs::create_directories(directory, error);
  if (error) throw fs::filesystem_error("cannot create folder", directory, error);

  const NameSet required = ModelNames::requiredModels(repo, variant);
  NameSet checked = required;
  // The check covers the union of both sets, but only modelNames are loaded further down.
  checked.insert(modelNames.begin(), modelNames.end());
  const bool warm =
      ensurePresent(repo, directory, checked, without(setOf(modelNames), required), variant, configuration, progress, stop);
  // Files that were already there stand for the finished first half of the progress range.
  if (warm && progress) progress(DownloadProgress{0.5, DownloadPhase::downloading(0, 0)});

  const ModelConfiguration modelConfiguration{computeUnits, true};
  const fs::path folder = repositoryFolderOf(repo, directory);
  const std::size_t n = modelNames.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Cancellation is noticed here between models; this check does not interrupt a loadOne call
    // already running.
    platform::throwIfCancelled(stop);
    const std::string& name = modelNames[i];
    const fs::path model = joinOrThrow(folder, name);
    validateCompiledModel(model, name);
    if (progress) {
      // With four names the loop reports 0.5, 0.625, 0.75 and 0.875, and 1.0 follows after it. An
      // empty list skips the loop, so there is no division by zero.
      progress(DownloadProgress{0.5 + 0.5 * static_cast<double>(i) / static_cast<double>(n),
                                DownloadPhase::compiling(name)});
    }
    const auto start = std::chrono::steady_clock::now();
    loadOne(i, name, model, modelConfiguration);
    const double milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    downloadLogger().info("Compiled model " + name + " in " + hubtext::fixed(milliseconds, 2) +
                          " ms :: " + SystemInfo::summary());
  }
  if (progress) progress(DownloadProgress{1.0, DownloadPhase::compiling("")});
}

// Makes at most two attempts. The presence check and download happen inside loadModels, so their
// errors reach the same catch block as loading errors.
void loadModelsWithRetry(Repo repo, const std::vector<std::string>& modelNames, const fs::path& directory,
                         ComputeUnits computeUnits, OptionalText variant, const DownloadConfig& configuration,
                         const ProgressHandler& progress, const std::function<void()>& reset, const LoadOne& loadOne,
                         std::stop_token stop) {
  try {
    loadModels(repo, modelNames, directory, computeUnits, variant, configuration, progress, loadOne, stop);
    return;
  } catch (...) {
    const auto first = std::current_exception();
    if (keepsCache(first, false)) throw;
    downloadLogger().warning("First load failed: " + describe(first));
    downloadLogger().info("Deleting " + joined(modelNames) + " and re-downloading\u2026");
  }
  // Only the named entries go; other required files stay and need no new download if they still
  // pass the check.
  removeCorruptedCacheEntries(modelNames, repositoryFolderOf(repo, directory));
  // Drops what the first attempt loaded: if the third of three names failed, two models are
  // already in the caller's map.
  reset();
  try {
    loadModels(repo, modelNames, directory, computeUnits, variant, configuration, progress, loadOne, stop);
  } catch (...) {
    const auto second = std::current_exception();
    // A cancelled second attempt says nothing about the files, so it is rethrown without a
    // diagnosis.
    if (!isCancellationError(second)) {
      NameSet names = ModelNames::requiredModels(repo, variant);
      names.insert(modelNames.begin(), modelNames.end());
      diagnoseLoadFailure(repo, directory, names);
    }
    throw;
  }
}

// `load` may run twice, so it must tolerate a second call after a failed one. Unlike in
// loadModelsWithRetry, the presence check sits outside the try block, so a failed download goes
// straight to the caller and deletes nothing.
void loadWithRetry(Repo repo, const fs::path& directory, const NameSet& requiredModels, OptionalText variant,
                   const DownloadConfig& configuration, const ProgressHandler& progress,
                   const std::function<void()>& load, std::stop_token stop, CacheCheck check) {
  reportHostOnce();
  const NameSet repositoryNames = ModelNames::requiredModels(repo, variant);
  // Worked out against the repository's set whatever `check` says, since `check` changes only
  // which names are looked for on disk.
  const NameSet extra = without(requiredModels, repositoryNames);
  NameSet checked = requiredModels;
  if (check == CacheCheck::repositoryAndCallerNames) checked.insert(repositoryNames.begin(), repositoryNames.end());
  ensurePresent(repo, directory, checked, extra, variant, configuration, progress, stop);
  try {
    load();
    return;
  } catch (...) {
    const auto first = std::current_exception();
    if (keepsCache(first, true)) throw;
    downloadLogger().warning("First load failed: " + describe(first));
    downloadLogger().info("Deleting cache and re-downloading\u2026");
  }
  // The load function does not reveal which file it failed on, so the whole repository folder goes
  // rather than single entries.
  deleteCorruptedCache(repositoryFolderOf(repo, directory));
  ensurePresent(repo, directory, checked, extra, variant, configuration, progress, stop);
  try {
    load();
  } catch (...) {
    if (!isCancellationError(std::current_exception())) diagnoseLoadFailure(repo, directory, requiredModels);
    throw;
  }
}

}  // namespace detail
}  // namespace dezerezizi::ModelHub
