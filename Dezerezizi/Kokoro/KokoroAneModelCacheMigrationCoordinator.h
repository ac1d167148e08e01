// Old downloads of the seven stage models lack the flexible-shape metadata
// the runtime needs. The coordinator moves such bundles aside, downloads the
// repository again, checks the new bundles and only then drops the backups;
// any failure on the way puts the old bundles back. It also repairs a folder
// whose migration was cut off.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "Dezerezizi/ModelRegistry/Repo.h"

namespace dezerezizi {

class KokoroAneModelCacheMigrationCoordinator {
 public:
  static constexpr std::string_view backupSuffix = ".pre-flexible-shape-migration";
  static constexpr std::string_view flexibleShapeMarker = "[FlexibleShapeInformation =";

  // One per process, never released.
  static KokoroAneModelCacheMigrationCoordinator& shared();

  // The seven stage bundles, in ascending order.
  static const std::vector<std::string>& legacyBundleNames();
  // "model.mil" of the bundle can be read and holds the marker.
  static bool hasFlexibleShapeMetadata(const std::filesystem::path& bundle);

  // Calls for the same repository folder run one after another; a second
  // call therefore finds what the first left and never undoes it.
  void migrateIfNeeded(Repo repo, const std::filesystem::path& modelsDirectory,
                       const std::filesystem::path& repositoryDirectory, ProgressHandler progress = {},
                       std::stop_token stop = {});
  // Throws the first file error; the names after it are left as they are.
  void recoverInterruptedMigrations(const std::filesystem::path& repositoryDirectory,
                                    const std::vector<std::string>& bundleNames) const;
  // Last moved first; failures are logged and the walk goes on.
  void rollBack(const std::vector<std::string>& movedBundles,
                const std::filesystem::path& repositoryDirectory) const noexcept;

  const AppLogger& logger() const noexcept { return logger_; }

 private:
  KokoroAneModelCacheMigrationCoordinator() = default;
  std::shared_ptr<std::mutex> folderLock(const std::filesystem::path& repositoryDirectory);

  AppLogger logger_{"KokoroAneModelCacheMigration"};
  std::mutex locksMutex_;
  std::map<std::string, std::shared_ptr<std::mutex>> folderLocks_;
};

}  // namespace dezerezizi
