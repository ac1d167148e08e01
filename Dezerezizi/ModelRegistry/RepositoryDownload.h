// Bringing one model repository into the local cache: list it at the
// wanted revision, keep what the required models need, reconcile the
// folder with the revision, skip files already on disk with their listed
// size, fetch the rest one after another with resume and retry, and check
// that every required file is there. Also the cache removals.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/ModelRegistry/DownloadConfig.h"
#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/ModelRegistry/Repo.h"
#include "platform/foundation/Net/HttpSession.h"

namespace dezerezizi::ModelHub {

// Files go to directory / repo.folderName(). Progress fills 0 to 0.5.
void downloadRepo(Repo repo, const std::filesystem::path& directory, OptionalText variant, const NameSet& extraNames,
                  const DownloadConfig& configuration, ProgressHandler progress = {},
                  const std::optional<platform::net::SessionConfiguration>& session = std::nullopt,
                  std::stop_token stop = {});

// Removes every model cache of the package; never fails.
void clearCache();
// Removes directory / repo.folderName(); never fails.
void clearRepositoryCache(Repo repo, const std::filesystem::path& directory);

// The listing predicate of the repository download: required compiled
// models, the folders leading to them and, below a sub-folder, the rest.
bool isRequiredEntry(std::string_view path, bool isDirectory, std::optional<std::string_view> subFolder,
                     const std::vector<std::string>& patterns, bool rootExtras);

// Creates the folder with its parents. A file in the way is replaced by a
// folder only inside `modelsRoot`; elsewhere it fails with the file error.
void ensureDirectory(const std::filesystem::path& folder, const std::filesystem::path& modelsRoot);

// Throws DownloadError::modelNotFound naming the first missing name.
void verifyRequiredFiles(const std::filesystem::path& repositoryFolder, const NameSet& required);

}  // namespace dezerezizi::ModelHub
