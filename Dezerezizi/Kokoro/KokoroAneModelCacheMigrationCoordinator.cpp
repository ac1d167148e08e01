/*
 * Swaps stage bundles by renaming on disk: each stale bundle gets a suffixed backup beside it, and
 * a fresh download fills the freed name. The backup folders are the only record of a migration in
 * progress, so every call first settles leftovers of an earlier run and only then looks for stale
 * bundles. Until the new bundles are checked, a failure sends the moved ones back through the
 * rollback; after that, leftover backups are merely logged. One mutex per folder is held for the
 * whole run, download included.
 */
#include "Dezerezizi/Kokoro/KokoroAneModelCacheMigrationCoordinator.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "Dezerezizi/ModelRegistry/DownloadConfig.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/ModelRegistry/RepositoryDownload.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Files/MappedFile.h"

namespace dezerezizi {

namespace fs = std::filesystem;

namespace {

// The backup sits in the same folder as the bundle, so moving it aside and back is a plain rename
// and not a copy.
fs::path backupOf(const fs::path& folder, const std::string& name) {
  return folder / (name + std::string(KokoroAneModelCacheMigrationCoordinator::backupSuffix));
}

// Looks at the entry itself and not at a link's target, so a dangling link still counts as
// present. A path that cannot be examined counts as absent.
bool isPresent(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// A bundle that is absent is not stale and is left to the normal download. One that exists without
// a readable "model.mil", such as a half-written one, is stale.
bool needsMigration(const fs::path& bundle) {
  return isPresent(bundle) && !KokoroAneModelCacheMigrationCoordinator::hasFlexibleShapeMetadata(bundle);
}

}  // namespace

// Leaked on purpose of lifetime: with no destructor run at exit, threads or statics that still use
// it then find it alive.
KokoroAneModelCacheMigrationCoordinator& KokoroAneModelCacheMigrationCoordinator::shared() {
  static auto* instance = new KokoroAneModelCacheMigrationCoordinator();
  return *instance;
}

const std::vector<std::string>& KokoroAneModelCacheMigrationCoordinator::legacyBundleNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto name :
         {ModelNames::KokoroAne::albertFile, ModelNames::KokoroAne::postAlbertFile,
          ModelNames::KokoroAne::alignmentFile, ModelNames::KokoroAne::prosodyFile, ModelNames::KokoroAne::noiseFile,
          ModelNames::KokoroAne::vocoderFile, ModelNames::KokoroAne::tailFile}) {
      out.emplace_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }();
  return names;
}

// A raw byte search over the mapped file, with no parsing. A missing or unreadable file ends in
// the catch and reads as "no metadata", which callers treat like an old bundle.
bool KokoroAneModelCacheMigrationCoordinator::hasFlexibleShapeMetadata(const fs::path& bundle) {
  try {
    const auto file = platform::MappedFile::open(bundle / "model.mil");
    const auto bytes = file->bytes();
    const char* begin = reinterpret_cast<const char*>(bytes.data());
    const char* end = begin + bytes.size();
    return std::search(begin, end, flexibleShapeMarker.begin(), flexibleShapeMarker.end()) != end;
  } catch (const std::exception&) {
    return false;
  }
}

// The key is the normalized path text, so "a/./b" and "a/b" share one mutex; links are not
// resolved. Entries stay in the map, so later calls for a folder get the same mutex.
std::shared_ptr<std::mutex> KokoroAneModelCacheMigrationCoordinator::folderLock(const fs::path& repositoryDirectory) {
  const std::string key = repositoryDirectory.lexically_normal().string();
  std::lock_guard lock(locksMutex_);
  auto& slot = folderLocks_[key];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

void KokoroAneModelCacheMigrationCoordinator::migrateIfNeeded(Repo repo, const fs::path& modelsDirectory,
                                                              const fs::path& repositoryDirectory,
                                                              ProgressHandler progress, std::stop_token stop) {
  // The shared pointer is declared before the guard, so the mutex outlives its unlocking.
  const auto lock = folderLock(repositoryDirectory);
  std::lock_guard folderGuard(*lock);

  // Must precede the scan: it clears or restores old backups, so the renames below do not meet an
  // occupied backup name.
  recoverInterruptedMigrations(repositoryDirectory, legacyBundleNames());

  std::vector<std::string> stale;
  for (const auto& name : legacyBundleNames()) {
    if (needsMigration(repositoryDirectory / name)) stale.push_back(name);
  }
  if (stale.empty()) return;
  // The last point at which a cancelled call has moved nothing.
  platform::throwIfCancelled(stop);

  logger_.warning("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: " + joined(stale));

  std::vector<std::string> moved;
  for (const auto& name : stale) {
    try {
      fs::rename(repositoryDirectory / name, backupOf(repositoryDirectory, name));
    } catch (...) {
      // The bundle whose rename failed is still in place and not yet in the list, so only the
      // earlier ones go back.
      rollBack(moved, repositoryDirectory);
      throw;
    }
    moved.push_back(name);
  }

  try {
    ModelHub::downloadRepo(repo, modelsDirectory, std::nullopt, {}, DownloadConfig{1800, 1'048'576, 120, 4},
                           std::move(progress), std::nullopt, stop);
  } catch (...) {
    rollBack(moved, repositoryDirectory);
    throw;
  }

  std::vector<std::string> lacking;
  for (const auto& name : moved) {
    // A bundle the download did not deliver at all also counts as lacking, since its file cannot
    // be opened.
    if (!hasFlexibleShapeMetadata(repositoryDirectory / name)) lacking.push_back(name);
  }
  if (!lacking.empty()) {
    auto error =
        KokoroAneError::downloadFailed("Replacement bundles still lack FlexibleShapeInformation: " + joined(lacking));
    rollBack(moved, repositoryDirectory);
    throw error;
  }

  for (const auto& name : moved) {
    const fs::path backup = backupOf(repositoryDirectory, name);
    std::error_code error;
    fs::remove_all(backup, error);
    // Not a failure of the migration: the new bundle is good, and the next call's recovery tries
    // again to delete the backup.
    if (error) {
      logger_.warning("Could not remove Kokoro ANE migration backup at " + backup.string() + ": " + error.message());
    }
  }
  logger_.info("Kokoro ANE flexible-shape cache migration completed");
}

void KokoroAneModelCacheMigrationCoordinator::recoverInterruptedMigrations(
    const fs::path& repositoryDirectory, const std::vector<std::string>& bundleNames) const {
  std::vector<std::string> names = bundleNames;
  std::sort(names.begin(), names.end());
  // A backup next to a good bundle means the run ended before its cleanup, so the backup goes.
  // Otherwise the backup is the last complete copy and replaces whatever is there. If a run
  // stopped after three of seven renames, those three are restored and the other four, having no
  // backup, are skipped.
  for (const auto& name : names) {
    const fs::path bundle = repositoryDirectory / name;
    const fs::path backup = backupOf(repositoryDirectory, name);
    if (!isPresent(backup)) continue;
    if (hasFlexibleShapeMetadata(bundle)) {
      std::error_code error;
      fs::remove_all(backup, error);
      if (error) {
        logger_.warning("Could not remove stale Kokoro ANE migration backup at " + backup.string() + ": " +
                        error.message());
      }
      continue;
    }
    if (isPresent(bundle)) fs::remove_all(bundle);
    fs::rename(backup, bundle);
    logger_.info("Recovered interrupted Kokoro ANE cache migration for " + name);
  }
}

void KokoroAneModelCacheMigrationCoordinator::rollBack(const std::vector<std::string>& movedBundles,
                                                       const fs::path& repositoryDirectory) const noexcept {
  for (auto it = movedBundles.rbegin(); it != movedBundles.rend(); ++it) {
    const fs::path bundle = repositoryDirectory / *it;
    const fs::path backup = backupOf(repositoryDirectory, *it);
    const auto failed = [&](const std::string& description) {
      logger_.error("Failed to roll back Kokoro ANE cache migration for " + *it + ": " + description);
    };
    std::error_code error;
    if (isPresent(bundle)) {
      fs::remove_all(bundle, error);
      if (error) {
        failed(error.message());
        // With the bundle still in the way the backup stays under its own name, where a later
        // recovery can find it.
        continue;
      }
    }
    if (isPresent(backup)) {
      fs::rename(backup, bundle, error);
      if (error) failed(error.message());
    }
  }
}

}  // namespace dezerezizi
